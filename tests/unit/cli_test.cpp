// The velmo command line: options, usage errors, exit statuses, outputs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "helpers.h"
#include "velmo_version.h"

namespace {

using test::Cartella;

struct Uscita {
  int stato;
  std::string testo;  // standard output and error together
};

Uscita Velmo(const std::string& argomenti, const std::string& ingresso = "") {
  std::string comando = std::string(VELMO_BINARY) + " " + argomenti + " 2>&1";
  if (!ingresso.empty()) comando = "printf '" + ingresso + "' | " + comando;
  else comando += " </dev/null";
  FILE* p = ::popen(comando.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int s = ::pclose(p);
  return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, out};
}

TEST(RigaDiComando, UsageErrorsExitWith2AndSayWhy) {
  Cartella d;
  const std::string dir = "--dir " + d.Percorso();
  d.Scrivi("file", "x");
  struct Caso {
    std::string argomenti, messaggio;
    bool uso;  // a usage error: a pointer to --help follows the message
  } casi[] = {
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
      {dir + " --script - --kermit-idle 10", "velmo: --kermit-idle takes a duration such as 90s or 10m (0: no limit)\n", true},
  };
  for (const auto& c : casi) {
    auto u = Velmo(c.argomenti, "key #27\\n");
    EXPECT_EQ(u.stato, 2) << c.argomenti;
    EXPECT_EQ(u.testo.rfind(c.messaggio.substr(0, 6) == "velmo:" ? c.messaggio : "velmo: ", 0), 0u)
        << c.argomenti << "\n" << u.testo;
    EXPECT_NE(u.testo.find(c.messaggio), std::string::npos) << c.argomenti << "\n" << u.testo;
    // One message, said once, with the pointer to --help only after usage errors.
    EXPECT_EQ(u.testo.find("velmo: ", 1), std::string::npos) << u.testo;
    EXPECT_EQ(u.testo.find("Try 'velmo --help' for more information.") != std::string::npos, c.uso)
        << c.argomenti << "\n" << u.testo;
    EXPECT_EQ(u.testo.find("Usage:"), std::string::npos) << u.testo;
  }
}

TEST(RigaDiComando, BadScriptNamesTheLineAndRunsNothing) {
  Cartella d;
  d.Scrivi("s.script", "key 1\nkey ESC\nwibble\n");
  auto u = Velmo("--dir " + d.Percorso() + " --script " + d.File("s.script") + " --trace " +
                 d.File("t"));
  EXPECT_EQ(u.stato, 2);
  EXPECT_NE(u.testo.find("s.script:3: unknown word 'wibble'"), std::string::npos) << u.testo;
  EXPECT_EQ(d.Leggi("t"), "");
}

TEST(RigaDiComando, WithoutATerminalOrAScriptItRefusesToStart) {
  Cartella d;
  auto u = Velmo("--dir " + d.Percorso());
  EXPECT_EQ(u.stato, 2);
  EXPECT_NE(u.testo.find("needs a terminal"), std::string::npos) << u.testo;
}

TEST(RigaDiComando, ScriptFromStandardInputWithScreensTraceAndSerialOut) {
  Cartella d;
  auto u = Velmo("--dir " + d.Percorso() + " --script - --screens " + d.File("s") + " --trace " +
                     d.File("t") + " --serial-out " + d.File("o"),
                 "screen\\nkey #27\\n");
  EXPECT_EQ(u.stato, 0) << u.testo;
  EXPECT_EQ(d.Leggi("s").substr(0, 41), "--- screen 1 t=0.000 cursor=20,8 hidden\n|");
  EXPECT_NE(d.Leggi("t").find("t=0.000000 INT 10 AX=0500 BX=0000 CX=0000 DX=0000\n"),
            std::string::npos);
  EXPECT_EQ(d.Leggi("o"), "");
}

TEST(RigaDiComando, AScriptFromAPipeIsReadWhole) {
  Cartella d;
  auto u = Velmo("--dir " + d.Percorso() + " --script /dev/stdin --screens /dev/null", "key 1\\nkey ESC\\nkey #27\\n");
  EXPECT_EQ(u.stato, 0) << u.testo;
}

TEST(RigaDiComando, ScriptRunningOutExitsWith3) {
  Cartella d;
  auto u = Velmo("--dir " + d.Percorso() + " --script -", "key 5\\n");
  EXPECT_EQ(u.stato, 3);
  EXPECT_NE(u.testo.find("script ran out"), std::string::npos);
}

TEST(RigaDiComando, HelpAndVersionExitWith0) {
  auto u = Velmo("--help");
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.testo.rfind("Usage: velmo [OPTION]...\n", 0), 0u) << u.testo;
  // Every option with its argument, by group, and the exit statuses.
  for (const char* t : {"Terminal:\n", "      --dir DIR ", "(default: the current directory)",
                        "--default-password DIGITS", "Headless run:\n", "--script FILE|-",
                        "--screens FILE", "--trace FILE", "--trace-names", "Serial line:\n",
                        "--serial SPEC", "--serial-out FILE", "Interactive terminal:\n",
                        "--scan-fifo PATH", "--mute", "  -h, --help", "--version",
                        "  4  an expect of the script did not hold"})
    EXPECT_NE(u.testo.find(t), std::string::npos) << t << "\n" << u.testo;
  for (const std::string& l : [&] {
         std::vector<std::string> v;
         std::istringstream in(u.testo);
         for (std::string x; std::getline(in, x);) v.push_back(x);
         return v;
       }())
    EXPECT_LE(l.size(), 79u) << l;
  EXPECT_EQ(Velmo("-h").testo, u.testo);

