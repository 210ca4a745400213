// The scanner wait and the field editor, on the simulated terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/session.h"
#include "input/input.h"
#include "shell/grafica.h"
#include "terminal/funzioni.h"
#include "tests/unit/terminal_dir_support.h"

namespace {

using Input = TerminalDir;

// A script, the value VaiConLoScanner must return for it, and the text it must leave in the
// buffer.
struct ScanWait {
  const char* script;
  int result;
  const char* code;
};

TEST_F(Input, ScannerWait) {
  // A key ends the wait with its own code as the result. In the last case the key decides the
  // result, yet the scanned XY still stays in the buffer.
  const ScanWait cases[] = {
      {"scan 8001234567890\n", ESITO_LETTURA, "8001234567890"},
      {"key 5\n", '5', ""},
      {"pace 0\nkey F2\n", TASTO_F2, ""},  // a key already waiting
      {"key #0\nscan ABC\n", ESITO_LETTURA, "ABC"},  // a key of code 0 lets the wait go on
      {"pace 0\nscan XY\nkey 7\n", '7', "XY"},  // code and key in the same poll
  };
  for (const auto& c : cases) {
    int result = -1;
    char buffer[128];
    // Filled with a letter so that the empty text expected after a key shows the wait itself
    // cleared the buffer.
    std::memset(buffer, 'z', sizeof buffer);
    auto r = RunOnTerminal(c.script, [&] {
      AttivaScanner(1);
      result = VaiConLoScanner(buffer);
      AttivaScanner(0);
    });
    EXPECT_EQ(r.status, 0) << c.script << r.error;
    EXPECT_EQ(result, c.result) << c.script;
    EXPECT_STREQ(buffer, c.code) << c.script;
  }
}

TEST_F(Input, ScannerWaitTimesOutAfter3220001Polls) {
  int result = -1;
  char buffer[128] = "old";
  // The script's ten minutes outlast the limit of about 180.3 simulated seconds, so the wait ends
  // by its own count. It then reports ESC and empties the buffer of its old text.
  auto r = RunOnTerminal("wait 10m\n", [&] {
    AttivaScanner(1);
    result = VaiConLoScanner(buffer);
  });
  EXPECT_EQ(result, TASTO_ESC);
  EXPECT_STREQ(buffer, "");
  // Each poll is one scanner read and one key test of 28 us each.
  EXPECT_NEAR(r.seconds, 3220001 * 56e-6, 0.01);
}

// The first key is one the caller has already read; the script supplies the rest. The numeric flag
// picks between the two field layouts used below.
struct Field {
  int first;
  const char* script;
  bool numeric;
  int result;
  std::string text;
};

TEST_F(Input, FieldEditorKeys) {
  // BS empties the whole field, not just its last character: 1 and a point, then BS, a point and 2
  // give .2, the point being accepted again. A numeric field drops letters, F1, the minus sign and
  // a second point. ESC and F3 end the edit but keep the text typed. ENT, ESC or F3 as the first
  // key ends it at once, with that key's byte in the buffer.
  const Field cases[] = {
      {'1', "key . 5 . ENT\n", true, ESITO_LETTURA, "1.5"},
      {'1', "key . BS . 2 ENT\n", true, ESITO_LETTURA, ".2"},
      {'1', "type 23456789\nkey ENT\n", true, ESITO_LETTURA, "12345678"},
      {'1', "key a F1 - 2 ENT\n", true, ESITO_LETTURA, "12"},
      {'.', "key . 5 ENT\n", true, ESITO_LETTURA, "..5"},  // the first character is not checked
      {'1', "key BS BS ENT\n", true, ESITO_LETTURA, ""},
      {'4', "key 2 ESC\n", true, TASTO_ESC, "42"},
      {'4', "key 2 F3\n", true, TASTO_F3, "42"},
      {TASTO_INVIO, "", true, ESITO_LETTURA, "\r"},
      {TASTO_ESC, "", false, TASTO_ESC, "\x84"},
      {TASTO_F3, "", false, TASTO_F3, "\x88"},
      {'A', "key b F1 . ENT\n", false, ESITO_LETTURA, "Ab\x86."},
  };
  for (const auto& c : cases) {
    char buffer[128];
    std::memset(buffer, 'z', sizeof buffer);
    int result = -1;
    auto r = RunOnTerminal(c.script, [&] {
      // The last three arguments are column, row and greatest length: 8 characters from column 11
      // of row 5, or 39 from column 1 of row 3.
      result = c.numeric ? VaiConLaTastiera(static_cast<int16_t>(c.first), buffer, 0, 11, 5, 8)
                         : VaiConLaTastiera(static_cast<int16_t>(c.first), buffer, 1, 1, 3, 39);
    });
    EXPECT_EQ(r.status, 0) << c.script << r.error;
    EXPECT_EQ(result, c.result) << c.script;
    EXPECT_EQ(std::string(buffer), c.text) << c.script;
    // Every byte after the text must be zero up to the end of the 128, not just the one that
    // closes the string.
    for (size_t i = c.text.size(); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0) << c.script;
  }
}

TEST_F(Input, FieldEditorDisplay) {
  char buffer[128];
  auto r = RunOnTerminal("key . 5\nscreen\nkey ENT\n", [&] { VaiConLaTastiera('1', buffer, 0, 11, 5, 8); });
  // The rows count from 0 while column and row count from 1, so row 5 is rows[4]. Underscores fill
  // the unused places, and the cursor stands after the third character, at 11 + 3 = 14.
  EXPECT_EQ(r.rows[4], "          1.5_____  ");
  EXPECT_EQ(r.column, 14);
  EXPECT_EQ(r.row, 5);

  r = RunOnTerminal("key 2 BS\nscreen\nkey ENT\n", [&] { VaiConLaTastiera('1', buffer, 0, 11, 5, 8); });
  EXPECT_EQ(r.rows[4], "          ________  ");
  // With the field emptied, the cursor is back on its first column.
  EXPECT_EQ(r.column, 11);

  // The barcode field runs on from row 3 into row 4; a 40th character is dropped.
  r = RunOnTerminal("type BCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\nkey ENT\n",
             [&] { VaiConLaTastiera('A', buffer, 1, 1, 3, 39); });
  EXPECT_EQ(r.rows[2], "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(r.rows[3], "UVWXYZ0123456789abc ");
  EXPECT_EQ(std::string(buffer), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc");
  // Row 3 takes 20 characters and row 4 the other 19, which leaves the cursor on column 20.
  EXPECT_EQ(r.column, 20);
  EXPECT_EQ(r.row, 4);
}

}  // namespace
