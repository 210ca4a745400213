// The velmo command line: options, usage errors, exit statuses, outputs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "tests/unit/session_support.h"
#include "velmo_version.h"

namespace {

using test::ScratchDir;

// What one run of the program left behind; the tests compare both fields with literal
// expectations.
struct Output {
  // The exit status as the shell reports it, or -1 when the shell did not exit normally, a value
  // that no expected status equals.
  int state;
  std::string text;  // standard output and error together
};

// Runs the binary through the shell and collects what it prints. `args` is pasted in unquoted, so
// spaces split it into words. `input` becomes the format string of a shell printf inside single
// quotes: a test writes \\n in C++ so that printf receives \n and makes the line feed, and a quote
// or a percent sign in it would be taken as syntax. With no input, stdin is /dev/null, so a run
// cannot wait on the stdin of the test itself.
Output Velmo(const std::string& args, const std::string& input = "") {
  std::string command = std::string(VELMO_BINARY) + " " + args + " 2>&1";
  // The program stays last in the pipeline, because the shell returns the status of the last
  // command, not that of printf.
  if (!input.empty()) command = "printf '" + input + "' | " + command;
  else command += " </dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only once the output has been read to its end: pclose waits for the child, which could
  // itself be blocked on a full pipe if nobody were reading.
  int s = ::pclose(p);
  return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, out};
}

// Runs a table of bad command lines, all of which must end with status 2, and checks the form of
// the message as well as its words.
TEST(CommandLine, UsageErrorsExitWith2AndSayWhy) {
  ScratchDir d;
  const std::string dir = "--dir " + d.Path();
  // A plain file, for the case that gives --dir something that exists but is not a directory.
  d.Write("file", "x");
  // `message` is either the start of the output, when it begins with "velmo:", or a fragment
  // looked for anywhere in it, such as "four digits".
  struct Case {
    std::string args, message;
    bool usage;  // a usage error: a pointer to --help follows the message
  } cases[] = {
      {"--bogus", "velmo: unknown option '--bogus'\n", true},
      {"-x", "velmo: unknown option '-x'\n", true},
      {dir + " extra", "velmo: unexpected argument 'extra'\n", true},
      {dir + " --script", "velmo: option --script needs a value\n", true},
      {dir + " --mute=1 --script -", "velmo: option --mute takes no value\n", true},
      {dir + " --trace-names --script -", "velmo: option --trace-names needs --trace\n", true},
      {dir + " --default-password 12a4 --script -", "velmo: --default-password must be exactly four digits\n", true},
      {dir + " --default-password 12345 --script -", "four digits", true},
      {dir + " --serial script", "velmo: --serial script needs --script\n", true},
      {"--dir /nonexistent/x --script -", "velmo: --dir /nonexistent/x: no such directory\n", false},
      {"--dir " + d.File("file") + " --script -", "velmo: --dir " + d.File("file") + ": not a directory\n", false},
      {dir + " --script /nonexistent.script", "velmo: --script /nonexistent.script: cannot read it: No such file", false},
      {dir + " --script - --screens /nonexistent/s", "velmo: --screens /nonexistent/s: cannot create it: No such file", false},
      {dir + " --script - --serial bogus:1", "velmo: --serial: ", false},
      {dir + " --script - --serial pc1",
       "velmo: --serial: there is no device pc1 (a SPEC that is not none, script, pty, tcp:HOST:PORT or "
       "tcp-listen:PORT is the path of a serial device, such as /dev/ttyUSB0 or ./pc1)\n", false},
      {dir + " --script - --kermit-idle 10", "velmo: --kermit-idle takes a duration such as 90s or 10m (0: no limit)\n", true},
      {dir + " --script - --scanner pty", "velmo: --scanner is for the interactive terminal; it cannot be used with --script\n", true},
      {dir + " --script - --wedge", "velmo: --wedge is for the interactive terminal; it cannot be used with --script\n", true},
      {dir + " --scanner-baud 9600", "velmo: option --scanner-baud needs --scanner\n", true},
      {dir + " --scanner pty --scanner-baud 9601", "velmo: --scanner-baud takes one of 1200, 2400,", true},
      {dir + " --scanner pty --scanner-end TAB", "velmo: --scanner-end takes CR, LF or CRLF\n", true},
      {dir + " --wedge-gap 20ms", "velmo: option --wedge-gap needs --wedge\n", true},
      {dir + " --wedge --wedge-gap 2s", "velmo: --wedge-gap takes a duration from 1ms to 500ms, such as 30ms\n", true},
  };
  for (const auto& c : cases) {
    // The cases with `--script -` get a well-formed script here, so that the status 2 comes from
    // the options and not from what was read.
    auto u = Velmo(c.args, "key #27\\n");
    EXPECT_EQ(u.state, 2) << c.args;
    // rfind with position 0 tests for a prefix. A full message must open the output; for a
    // fragment such as "four digits" only the "velmo: " in front is required here, and the next
    // check finds the fragment itself.
    EXPECT_EQ(u.text.rfind(c.message.substr(0, 6) == "velmo:" ? c.message : "velmo: ", 0), 0u)
        << c.args << "\n" << u.text;
    EXPECT_NE(u.text.find(c.message), std::string::npos) << c.args << "\n" << u.text;
    // One message, said once, with the pointer to --help only after usage errors.
    EXPECT_EQ(u.text.find("velmo: ", 1), std::string::npos) << u.text;
    // Compares two booleans, so a hint that is missing and a hint that is not wanted both fail.
    // The hint has no colon after velmo, so the search for a second "velmo: " does not count it.
    EXPECT_EQ(u.text.find("Try 'velmo --help' for more information.") != std::string::npos, c.usage)
        << c.args << "\n" << u.text;
    EXPECT_EQ(u.text.find("Usage:"), std::string::npos) << u.text;
  }
}