  u = Velmo("--version");
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.testo.rfind("velmo " VELMO_VERSION " (commit ", 0), 0u) << u.testo;
}

TEST(RigaDiComando, TraceNamesEndEachLineWithTheOperation) {
  Cartella d;
  auto u = Velmo("--dir " + d.Percorso() + " --script - --screens /dev/null --trace " + d.File("t") +
                     " --trace-names",
                 "key 1\\nkey ESC\\nkey #27\\n");
  EXPECT_EQ(u.stato, 0) << u.testo;
  const std::string t = d.Leggi("t");
  EXPECT_NE(t.find("t=0.000000 INT 10 AX=0500 BX=0000 CX=0000 DX=0000 ; cursor hidden\n"), std::string::npos) << t;
  EXPECT_NE(t.find("INT 21 AX=5101 BX=0000 CX=0000 DX=0000 ; scanner on\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" ; beeper tone\n"), std::string::npos) << t;
  // Without the option the lines stay as they are.
  u = Velmo("--dir " + d.Percorso() + " --script - --screens /dev/null --trace " + d.File("t"),
            "key 1\\nkey ESC\\nkey #27\\n");
  EXPECT_EQ(d.Leggi("t").find(" ; "), std::string::npos);
}

TEST(RigaDiComando, EveryBadLineOfTheScriptIsNamed) {
  Cartella d;
  d.Scrivi("s.script", "key 1\nwait .s\nkey #300\nkey ESC\n");
  auto u = Velmo("--dir " + d.Percorso() + " --script " + d.File("s.script"));
  EXPECT_EQ(u.stato, 2);
  EXPECT_EQ(u.testo, "velmo: bad script: " + d.File("s.script") +
                         ":2: wait needs one duration such as 500ms, 3s or 4m\nvelmo: bad script: " +
                         d.File("s.script") + ":3: key code '#300' out of range (#0 to #255)\n");
}

TEST(RigaDiComando, AFailedExpectExitsWith4ShowingTheDisplay) {
  Cartella d;
  auto u = Velmo("--dir " + d.Percorso() + " --script - --screens " + d.File("s"),
                 "screen\\nexpect @5 nothing\\nkey #27\\n");
  EXPECT_EQ(u.stato, 4);
  EXPECT_NE(u.testo.find("velmo: stdin:2: expect failed at t=0.000: row 5 is not the expected one\n"),
            std::string::npos)
      << u.testo;
  // Row 5 of the display beside the row expected.
  const size_t riga5 = u.testo.find("\n  5 |");
  ASSERT_NE(riga5, std::string::npos) << u.testo;
  const size_t accanto = u.testo.find("|   |nothing             |  <- row 5\n", riga5);
  ASSERT_NE(accanto, std::string::npos) << u.testo;
  EXPECT_EQ(u.testo.find('\n', riga5 + 1), accanto + 36) << u.testo;
  EXPECT_EQ(d.Leggi("s").rfind("--- screen 1 ", 0), 0u) << "the pending screen is written first";
}

}  // namespace
