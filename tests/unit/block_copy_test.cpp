// The block-wise paths of the file layer and of the rewrites against a plain
// model of text mode, on files large enough that lines, CR LF pairs and a
// byte 1Ah fall on every kind of block boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "platform/dosfile.h"
#include "store/store.h"
#include "tests/readings_model.h"
#include "tests/unit/terminal_dir_support.h"

namespace {

constexpr const char* L = "LETTURE.TXT";

using BlockCopy = TerminalDir;

namespace model = readings_model;

// Text mode as the file layer reads it: CRs dropped, nothing from a byte 1Ah
// on (the torn end is the record layer's business).
std::string TextModeRead(const std::string& disk) {
  std::string v;
  for (char c : disk) {
    if (c == '\x1A') break;
    if (c != '\r') v += c;
  }
  return v;
}

std::string RandomFile(std::mt19937& g, size_t length, bool withEofMark) {
  std::string s;
  std::uniform_int_distribution<int> line(0, 140), digit('0', '9'), pick(0, 19);
  while (s.size() < length) {
    int n = line(g);
    s += '[';
    for (int i = 0; i < n; ++i) s += static_cast<char>(pick(g) == 0 ? '\r' : digit(g));
    s += ']';
    s += pick(g) < 3 ? "\n" : "\r\n";
  }
  if (!s.empty() && pick(g) < 10) s.pop_back();  // sometimes no line end, or a lone CR, last
  if (withEofMark) s.insert(s.size() * 2 / 3, 1, '\x1A');
  return s;
}

TEST_F(BlockCopy, ReadingInBlocksSeesWhatReadingByteByByteSees) {
  std::mt19937 g(7);
  for (size_t length : {0u, 1u, 4095u, 65535u, 65536u, 65537u, 200000u}) {
    for (bool eofMark : {false, true}) {
      const std::string disk = RandomFile(g, length, eofMark);
      Put(L, disk);
      for (size_t block : {1u, 7u, 4096u, 100000u}) {
        dos::File f;
        ASSERT_TRUE(f.Apri(L, dos::Modo::Lettura));
        std::string read;
        std::vector<uint8_t> b(block);
        for (size_t m; (m = f.LeggiBlocco(b.data(), b.size())) > 0;) {
          ASSERT_LE(m, block);
          read.append(reinterpret_cast<const char*>(b.data()), m);
        }
        EXPECT_EQ(f.Leggi(), dos::FINE);
        EXPECT_EQ(read, TextModeRead(disk)) << length << " " << block;
      }
    }
  }
}

TEST_F(BlockCopy, SearchAndReadMatchTheModel) {
  std::mt19937 g(5);
  for (size_t length : {0u, 3000u, 70000u, 300000u}) {
    for (bool eofMark : {false, true}) {
      const std::string disk = RandomFile(g, length, eofMark);
      Put(L, disk);
      std::vector<std::string> texts = {"[", "]\n[", "\n", "]", "[9", "99]", "[[", "x"};
      // Whole records from the file's start, middle and end, and pieces of them.
      for (size_t at : {size_t{0}, disk.size() / 2, disk.size() ? disk.size() - 1 : 0}) {
        size_t a = disk.rfind('[', at), b = disk.find(']', at);
        if (a != std::string::npos && b != std::string::npos && a < b) {
          texts.push_back(disk.substr(a, b + 1 - a));
          texts.push_back(disk.substr(a, (b + 1 - a) / 2 + 1));
        }
      }
      for (const auto& t : texts)
        EXPECT_EQ(CercaRecord(L, t.c_str()), model::Search(disk, t)) << length << " " << t;
      int lines = 0;
      for (char c : model::Visible(disk)) lines += c == '\n';
      for (int n : {0, 1, lines / 2, lines - 1, lines, lines + 1}) {
        if (n < 0) continue;
        char record[128];
        std::memset(record, '#', sizeof record);
        record[127] = 0;
        LeggiRecord(L, record, static_cast<int16_t>(n));
        std::string expected = model::Read(disk, n);
        if (expected == "<none>") EXPECT_EQ(std::string(record), std::string(127, '#')) << n;
        else EXPECT_EQ(std::string(record), expected) << length << " line " << n;
      }
    }
  }
}

TEST_F(BlockCopy, NothingToReadInAFileOpenForWriting) {
  dos::File f;
  ASSERT_TRUE(f.Apri(L, dos::Modo::Scrittura));
  ASSERT_TRUE(f.ScriviTesto("abc\n"));
  uint8_t b[16];
  EXPECT_EQ(f.LeggiBlocco(b, sizeof b), 0u);
}

TEST_F(BlockCopy, MovingARecordToTheEndMatchesTheModel) {
  std::mt19937 g(11);
  for (size_t length : {10u, 5000u, 70000u, 300000u}) {
    for (bool eofMark : {false, true}) {
      const std::string disk = RandomFile(g, length, eofMark);
      int lines = 0;
      for (char c : model::Visible(disk)) lines += c == '\n';
      for (int n : {0, 1, lines / 3, lines - 1, lines, lines + 5}) {
        if (n < 0) continue;
        Put(L, disk);
        ASSERT_GE(SpostaRecordInFondo(L, static_cast<int16_t>(n), "[999]2\n"), 0);
        EXPECT_EQ(Contents(L), model::Move(disk, n, "[999]2\n")) << length << " line " << n;
      }
      Put(L, disk);
      ASSERT_GE(AggiungiRecord(L, "[999]1\n"), 0);
      EXPECT_EQ(Contents(L), model::Append(disk, "[999]1\n")) << length;
    }
  }
}

}  // namespace
