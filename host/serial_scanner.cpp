/*
 * Turns the bytes of a serial line into whole codes. Open chooses the line, the end and the baud
 * rate; ReadCodes then passes what the line holds through one ScanSplitter, whose code_ and
 * afterCr_ outlive each call, so a code or a CR LF pair may be split between reads.
 */
#include "host/serial_scanner.h"

#include <algorithm>
#include <cctype>

namespace host {

bool ParseScanEnd(const std::string& word, ScanEnd* end) {
  std::string w;
  for (char c : word)
    if (c != ' ' && c != '-' && c != '+') w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (w == "CR") *end = ScanEnd::Cr;
  else if (w == "LF") *end = ScanEnd::Lf;
  else if (w == "CRLF") *end = ScanEnd::CrLf;
  else return false;
  return true;
}

const char* ScanEndName(ScanEnd end) {
  switch (end) {
    case ScanEnd::Cr: return "CR";
    case ScanEnd::Lf: return "LF";
    default: return "CR LF";
  }
}

void ScanSplitter::Finish(std::vector<std::string>& out) {
  if (!code_.empty()) out.push_back(code_);
  code_.clear();
}

std::vector<std::string> ScanSplitter::Feed(const uint8_t* data, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(data[i]);
    // The cases below ask about the byte before c, so the old flag is kept before it is
    // overwritten.
    const bool afterCr = afterCr_;
    afterCr_ = c == '\r';
    switch (end_) {
      case ScanEnd::Cr:
        if (c == '\r') {
          Finish(out);
          continue;
        }
        // The CR has already finished the code; this LF would otherwise begin the next one.
        if (c == '\n' && afterCr) continue;
        break;
      case ScanEnd::Lf:
        if (c == '\n') {
          if (afterCr && !code_.empty() && code_.back() == '\r') code_.pop_back();
          Finish(out);
          continue;
        }
        break;
      case ScanEnd::CrLf:
        if (c == '\n' && afterCr) {
          // The CR was stored as an ordinary character on its own pass, so code_ cannot be empty
          // here.
          code_.pop_back();
          Finish(out);
          continue;
        }
        break;
    }
    // Cutting before the push bounds code_: byte 4097 starts a new code. With CrLf, 4096
    // characters then CR LF still give one code, since the removed CR leaves an empty rest.
    if (code_.size() >= kMaxCode) Finish(out);
    code_.push_back(c);
  }
  return out;
}

bool IsSupportedBaud(unsigned baud) {
  static const unsigned kRates[] = {150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

bool SerialScanner::Open(const SerialScannerOptions& o, std::string* error) {
  line_ = serial::OpenLine(o.spec, error);
  if (!line_) return false;
  options_ = o;
  // A new splitter starts without any partial code or CR flag from an earlier line.
  split_ = ScanSplitter(o.end);
  serial::Settings s;
  s.baud = o.baud;
  line_->Apply(s);
  return true;
}

std::string SerialScanner::Description() const {
  if (!line_) return "";
  return line_->Description() + "  " + std::to_string(options_.baud) + " 8N1, codes end with " +
         ScanEndName(options_.end);
}

std::vector<std::string> SerialScanner::ReadCodes() {
  std::vector<std::string> codes;
  if (!line_) return codes;
  uint8_t buf[4096];
  for (size_t n; (n = line_->Read(buf, sizeof buf)) > 0;) {
    std::vector<std::string> more = split_.Feed(buf, n);
    codes.insert(codes.end(), more.begin(), more.end());
  }
  return codes;
}

}  // namespace host
