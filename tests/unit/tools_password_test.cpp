// The Tools password check: what the typed keys and PASSWORD.TXT decide, and
// the password buffer across Tools entries.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "shell/velmo_ht.h"
#include "tests/unit/session_support.h"
#include "tools/tools.h"

namespace {

// One row of the table: the keys typed, the password file they meet and the answer expected from
// PasswordOk, 1 for accepted and 0 for refused. An absent file and an empty one are different
// cases, so the content is optional: nullopt writes no file, an empty string writes one of zero
// bytes.
struct Case {
  const char* name;
  std::optional<std::string> file;  // PASSWORD.TXT, when present
  std::string script;
  int16_t result;
};

// gtest finds this by argument lookup, so it has to stay in the namespace of Case; failures then
// print the case name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Password : public ::testing::TestWithParam<Case> {};

TEST_P(Password, DecidesTheResult) {
  const Case& p = GetParam();
  test::ScratchDir dir;
  if (p.file) dir.Write("PASSWORD.TXT", *p.file);
  char buffer[DIMENSIONE_PASSWORD] = {};
  // The buffer goes in holding the default because that is the state in which PasswordOk consults
  // PASSWORD.TXT; it may come back holding the file's first line.
  std::strcpy(buffer, PasswordPredefinita);
  int16_t result = -1;
  auto r = test::RunOnTerminal(dir, p.script, [&] {
    result = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(result, p.result) << r.note;
  EXPECT_FALSE(r.cursorVisible);
  // The password screen stays on the display.
  static const auto screen = [] {
    // Static, so the reference screen is made once, in a scratch directory of its own, and shared
    // by the cases that follow in the same process.
    test::ScratchDir blank;
    char b[DIMENSIONE_PASSWORD] = {};
    return test::RunOnTerminal(blank, "key F4\n", [&] { return PasswordOk(b); }).rows;
  }();
  EXPECT_EQ(r.rows[2], screen[2]);
  EXPECT_EQ(r.rows[0], screen[0]);
}

// The long cases fix the lengths: of a 21-letter line the first 18 letters count, so typing A to R
// is accepted, while 19 digits typed against the same 19 in the file are refused. An empty file
// leaves the default in force, but an empty first line becomes the password itself, matched by ENT
// alone. Names become test name suffixes, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Password,
    ::testing::Values(
        Case{"default_password", std::nullopt, "type 1234\nkey ENT\n", 1},
        Case{"default_and_one_more_character", std::nullopt, "type 12345\nkey ENT\n", 0},
        Case{"empty_without_file", std::nullopt, "key ENT\n", 0},
        Case{"f4_after_the_digits", std::nullopt, "type 123\nkey F4\n", 0},
        Case{"backspace_is_a_character", std::nullopt, "type 12345\nkey BS\nkey ENT\n", 0},
        Case{"esc_is_a_character", std::nullopt, "type 1234\nkey ESC\nkey ENT\n", 0},
        Case{"zero_byte_does_not_shorten", std::nullopt, "type 1234\nkey #0\nkey ENT\n", 0},
        Case{"letter_case_counts", std::string("Abc\r\n"), "type abc\nkey ENT\n", 0},
        Case{"first_line", std::string("Abc\r\nDef\r\n"), "type Abc\nkey ENT\n", 1},
        Case{"second_line_not", std::string("Abc\r\nDef\r\n"), "type Def\nkey ENT\n", 0},
        Case{"file_beats_default", std::string("Abc\r\n"), "type 1234\nkey ENT\n", 0},
        Case{"no_line_end", std::string("xyz"), "type xyz\nkey ENT\n", 1},
        Case{"lf_only", std::string("xyz\nq\n"), "type xyz\nkey ENT\n", 1},
        Case{"only_eighteen_characters_count", std::string("ABCDEFGHIJKLMNOPQRSTU\r\n"),
             "type ABCDEFGHIJKLMNOPQR\nkey ENT\n", 1},
        Case{"eighteen_exactly", std::string("ABCDEFGHIJKLMNOPQR\r\n"),
             "type ABCDEFGHIJKLMNOPQR\nkey ENT\n", 1},
        Case{"empty_file", std::string(""), "type 1234\nkey ENT\n", 1},
        Case{"empty_first_line", std::string("\r\n1234\r\n"), "key ENT\n", 1},
        Case{"empty_first_line_not_the_digits", std::string("\r\n1234\r\n"), "type 1234\nkey ENT\n", 0},
        // After 19 characters the next key ends the entry, whatever it is.
        Case{"nineteen_then_f4", std::nullopt, "type 1234567890123456789\nkey F4\n", 0},
        Case{"nineteen_then_ent", std::string("1234567890123456789\r\n"),
             "type 1234567890123456789\nkey ENT\n", 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PasswordOk, TheKeyAfterNineteenCharactersDoesNotStay) {
  test::ScratchDir dir;
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  int16_t first = -1, second = -1;
  // The 20th key ends the first entry and is used up by it; the second
  // entry starts with the keys that follow.
  auto r = test::RunOnTerminal(dir, "type 1234567890123456789\nkey 9\ntype 1234\nkey ENT\n", [&] {
    first = PasswordOk(buffer);
    second = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(first, 0);
  // Had the extra 9 stayed in the queue, the second entry would have begun with it and been
  // refused.
  EXPECT_EQ(second, 1) << r.note;
  EXPECT_EQ(r.status, 0);
}

TEST(PasswordOk, ReadsTheFileOnlyWithTheDefault) {
  test::ScratchDir dir;
  dir.Write("PASSWORD.TXT", "Primo\r\n");
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  int16_t results[3] = {-1, -1, -1};
  // The first entry takes the file's line; a change of the file during the
  // run does not count any more.
  auto r = test::RunOnTerminal(dir, "type Primo\nkey ENT\ntype Secondo\nkey ENT\ntype Primo\nkey ENT\n", [&] {
    // The file is rewritten between calls inside one session, so the same buffer carries over from
    // entry to entry.
    results[0] = PasswordOk(buffer);
    dir.Write("PASSWORD.TXT", "Secondo\r\n");
    results[1] = PasswordOk(buffer);
    results[2] = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(results[0], 1) << r.note;
  EXPECT_EQ(results[1], 0);
  // The old password still works after a refusal, so the failed entry did not disturb the buffer.
  EXPECT_EQ(results[2], 1);
  EXPECT_STREQ(buffer, "Primo");
}

// The counterpart of the test above: with no file at the first entry the buffer still holds the
// default, so the second entry looks for the file again.
TEST(PasswordOk, AFileCreatedDuringTheRunCountsAtTheNextEntry) {
  test::ScratchDir dir;
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  int16_t first = -1, second = -1;
  test::RunOnTerminal(dir, "type 1234\nkey ENT\ntype nuova\nkey ENT\n", [&] {
    first = PasswordOk(buffer);
    dir.Write("PASSWORD.TXT", "nuova\r\n");
    second = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(PasswordOk, TheTextNeverAppears) {
  test::ScratchDir dir;
  dir.Write("PASSWORD.TXT", "Riservata\r\n");
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  // The dump is taken before ENT, while the nine characters are still in the entry field.
  auto r = test::RunOnTerminal(dir, "type Riservata\nscreen\nkey ENT\n", [&] {
    PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(r.screens.find("Riservata"), std::string::npos);
  // Nine asterisks and eleven underscores fill the 20 columns. This match also proves that the
  // dump holds the entry, without which the search for the clear text would pass on an empty dump.
  EXPECT_NE(r.screens.find("|*********___________|"), std::string::npos) << r.screens;
  EXPECT_EQ(r.trace.find("Riservata"), std::string::npos);
  EXPECT_EQ(r.note.find("Riservata"), std::string::npos);
}

}  // namespace