TEST(CommandLine, BadScriptNamesTheLineAndRunsNothing) {
  ScratchDir d;
  d.Write("s.script", "key 1\nkey ESC\nwibble\n");
  auto u = Velmo("--dir " + d.Path() + " --script " + d.File("s.script") + " --trace " +
                 d.File("t"));
  EXPECT_EQ(u.state, 2);
  EXPECT_NE(u.text.find("s.script:3: unknown word 'wibble'"), std::string::npos) << u.text;
  // The two good lines before the bad one must leave no trace either. Read gives an empty string
  // for an absent file too, so it does not matter whether the trace file was created.
  EXPECT_EQ(d.Read("t"), "");
}

// Stdin is /dev/null and the output is a pipe, so there is no terminal to use.
TEST(CommandLine, WithoutATerminalOrAScriptItRefusesToStart) {
  ScratchDir d;
  auto u = Velmo("--dir " + d.Path());
  EXPECT_EQ(u.state, 2);
  EXPECT_NE(u.text.find("needs a terminal"), std::string::npos) << u.text;
}

TEST(CommandLine, ScriptFromStandardInputWithScreensTraceAndSerialOut) {
  ScratchDir d;
  auto u = Velmo("--dir " + d.Path() + " --script - --screens " + d.File("s") + " --trace " +
                     d.File("t") + " --serial-out " + d.File("o"),
                 "screen\\nkey #27\\n");
  EXPECT_EQ(u.state, 0) << u.text;
  // The 41 characters are the whole header line, its line feed and the first border character of
  // the display.
  EXPECT_EQ(d.Read("s").substr(0, 41), "--- screen 1 t=0.000 cursor=20,8 hidden\n|");
  EXPECT_NE(d.Read("t").find("t=0.000000 INT 10 AX=0500 BX=0000 CX=0000 DX=0000\n"),
            std::string::npos);
  EXPECT_EQ(d.Read("o"), "");
}

// Names stdin as a file path instead of "-": what is opened is then a pipe, which has no size
// known beforehand and has to be read until its end.
TEST(CommandLine, AScriptFromAPipeIsReadWhole) {
  ScratchDir d;
  auto u = Velmo("--dir " + d.Path() + " --script /dev/stdin --screens /dev/null", "key 1\\nkey ESC\\nkey #27\\n");
  EXPECT_EQ(u.state, 0) << u.text;
}

// The script lacks the closing `key #27` that the successful runs end with.
TEST(CommandLine, ScriptRunningOutExitsWith3) {
  ScratchDir d;
  auto u = Velmo("--dir " + d.Path() + " --script -", "key 5\\n");
  EXPECT_EQ(u.state, 3);
  EXPECT_NE(u.text.find("script ran out"), std::string::npos);
}

