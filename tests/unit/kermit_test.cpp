// The Kermit server mode with a real C-Kermit client on the other end of a
// pty line: the terminal's files byte for byte, nothing beyond them.
#include <gtest/gtest.h>

#include <thread>

#include "helpers.h"
#include "host/kermit.h"
#include "linee_aiuto.h"

namespace {

TEST(Kermit, SenzaCKermitLaModalitaFinisceSubito) {
  test::Cartella dir;
  std::string e, nota;
  auto l = serial::ApriLinea("pty", &e);
  ASSERT_TRUE(l) << e;
  EXPECT_FALSE(host::ServiKermit(*l, dir.Percorso(), &nota, "/nonexistent/kermit"));
  EXPECT_NE(nota.find("C-Kermit is not installed"), std::string::npos) << nota;
}

TEST(Kermit, UnClientPrendeIFileDelTerminaleESoloQuelli) {
  if (!test::ProgrammaPresente("kermit")) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::Cartella dir, cliente;
  std::string letture;
  for (int i = 0; i < 3000; ++i) letture += "CODE" + std::to_string(i) + "\x81\xe1;" + std::to_string(i % 7) + ",5\r\n";
  dir.Scrivi("LETTURE1.TXT", letture);
  ASSERT_EQ(::symlink("/etc/passwd", dir.File("FUORI.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("LETTURE1.TXT", dir.File("DENTRO.TXT").c_str()), 0);

  std::string e;
  auto l = serial::ApriLinea("pty", &e);
  ASSERT_TRUE(l) << e;
  std::string nota;
  bool servito = false;
  std::thread server([&] { servito = host::ServiKermit(*l, dir.Percorso(), &nota); });

  std::string comandi =
      "set carrier-watch off, set flow none, set parity none, set file type binary, "
      "cd " + cliente.Percorso() + ", "
      "get LETTURE1.TXT, echo get1=\\v(status), "
      "get /etc/passwd, echo get2=\\v(status), "
      "get FUORI.TXT, echo get3=\\v(status), "
      "get DENTRO.TXT, echo get4=\\v(status), "
      "remote cd /, echo cd=\\v(status), "
      "bye, echo bye=\\v(status), "
      "finish, echo finish=\\v(status), exit 0";
  test::Figlio k;
  test::Avvia(k,
              {"timeout", "120", "kermit", "-Y", "-B", "-H", "-l", l->Percorso(), "-b", "57600",
               "-C", comandi},
              cliente.File("out"), cliente.File("err"));
  int stato = k.Attendi(150000);
  server.join();
  std::string out = cliente.Leggi("out");
  EXPECT_EQ(stato, 0) << out << cliente.Leggi("err");
  EXPECT_NE(out.find("get1=0"), std::string::npos) << out;
  EXPECT_NE(out.find("get2=1"), std::string::npos) << out;
  EXPECT_NE(out.find("get3=1"), std::string::npos) << out;
  EXPECT_NE(out.find("get4=0"), std::string::npos) << out;
  EXPECT_NE(out.find("cd=1"), std::string::npos) << out;
  EXPECT_NE(out.find("finish=0"), std::string::npos) << out;

  EXPECT_EQ(cliente.Leggi("LETTURE1.TXT"), letture);
  EXPECT_EQ(cliente.Leggi("DENTRO.TXT"), letture);
  EXPECT_FALSE(cliente.Esiste("passwd"));
  EXPECT_FALSE(cliente.Esiste("FUORI.TXT"));

  EXPECT_TRUE(servito);
  EXPECT_NE(nota.find("ended after the client's FINISH"), std::string::npos) << nota;
  EXPECT_NE(nota.find("FUORI.TXT"), std::string::npos) << nota;
  EXPECT_EQ(dir.Leggi("LETTURE1.TXT"), letture);  // the terminal's own file is untouched
}

TEST(Kermit, FermatiFermaIlServer) {
  if (!test::ProgrammaPresente("kermit")) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::Cartella dir;
  std::string e, nota;
  auto l = serial::ApriLinea("pty", &e);
  ASSERT_TRUE(l) << e;
  int giri = 0;
  EXPECT_TRUE(host::ServiKermit(*l, dir.Percorso(), &nota, "kermit", [&] { return ++giri > 5; }));
  EXPECT_NE(nota.find("was stopped"), std::string::npos) << nota;
}

}  // namespace
