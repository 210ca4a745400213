// velmo's plain reader of a headless command line beside the full one
// (CLI11, in velmo-interactive): what the plain one takes, the full one reads
// the same way; every other command line is left to the full one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/plain_command_line.h"

namespace {

// argv for a command line: "velmo" and the words.
struct Argv {
  explicit Argv(const std::vector<std::string>& w) : words(w) {
    words.insert(words.begin(), "velmo");
    for (std::string& s : words) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int Count() const { return static_cast<int>(words.size()); }
  char** Values() { return pointers.data(); }
  std::string Text() const {
    std::string t;
    for (const std::string& s : words) t += "[" + s + "] ";
    return t;
  }
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

TEST(PlainCommandLine, WhatItTakesTheFullReaderReadsTheSame) {
  const std::vector<std::vector<std::string>> cases = {
      {"--script", "s"},
      {"--dir", "d", "--script", "s", "--serial", "none"},
      {"--script", "-", "--screens", "out", "--trace", "t", "--trace-names", "--serial-out", "o"},
      {"--trace-names", "--trace", "t", "--script", "s"},
      {"--script", "a", "--script", "b", "--dir", "x", "--dir", "y"},
      {"--script", "s", "--default-password", "1234", "--kermit-idle", "90s", "--serial", "tcp:127.0.0.1:9"},
      {"--dir", "a b=c", "--script", "s", "--screens", "-"},
  };
  for (const auto& c : cases) {
    Argv plainArgs(c), fullArgs(c);
    host::Options plain, full;
    ASSERT_TRUE(host::ParsePlainCommandLine(plainArgs.Count(), plainArgs.Values(), &plain)) << plainArgs.Text();
    ASSERT_EQ(host::ParseCommandLine(fullArgs.Count(), fullArgs.Values(), &full), -1) << fullArgs.Text();
    EXPECT_TRUE(plain == full) << plainArgs.Text();
  }
}

TEST(PlainCommandLine, LeavesEveryOtherCommandLineToTheFullReader) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                        // interactive
      {"--dir", "d"},                            // interactive
      {"--help"},
      {"-h"},
      {"--version"},
      {"--script"},                              // a value missing
      {"--script", ""},
      {"--script=s"},
      {"--script", "s", "--mute"},               // an option of the interactive terminal
      {"--script", "s", "--bogus"},
      {"--script", "s", "extra"},
      {"--script", "s", "--"},
      {"--script", "s", "--trace-names"},        // needs --trace
      {"--screens", "--script", "s"},            // a value that may be an option
      {"--script", "-x"},
  };
  for (const auto& c : cases) {
    Argv args(c);
    host::Options o;
    o.dir = "untouched";
    EXPECT_FALSE(host::ParsePlainCommandLine(args.Count(), args.Values(), &o)) << args.Text();
    EXPECT_EQ(o.dir, "untouched") << args.Text();
  }
}

}  // namespace
