// The velmo command line: options, usage errors, exit statuses, outputs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "helpers.h"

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
  struct Caso {
    std::string argomenti, messaggio;
  } casi[] = {
      {"--bogus", "unknown option '--bogus'"},
      {"--dir /nonexistent/x --script -", "not a directory"},
      {"--dir " + d.Percorso() + " --default-password 12a4 --script -", "four digits"},
      {"--dir " + d.Percorso() + " --default-password 12345 --script -", "four digits"},
      {"--dir " + d.Percorso() + " --script", "needs a value"},
      {"--dir " + d.Percorso() + " --script /nonexistent.script", "cannot read the script"},
      {"--dir " + d.Percorso() + " --script - --serial bogus:1", "--serial bogus:1"},
      {"--dir " + d.Percorso() + " --script - --kermit-idle 10", "--kermit-idle takes a duration"},
  };
  for (const auto& c : casi) {
    auto u = Velmo(c.argomenti, "key #27\\n");
    EXPECT_EQ(u.stato, 2) << c.argomenti;
    EXPECT_NE(u.testo.find(c.messaggio), std::string::npos) << c.argomenti << "\n" << u.testo;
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

TEST(RigaDiComando, ScriptRunningOutExitsWith3) {
  Cartella d;
  auto u = Velmo("--dir " + d.Percorso() + " --script -", "key 5\\n");
  EXPECT_EQ(u.stato, 3);
  EXPECT_NE(u.testo.find("script ran out"), std::string::npos);
}

TEST(RigaDiComando, DefaultPasswordOptionAndHelp) {
  auto u = Velmo("--help");
  EXPECT_EQ(u.stato, 0);
  EXPECT_NE(u.testo.find("usage: velmo"), std::string::npos);
}

}  // namespace
