// A crash or a power cut during an append in place: the readings file ends
// with any first part of the append's bytes, or with zeros where they did
// not reach the disk. For every such end, cut at every byte of the append:
//  - every operation reads it by the rule (the count, the search);
//  - the start sets it right: every earlier record intact and counted, the
//    record in flight whole or absent, never part of a code counted;
//  - the next append after the start stores its reading after all of them.
// Plus the block-wise search against the search done one character at a
// time, on random files and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/scansione.h"
#include "store/store.h"
#include "tests/readings_model.h"
#include "tests/unit/store_support.h"
#include "tests/unit/terminal_dir_support.h"

namespace {

namespace model = readings_model;
constexpr const char* L = "LETTURE.TXT";

using TornTail = TerminalDir;

// The complete lines of a file's visible text.
std::vector<std::string> Counted(const std::string& f) {
  std::vector<std::string> out;
  for (const auto& l : model::Lines(f))
    if (!l.empty() && l.back() == '\n') out.push_back(l);
  return out;
}

TEST_F(TornTail, AnAppendCutAtEveryByteIsReadByTheRuleAndSetRightAtStart) {
  SilentBackend::Install();
  const std::string bases[] = {
      "",
      "[A]1\r\n[B]2\r\n",
      "[A]1\r\n[B]2",       // a last line made by hand, without line end
      "[A]1\r\n[B]1",       // the same, looking like a whole append
      "[A]1\r\n\x1A",       // the old end-of-file mark
      "[A]1\r\n[B]2\r\r",   // CRs after the last character
  };
  for (const std::string& base : bases) {
    for (const std::string code : {"NEW", "8001234567890", "X"}) {
      const std::string record = "[" + code + "]1\n";
      // What the append writes: the file before it is cut to the append
      // point, then these bytes.
      Put(L, base);
      ASSERT_GE(AggiungiRecord(L, record.c_str()), 0);
      const std::string whole = Contents(L);
      const size_t point = model::AppendPoint(base);
      ASSERT_EQ(whole.substr(0, point), base.substr(0, point));
      const std::string written = whole.substr(point);
      const std::string before = base.substr(0, point);
      const std::vector<std::string> counted = Counted(base);

      for (size_t k = 0; k <= written.size(); ++k) {
        for (size_t zeros : {size_t{0}, written.size() - k, size_t{3}}) {
          const std::string disk = before + written.substr(0, k) + std::string(zeros, '\0');
          SCOPED_TRACE(testing::Message() << "base " << testing::PrintToString(base) << " code " << code
                                          << " cut at " << k << " + " << zeros << " zeros");
          // Operations on the torn file read it by the rule.
          Put(L, disk);
          EXPECT_EQ(ContaRecordDeiFile(L, '\n'), model::Count(disk));
          const bool recordWhole = k >= written.size() - 2;  // "]1" written: the record is whole
          EXPECT_EQ(CercaRecord(L, ("[" + code + "]").c_str()) >= 0, recordWhole);

          // The start sets it right.
          RiparaFileLetture(L);
          const std::string repaired = Contents(L);
          EXPECT_EQ(repaired, model::Repair(disk));
          const std::vector<std::string> linesNow = Counted(repaired);
          ASSERT_GE(linesNow.size(), counted.size());
          for (size_t i = 0; i < counted.size(); ++i) EXPECT_EQ(linesNow[i], counted[i]);
          // Beyond the earlier records: a hand-made last line completed by
          // the line end in flight, and the record in flight, whole.
          for (size_t i = counted.size(); i < linesNow.size(); ++i)
            EXPECT_TRUE(linesNow[i] == "[" + code + "]1\n" || base.find(linesNow[i].substr(0, linesNow[i].size() - 1)) != std::string::npos)
                << testing::PrintToString(linesNow[i]);
          EXPECT_EQ(CercaRecord(L, ("[" + code + "]").c_str()) >= 0, recordWhole);
          EXPECT_EQ(ContaRecordDeiFile(L, '\n'), static_cast<int>(linesNow.size()));
          // Nothing left for a second start to do.
          RiparaFileLetture(L);
          EXPECT_EQ(Contents(L), repaired);

          // The next reading goes after all of them.
          EXPECT_EQ(AggiungiRecord(L, "[NEXT]1\n"), model::CountAfterAppend(repaired, "[NEXT]1\n"));
          EXPECT_EQ(Contents(L), model::Append(repaired, "[NEXT]1\n"));
        }
      }
    }
  }
}

// Through the real executable: the start repairs silently on the terminal's
// screen, with one line on standard error.
TEST(TornTailAtStart, OneLineOnStandardErrorAndNothingOnTheScreen) {
  store_test::Root r;
  test::WriteFile(r.In("LETTURE.TXT"), std::string("[A]1\r\n[8001234") + std::string(5, '\0'));
  auto run = r.Velmo("pace 10ms\nscreen\nkey 1\nkey ENT\nscreen\nkey ESC\nkey #27\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::ReadFile(r.In("LETTURE.TXT")), "[A]1\r\n");
  EXPECT_EQ(run.err, "velmo: LETTURE.TXT in " + r.Dir() +
                         " ended with the start of a record that was never finished (\"[8001234\" and 5 zero "
                         "bytes), as a crash or power cut during a stored reading leaves it: taken out\n");
  EXPECT_TRUE(store_test::Has(run.screens, "Record #:001 di 001")) << run.screens;
  // The screens are those of a file that was never torn.
  auto clean = r.Velmo("pace 10ms\nscreen\nkey 1\nkey ENT\nscreen\nkey ESC\nkey #27\n");
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(run.screens, clean.screens);
}

// The block scans at each width the processor offers: 16 bytes (SSE2) and,
// where the processor has it, 32 (AVX2); the width is put back after each
// test.
class BlockWidth : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (UsaAvx2(GetParam()) != GetParam()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  void TearDown() override { UsaAvx2(true); }
};
INSTANTIATE_TEST_SUITE_P(Widths, BlockWidth, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Avx2" : "Sse2"; });

// What the scan of a line file tells, a byte at a time: where the first 1Ah
// is, the LFs before it, a CR not followed by LF, an LF without CR before it.
AnalisiTesto AnalyzedOneByteAtATime(const std::string& f) {
  AnalisiTesto a;
  a.fine = f.find('\x1A');
  if (a.fine == std::string::npos) a.fine = f.size();
  for (size_t i = 0; i < a.fine; ++i) {
    if (f[i] == '\n') {
      ++a.righe;
      if (i == 0 || f[i - 1] != '\r') a.lfNudi = true;
    }
    if (f[i] == '\r' && (i + 1 == f.size() || f[i + 1] != '\n')) a.crSparsi = true;
  }
  return a;
}

// The block-wise analysis `got` of the bytes f tells what `want`, made a
// byte at a time, tells: the same end, line count and odd line ends.
testing::AssertionResult SameAnalysis(const AnalisiTesto& got, const AnalisiTesto& want, const std::string& f) {
  if (got.fine == want.fine && got.righe == want.righe && got.crSparsi == want.crSparsi &&
      got.lfNudi == want.lfNudi)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "end " << got.fine << " (want " << want.fine << "), lines " << got.righe
                                     << " (" << want.righe << "), stray CR " << got.crSparsi << " ("
                                     << want.crSparsi << "), bare LF " << got.lfNudi << " (" << want.lfNudi
                                     << ") in " << testing::PrintToString(f);
}

// The count of lines and odd line ends, a block at a time, tells what the
// bytes tell one at a time: files of every length around the blocks' edges,
// with the odd bytes (a lone CR, a bare LF, a 1Ah) at every place.
TEST_P(BlockWidth, TheScanCountsWhatTheBytesHold) {
  std::mt19937 g(20270101);
  std::uniform_int_distribution<int> pick(0, 99);
  for (size_t n = 0; n <= 200; ++n) {
    for (int round = 0; round < 40; ++round) {
      std::string f;
      while (f.size() < n) {
        const int c = pick(g);
        f += c < 3 ? "\r" : c < 6 ? "\n" : c < 7 ? "\x1A" : c < 30 ? "\r\n" : "x";
      }
      f.resize(n);
      const auto* d = reinterpret_cast<const uint8_t*>(f.data());
      const AnalisiTesto want = AnalyzedOneByteAtATime(f);
      const AnalisiTesto got = AnalizzaTesto(d, f.size());
      ASSERT_TRUE(SameAnalysis(got, want, f));
      ASSERT_EQ(ContaLF(d, f.size()), static_cast<size_t>(std::count(f.begin(), f.end(), '\n')));
      // The pass that also searches counts the same.
      size_t where = 0;
      const AnalisiTesto both = AnalizzaECerca(d, f.size(), reinterpret_cast<const uint8_t*>("xx"), 2, &where);
      ASSERT_TRUE(SameAnalysis(both, want, f));
    }
  }
}

// Text of CR LF line ends with one odd byte (a lone CR, a bare LF, a 1Ah, a
// line end's CR or LF taken away) at every place, lines of several lengths
// so that the odd byte and the line ends fall at every place of the blocks
// and of pairs of them: the scan tells what the bytes tell one at a time.
TEST_P(BlockWidth, OneOddByteInCrLfTextIsFoundWhereverItStands) {
  for (size_t line : {2u, 3u, 5u, 7u, 18u}) {
    for (size_t n = 0; n <= 290; ++n) {
      std::string clean;
      while (clean.size() < n) clean += std::string(line - 2, 'x') + "\r\n";
      clean.resize(n);
      for (size_t p = 0; p <= n; ++p) {
        for (char odd : {'\r', '\n', '\x1A', 'x'}) {
          std::string f = clean;
          if (p < n) f[p] = odd;
          const auto* d = reinterpret_cast<const uint8_t*>(f.data());
          const AnalisiTesto want = AnalyzedOneByteAtATime(f);
          const AnalisiTesto got = AnalizzaTesto(d, f.size());
          ASSERT_TRUE(SameAnalysis(got, want, f));
        }
      }
    }
  }
}

// The block-wise search finds what the search one character at a time
// finds, on files built to trip it: shared prefixes, partial matches broken
// by the text's own characters, matches across what would be block edges.
TEST_P(BlockWidth, MatchesTheSearchOneCharacterAtATime) {
  std::mt19937 g(20261223);
  std::uniform_int_distribution<int> length(0, 3000), text(1, 12), alphabet(0, 5);
  const char symbols[] = {'[', ']', 'a', 'b', '\n', '1'};
  long found = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string data;
    const int n = length(g);
    for (int i = 0; i < n; ++i) data.push_back(symbols[alphabet(g)]);
    // CR only before LF, as the block-wise search requires.
    std::string withCr;
    for (char c : data) {
      if (c == '\n' && alphabet(g) < 3) withCr.push_back('\r');
      withCr.push_back(c);
    }
    std::string sought;
    const int m = text(g);
    if (!data.empty() && alphabet(g) < 3) {
      // A piece of the file, so that there are matches.
      size_t da = std::uniform_int_distribution<size_t>(0, data.size() - 1)(g);
      sought = data.substr(da, static_cast<size_t>(m));
    } else {
      for (int i = 0; i < m; ++i) sought.push_back(symbols[alphabet(g)]);
    }
    if (sought.find('\n') != std::string::npos) sought.erase(sought.find('\n'));
    if (sought.empty()) continue;
    const auto* d = reinterpret_cast<const uint8_t*>(withCr.data());
    const auto* t = reinterpret_cast<const uint8_t*>(sought.data());
    std::string seen;
    for (char c : withCr)
      if (c != '\r') seen.push_back(c);
    const long expected = CercaPerCarattere(reinterpret_cast<const uint8_t*>(seen.data()), seen.size(), t,
                                          sought.size(), 1L << 40);
    size_t start = 0;
    const long byBlocks = CercaABlocchi(d, withCr.size(), t, sought.size(), &start);
    ASSERT_EQ(byBlocks, expected) << testing::PrintToString(withCr) << " " << testing::PrintToString(sought);
    if (byBlocks >= 0) {
      ++found;
      // The line start given is that of the line counted.
      EXPECT_EQ(static_cast<long>(ContaLF(d, start)), byBlocks);
      EXPECT_TRUE(start == 0 || withCr[start - 1] == '\n');
    }
    // The same search done in the pass that counts the lines, also with a
    // 1Ah somewhere that ends what is searched.
    for (bool eofMark : {false, true}) {
      std::string withEof = withCr;
      if (eofMark) withEof.insert(std::uniform_int_distribution<size_t>(0, withEof.size())(g), 1, '\x1A');
      const std::string beforeEof = withEof.substr(0, withEof.find('\x1A'));
      std::string seenBeforeEof;
      for (char c : beforeEof)
        if (c != '\r') seenBeforeEof.push_back(c);
      const long expectedLine = CercaPerCarattere(reinterpret_cast<const uint8_t*>(seenBeforeEof.data()), seenBeforeEof.size(), t,
                                            sought.size(), 1L << 40);
      const auto* df = reinterpret_cast<const uint8_t*>(withEof.data());
      size_t where = 0;
      AnalisiTesto a = AnalizzaECerca(df, withEof.size(), t, sought.size(), &where);
      EXPECT_EQ(a.fine, beforeEof.size());
      EXPECT_EQ(a.righe, ContaLF(df, beforeEof.size()));
      long line = -1;
      if (where != SIZE_MAX) {
        size_t lf = beforeEof.rfind('\n', where == 0 ? 0 : where - 1);
        line = static_cast<long>(ContaLF(df, where == 0 || lf == std::string::npos ? 0 : lf + 1));
      }
      ASSERT_EQ(line, expectedLine) << testing::PrintToString(withEof) << " " << testing::PrintToString(sought);
    }
  }
  EXPECT_GT(found, 500);
}

// The rule's own quirk: the character that breaks a partial match is not
// tried again as the start of a new one.
TEST_P(BlockWidth, TheCharacterThatBreaksAMatchIsNotTriedAgain) {
  struct Case {
    std::string data, text;
    long line;
  };
  const Case cases[] = {
      {"[[1]1\r\n", "[1]", -1},
      {"[1[1]1\r\n", "[1]", -1},
      {"x\r\n[[1]1\r\n[1]2\r\n", "[1]", 2},
      {"[123]1\r\n[12]3\r\n", "[12]", 1},
      {"aab\n", "ab", -1},
      {"abab\n", "ab", 0},
  };
  for (const auto& c : cases) {
    const auto* d = reinterpret_cast<const uint8_t*>(c.data.data());
    const auto* t = reinterpret_cast<const uint8_t*>(c.text.data());
    EXPECT_EQ(CercaABlocchi(d, c.data.size(), t, c.text.size(), nullptr), c.line) << c.data;
  }
}

}  // namespace