TEST(CommandLine, HelpAndVersionExitWith0) {
  auto u = Velmo("--help");
  EXPECT_EQ(u.state, 0);
  EXPECT_EQ(u.text.rfind("Usage: velmo [OPTION]...\n", 0), 0u) << u.text;
  // Every option with its argument, by group, and the exit statuses.
  for (const char* t : {"Terminal:\n", "      --dir DIR ", "(default: the current directory)",
                        "--default-password DIGITS", "Headless run:\n", "--script FILE|-",
                        "--screens FILE", "--trace FILE", "--trace-names", "Serial line:\n",
                        "--serial SPEC", "--serial-out FILE", "Interactive terminal:\n",
                        "--scan-fifo PATH", "--mute", "  -h, --help", "--version",
                        "  4  an expect of the script did not hold"})
    EXPECT_NE(u.text.find(t), std::string::npos) << t << "\n" << u.text;
  // The lambda is called on the spot, and the vector it returns lives as long as the loop.
  for (const std::string& l : [&] {
         std::vector<std::string> v;
         std::istringstream in(u.text);
         for (std::string x; std::getline(in, x);) v.push_back(x);
         return v;
       }())
    EXPECT_LE(l.size(), 79u) << l;
  // Compared before `u` is reused for --version below.
  EXPECT_EQ(Velmo("-h").text, u.text);

  u = Velmo("--version");
  EXPECT_EQ(u.state, 0);
  // VELMO_VERSION has to be a string literal, since it is joined to its neighbours by the
  // compiler.
  EXPECT_EQ(u.text.rfind("velmo " VELMO_VERSION " (commit ", 0), 0u) << u.text;
}

TEST(CommandLine, TraceNamesEndEachLineWithTheOperation) {
  ScratchDir d;
  auto u = Velmo("--dir " + d.Path() + " --script - --screens /dev/null --trace " + d.File("t") +
                     " --trace-names",
                 "key 1\\nkey ESC\\nkey #27\\n");
  EXPECT_EQ(u.state, 0) << u.text;
  const std::string t = d.Read("t");
  EXPECT_NE(t.find("t=0.000000 INT 10 AX=0500 BX=0000 CX=0000 DX=0000 ; cursor hidden\n"), std::string::npos) << t;
  EXPECT_NE(t.find("INT 21 AX=5101 BX=0000 CX=0000 DX=0000 ; scanner on\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" ; beeper tone\n"), std::string::npos) << t;
  // Without the option the lines stay as they are.
  u = Velmo("--dir " + d.Path() + " --script - --screens /dev/null --trace " + d.File("t"),
            "key 1\\nkey ESC\\nkey #27\\n");
  // The second run writes to the same path, so this also needs the named lines of the first run to
  // be gone.
  EXPECT_EQ(d.Read("t").find(" ; "), std::string::npos);
}

TEST(CommandLine, EveryBadLineOfTheScriptIsNamed) {
  ScratchDir d;
  d.Write("s.script", "key 1\nwait .s\nkey #300\nkey ESC\n");
  auto u = Velmo("--dir " + d.Path() + " --script " + d.File("s.script"));
  EXPECT_EQ(u.state, 2);
  EXPECT_EQ(u.text, "velmo: bad script: " + d.File("s.script") +
                         ":2: wait needs one duration such as 500ms, 3s or 4m\nvelmo: bad script: " +
                         d.File("s.script") + ":3: key code '#300' out of range (#0 to #255)\n");
}

TEST(CommandLine, AFailedExpectExitsWith4ShowingTheDisplay) {
  ScratchDir d;
  auto u = Velmo("--dir " + d.Path() + " --script - --screens " + d.File("s"),
                 "screen\\nexpect @5 nothing\\nkey #27\\n");
  EXPECT_EQ(u.state, 4);
  EXPECT_NE(u.text.find("velmo: stdin:2: expect failed at t=0.000: row 5 is not the expected one\n"),
            std::string::npos)
      << u.text;
  // Row 5 of the display beside the row expected.
  const size_t row5 = u.text.find("\n  5 |");
  // Must stop the test on failure, because the next searches start from this position.
  ASSERT_NE(row5, std::string::npos) << u.text;
  const size_t besides = u.text.find("|   |nothing             |  <- row 5\n", row5);
  ASSERT_NE(besides, std::string::npos) << u.text;
  // Shows that both halves stand on one line. `row5` is the line feed before the row, so the
  // search from `row5 + 1` finds the end of that row; the text matched at `besides` has 36
  // characters before its own line feed, and the two positions must agree.
  EXPECT_EQ(u.text.find('\n', row5 + 1), besides + 36) << u.text;
  EXPECT_EQ(d.Read("s").rfind("--- screen 1 ", 0), 0u) << "the pending screen is written first";
}

}  // namespace
