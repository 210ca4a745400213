// A barcode scanner on a serial line: its bytes split into codes at the end
// chosen (CR, LF, CR LF), and a real line, a pty, brings each code whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/serial_scanner.h"

namespace {

using host::ScanEnd;
using host::ScanSplitter;

std::string Codes(ScanEnd end, const std::vector<std::string>& chunks) {
  ScanSplitter s(end);
  std::string out;
  for (const std::string& c : chunks)
    for (const std::string& code : s.Feed(reinterpret_cast<const uint8_t*>(c.data()), c.size()))
      out += "<" + code + ">";
  return out;
}

TEST(SerialScanner, CodesEndAtTheEndChosen) {
  struct Case {
    ScanEnd end;
    std::vector<std::string> chunks;
    std::string codes;
  } cases[] = {
      {ScanEnd::Cr, {"8001234567890\r"}, "<8001234567890>"},
      {ScanEnd::Cr, {"800123", "4567890\r12", "3\r"}, "<8001234567890><123>"},
      {ScanEnd::Cr, {"A\r\nB\r\n"}, "<A><B>"},          // CR LF works with CR
      {ScanEnd::Cr, {"A\r", "\nB\r"}, "<A><B>"},        // also split between reads
      {ScanEnd::Cr, {"\r\r\n\r"}, ""},                   // no empty codes
      {ScanEnd::Cr, {"A\nB\r"}, "<A\nB>"},               // a lone LF is part of the code
      {ScanEnd::Lf, {"A\nB\r\n"}, "<A><B>"},             // CR LF works with LF
      {ScanEnd::Lf, {"A\rB\n"}, "<A\rB>"},
      {ScanEnd::CrLf, {"A\r\nB\r", "\n"}, "<A><B>"},
      {ScanEnd::CrLf, {"A\rB\r\n"}, "<A\rB>"},
      {ScanEnd::Cr, {"\xC9\xCD\xBB\r"}, "<\xC9\xCD\xBB>"},  // bytes as sent (code page 437)
      {ScanEnd::Cr, {"no end yet"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Codes(c.end, c.chunks), c.codes) << host::ScanEndName(c.end);
  // Noise without an end is cut into codes of the longest length.
  const std::string noise(ScanSplitter::kMaxCode + 10, 'x');
  EXPECT_EQ(Codes(ScanEnd::Cr, {noise + "\r"}),
            "<" + noise.substr(0, ScanSplitter::kMaxCode) + "><" + std::string(10, 'x') + ">");
}

TEST(SerialScanner, TheEndAndTheRateAreReadAsWritten) {
  ScanEnd e{};
  for (const char* w : {"CR", "cr"}) {
    ASSERT_TRUE(host::ParseScanEnd(w, &e)) << w;
    EXPECT_EQ(e, ScanEnd::Cr);
  }
  for (const char* w : {"CRLF", "CR LF", "cr-lf"}) {
    ASSERT_TRUE(host::ParseScanEnd(w, &e)) << w;
    EXPECT_EQ(e, ScanEnd::CrLf);
  }
  ASSERT_TRUE(host::ParseScanEnd("LF", &e));
  EXPECT_EQ(e, ScanEnd::Lf);
  for (const char* w : {"", "TAB", "13", "CRCR"}) EXPECT_FALSE(host::ParseScanEnd(w, &e)) << w;
  EXPECT_TRUE(host::IsSupportedBaud(9600));
  EXPECT_TRUE(host::IsSupportedBaud(115200));
  EXPECT_FALSE(host::IsSupportedBaud(9601));
}

// A pty as the scanner: what the scanner writes on its side arrives as
// codes, whatever the writes' sizes.
TEST(SerialScanner, APtyLineBringsTheCodes) {
  host::SerialScanner scanner;
  std::string error;
  ASSERT_TRUE(scanner.Open({"pty", 9600, ScanEnd::Cr}, &error)) << error;
  const std::string path = scanner.LineDescription().substr(4);
  EXPECT_EQ(scanner.Description(), "pty " + path + "  9600 8N1, codes end with CR");
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, "8001234", 7), 7);
  ASSERT_EQ(::write(fd, "567890\r42\r", 10), 10);
  std::vector<std::string> codes;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       codes.size() < 2 && std::chrono::steady_clock::now() < end;) {
    for (auto& c : scanner.ReadCodes()) codes.push_back(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  EXPECT_EQ(codes, (std::vector<std::string>{"8001234567890", "42"}));
  std::string bad;
  EXPECT_FALSE(host::SerialScanner().Open({"/nonexistent/tty", 9600, ScanEnd::Cr}, &bad));
  EXPECT_NE(bad.find("/nonexistent/tty"), std::string::npos) << bad;
}

}  // namespace
