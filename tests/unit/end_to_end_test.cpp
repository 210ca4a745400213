// The real velmo on one end of a socat pty pair (a null-modem cable), the PC
// side on the other: velmo-receive for the framed transfer and the raw
// download, a C-Kermit client for the Kermit server mode.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/session_support.h"
#include "tests/unit/kermit_support.h"
#include "tests/unit/lines_support.h"

namespace {

// Runs the built programs as separate processes joined by a pty pair, with velmo on end A driven
// by a key script and a PC program on end B. The fixture prepares a readings file in velmo's own
// directory; each test then starts both sides, waits for them to exit and compares the files and
// messages they leave. A test is skipped when a tool it needs is not installed.
const std::string kReceiveCommand = std::string(VELMO_BUILD_DIR) + "/velmo-receive";
const char* kReadingsFile = "[A]1\r\n[B]2.5\r\n[C\x81]3\r\n";
// The export of the readings above: brackets give way to a semicolon and the decimal point to a
// comma. Byte 0x81 passes unchanged here and becomes "ü" in the receiver's CSV.
const char* kExport = "A;1\r\nB;2,5\r\nC\x81;3\r\n";

class FromStartToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ProgramPresent("socat")) GTEST_SKIP() << "socat is not installed";
    std::filesystem::create_directory(dir_.File("t"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // velmo starts.
    std::ofstream(dir_.File("t/LETTURE.TXT"), std::ios::binary) << kReadingsFile;
    socatPair_ = std::make_unique<test::SocatPair>(dir_.Path());
    ASSERT_TRUE(socatPair_->Ready());
  }
  void StartVelmo(const std::string& script) {
    dir_.Write("s.script", script);
    velmo_.Start({VELMO_BINARY, "--dir", dir_.File("t"), "--script", dir_.File("s.script"),
                 "--screens", dir_.File("screens"), "--serial", socatPair_->A()},
                dir_.File("velmo.out"), dir_.File("velmo.err"));
  }

  // Members are destroyed in reverse order, so the child processes go first, then the pty pair,
  // and last the directory they use.
  test::ScratchDir dir_;
  std::unique_ptr<test::SocatPair> socatPair_;
  test::Child velmo_, pc_;
};

TEST_F(FromStartToEnd, FrameRefusedTwiceIsAcceptedTheThirdTime) {
  pc_.Start({kReceiveCommand, "frame", "--serial", socatPair_->B(), "--out", dir_.File("pc.txt"), "--csv",
               dir_.File("pc.csv"), "--reject", "2"},
              dir_.File("pc.out"), dir_.File("pc.err"));
  StartVelmo("key 2\nkey 3\nwait 24s\nkey ENT\nwait 3s\nkey 0\nkey #27\n");
  EXPECT_EQ(pc_.Wait(60000), 0) << dir_.Read("pc.err");
  EXPECT_EQ(velmo_.Wait(60000), 0) << dir_.Read("velmo.err");
  EXPECT_EQ(dir_.Read("pc.txt"), kExport);
  EXPECT_EQ(dir_.Read("pc.csv"), "code,quantity\r\nA,1\r\nB,2.5\r\nCü,3\r\n");
  // The received file alone would look the same after a first-time success; the receiver's
  // messages prove the two refusals.
  std::string screens = dir_.Read("screens"), err = dir_.Read("pc.err");
  EXPECT_NE(err.find("rejected on purpose (--reject 2)"), std::string::npos) << err;
  EXPECT_NE(err.find("attempt 2 of 3"), std::string::npos) << err;
  EXPECT_NE(err.find("answered \"o\""), std::string::npos) << err;
}

TEST_F(FromStartToEnd, RawDownload) {
  // Raw data has no end mark, so the receiver stops after 2 s of silence. No settings files exist,
  // so the default record delay of 22000 units, about 1.32 s, applies and stays below that limit.
  // Three records take about 4 s, within the script's wait of 8 s.
  pc_.Start({kReceiveCommand, "raw", "--serial", socatPair_->B(), "--out", dir_.File("raw.txt"), "--idle",
               "2s"},
              dir_.File("pc.out"), dir_.File("pc.err"));
  StartVelmo("key 2\nkey 2\nkey ENT\nwait 8s\nkey 0\nkey #27\n");
  EXPECT_EQ(velmo_.Wait(60000), 0) << dir_.Read("velmo.err");
  EXPECT_EQ(pc_.Wait(60000), 0) << dir_.Read("pc.err");
  EXPECT_EQ(dir_.Read("raw.txt"), "A;1\rB;2,5\rC\x81;3\r");
  // The three records have 4, 6 and 5 bytes, each with its CR.
  EXPECT_EQ(dir_.Read("pc.out"), "3 records, 15 bytes\n");
}

TEST_F(FromStartToEnd, KermitClientFromTheTerminal) {
  if (!test::ProgramPresent("kermit")) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  StartVelmo("key 2\nkey 1\nwait 3s\nkey 0\nkey #27\n");
  std::filesystem::create_directory(dir_.File("pc"));
  // Each command echoes its status, 0 for success. Reading /etc/passwd and changing to the root
  // must fail, as they lead out of velmo's directory. The closing exit 0 keeps those expected
  // failures out of the client's own exit status.
  std::string commands =
      "cd " + dir_.File("pc") + ", "
      "get LETTURE1.TXT, echo get1=\\v(status), "
      "get /etc/passwd, echo get2=\\v(status), "
      "remote cd /, echo cd=\\v(status), "
      "finish, echo finish=\\v(status), exit 0";
  test::Child k;
  test::kermit::StartClient(k, socatPair_->B(), commands, dir_.File("k.out"), dir_.File("k.err"));
  EXPECT_EQ(k.Wait(150000), 0) << dir_.Read("k.out") << dir_.Read("k.err");
  EXPECT_EQ(velmo_.Wait(60000), 0) << dir_.Read("velmo.err");
  std::string out = dir_.Read("k.out");
  EXPECT_NE(out.find("get1=0"), std::string::npos) << out;
  EXPECT_NE(out.find("get2=1"), std::string::npos) << out;
  EXPECT_NE(out.find("cd=1"), std::string::npos) << out;
  EXPECT_NE(out.find("finish=0"), std::string::npos) << out;
  EXPECT_EQ(dir_.Read("pc/LETTURE1.TXT"), kExport);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pc/passwd")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t/LETTURE1.TXT")));  // the chooser deleted it
  EXPECT_NE(dir_.Read("velmo.err").find("ended after the client's FINISH"), std::string::npos)
      << dir_.Read("velmo.err");
}

}  // namespace
