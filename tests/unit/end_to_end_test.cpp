// The real velmo on one end of a socat pty pair (a null-modem cable), the PC
// side on the other: velmo-receive for the framed transfer and the raw
// download, a C-Kermit client for the Kermit server mode.
#include <gtest/gtest.h>

#include <fstream>

#include "helpers.h"
#include "linee_aiuto.h"

namespace {

const std::string kRicevi = std::string(VELMO_BUILD_DIR) + "/velmo-receive";
const char* kLetture = "[A]1\r\n[B]2.5\r\n[C\x81]3\r\n";
const char* kEsportazione = "A;1\r\nB;2,5\r\nC\x81;3\r\n";

class DaCapoACapo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ProgrammaPresente("socat")) GTEST_SKIP() << "socat is not installed";
    std::filesystem::create_directory(dir_.File("t"));
    std::ofstream(dir_.File("t/LETTURE.TXT"), std::ios::binary) << kLetture;
    coppia_ = std::make_unique<test::CoppiaSocat>(dir_.Percorso());
    ASSERT_TRUE(coppia_->Pronta());
  }
  void AvviaVelmo(const std::string& script) {
    dir_.Scrivi("s.script", script);
    test::Avvia(velmo_,
                {VELMO_BINARY, "--dir", dir_.File("t"), "--script", dir_.File("s.script"),
                 "--screens", dir_.File("screens"), "--serial", coppia_->A()},
                dir_.File("velmo.out"), dir_.File("velmo.err"));
  }

  test::Cartella dir_;
  std::unique_ptr<test::CoppiaSocat> coppia_;
  test::Figlio velmo_, pc_;
};

TEST_F(DaCapoACapo, TramaRespintaDueVolteEAccettataAllaTerza) {
  test::Avvia(pc_,
              {kRicevi, "frame", "--serial", coppia_->B(), "--out", dir_.File("pc.txt"), "--csv",
               dir_.File("pc.csv"), "--reject", "2"},
              dir_.File("pc.out"), dir_.File("pc.err"));
  AvviaVelmo("key 2\nkey 3\nwait 24s\nkey ENT\nwait 3s\nkey 0\nkey #27\n");
  EXPECT_EQ(pc_.Attendi(60000), 0) << dir_.Leggi("pc.err");
  EXPECT_EQ(velmo_.Attendi(60000), 0) << dir_.Leggi("velmo.err");
  EXPECT_EQ(dir_.Leggi("pc.txt"), kEsportazione);
  EXPECT_EQ(dir_.Leggi("pc.csv"), "code,quantity\r\nA,1\r\nB,2.5\r\nCü,3\r\n");
  std::string schermi = dir_.Leggi("screens"), err = dir_.Leggi("pc.err");
  EXPECT_NE(err.find("rejected on purpose (--reject 2)"), std::string::npos) << err;
  EXPECT_NE(err.find("attempt 2 of 3"), std::string::npos) << err;
  EXPECT_NE(err.find("answered \"o\""), std::string::npos) << err;
}

TEST_F(DaCapoACapo, ScaricoGrezzo) {
  test::Avvia(pc_,
              {kRicevi, "raw", "--serial", coppia_->B(), "--out", dir_.File("raw.txt"), "--idle",
               "2s"},
              dir_.File("pc.out"), dir_.File("pc.err"));
  AvviaVelmo("key 2\nkey 2\nkey ENT\nwait 8s\nkey 0\nkey #27\n");
  EXPECT_EQ(velmo_.Attendi(60000), 0) << dir_.Leggi("velmo.err");
  EXPECT_EQ(pc_.Attendi(60000), 0) << dir_.Leggi("pc.err");
  EXPECT_EQ(dir_.Leggi("raw.txt"), "A;1\rB;2,5\rC\x81;3\r");
  EXPECT_EQ(dir_.Leggi("pc.out"), "3 records, 15 bytes\n");
}

TEST_F(DaCapoACapo, ClientKermitDalTerminale) {
  if (!test::ProgrammaPresente("kermit")) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  AvviaVelmo("key 2\nkey 1\nwait 3s\nkey 0\nkey #27\n");
  std::filesystem::create_directory(dir_.File("pc"));
  std::string comandi =
      "set carrier-watch off, set flow none, set parity none, set file type binary, "
      "cd " + dir_.File("pc") + ", "
      "get LETTURE1.TXT, echo get1=\\v(status), "
      "get /etc/passwd, echo get2=\\v(status), "
      "remote cd /, echo cd=\\v(status), "
      "finish, echo finish=\\v(status), exit 0";
  test::Figlio k;
  test::Avvia(k,
              {"timeout", "120", "kermit", "-Y", "-B", "-H", "-l", coppia_->B(), "-b", "57600",
               "-C", comandi},
              dir_.File("k.out"), dir_.File("k.err"));
  EXPECT_EQ(k.Attendi(150000), 0) << dir_.Leggi("k.out") << dir_.Leggi("k.err");
  EXPECT_EQ(velmo_.Attendi(60000), 0) << dir_.Leggi("velmo.err");
  std::string out = dir_.Leggi("k.out");
  EXPECT_NE(out.find("get1=0"), std::string::npos) << out;
  EXPECT_NE(out.find("get2=1"), std::string::npos) << out;
  EXPECT_NE(out.find("cd=1"), std::string::npos) << out;
  EXPECT_NE(out.find("finish=0"), std::string::npos) << out;
  EXPECT_EQ(dir_.Leggi("pc/LETTURE1.TXT"), kEsportazione);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pc/passwd")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t/LETTURE1.TXT")));  // the chooser deleted it
  EXPECT_NE(dir_.Leggi("velmo.err").find("ended after the client's FINISH"), std::string::npos)
      << dir_.Leggi("velmo.err");
}

}  // namespace
