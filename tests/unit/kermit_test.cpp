// The Kermit server mode with a real C-Kermit client on the other end of a
// pty line: the terminal's files byte for byte, nothing beyond them, never
// the password; every way out of the mode leaves no child and no copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "tests/unit/session_support.h"
#include "host/kermit.h"
#include "tests/unit/lines_support.h"
#include "tests/unit/kermit_support.h"
#include "tests/unit/reliability_support.h"

namespace {

using test::kermit::Entries;
using test::kermit::Running;
using test::kermit::ServerOf;

bool KermitPresent() { return test::ProgramPresent("kermit"); }

// A client that runs `commands` against the server on `line`; its output
// goes to out/err in `dir`.
void StartClient(test::Child& k, const std::string& line, const test::ScratchDir& dir,
                 const std::string& commands) {
  test::kermit::StartClient(k, line, commands, dir.File("out"), dir.File("err"));
}

// Serves `dir` as the program does: through a descriptor of the directory,
// closed again however the mode ends.
host::KermitOutcome Serve(serial::Line& line, const test::ScratchDir& dir, const host::KermitOptions& o) {
  struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
  } d{::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return host::ServeKermit(line, d.fd, o);
}

TEST(Kermit, WithoutCKermitTheModeEndsAtOnce) {
  test::ScratchDir dir;
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  host::KermitOptions o;
  o.program = "/nonexistent/kermit";
  host::KermitOutcome r = Serve(*l, dir, o);
  EXPECT_EQ(r.end, host::KermitEnd::NotStarted);
  EXPECT_NE(r.note.find("C-Kermit is not installed"), std::string::npos) << r.note;
}

// What the served copy holds: plain files with one link only, within the
// bounds; never the password, links, other hard links or special files.
TEST(Kermit, TheCopyHoldsOnlyPlainFilesWithinItsBounds) {
  if (!KermitPresent()) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::ScratchDir dir, base;
  dir.Write("LETTURE1.TXT", std::string(40, 'a'));
  dir.Write("ALTRO.TXT", std::string(50, 'b'));
  dir.Write("GRANDE.TXT", std::string(60, 'c'));  // the largest: beyond the bound of 100 bytes
  dir.Write("PASSWORD.TXT", "4711\r\n");
  dir.Write("password.txt", "4711\r\n");
  dir.Write("UNO.TXT", "linked");
  ASSERT_EQ(::link(dir.File("UNO.TXT").c_str(), dir.File("DUE.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("ALTRO.TXT", dir.File("DENTRO.TXT").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("CODA").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("SOTTO").c_str(), 0700), 0);

  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  host::KermitOptions o;
  o.base = base.Path();
  o.maxBytes = 100;
  std::set<std::string> copy;
  mode_t mode = 0;
  int turns = 0;
  o.turn = [&](const host::KermitStatus&, bool) {
    if (++turns < 3) return false;
    auto folders = Entries(base.Path());
    if (folders.size() == 1) {
      std::string f = base.File(*folders.begin());
      struct stat st{};
      ::stat(f.c_str(), &st);
      mode = st.st_mode & 07777;
      copy = Entries(f);
    }
    return true;
  };
  host::KermitOutcome r = Serve(*l, dir, o);
  EXPECT_EQ(r.end, host::KermitEnd::Esc) << r.note;
  EXPECT_EQ(copy, (std::set<std::string>{"ALTRO.TXT", "LETTURE1.TXT"}));
  EXPECT_EQ(mode, 0700);
  for (const char* why :
       {"PASSWORD.TXT (the Tools password)", "password.txt (the Tools password)",
        "DENTRO.TXT (a symbolic link)", "UNO.TXT (it has other hard links)",
        "DUE.TXT (it has other hard links)", "CODA (not a regular file)",
        "GRANDE.TXT (beyond the 100 bytes bound of the served copy)"})
    EXPECT_NE(r.note.find(why), std::string::npos) << why << "\n" << r.note;
  EXPECT_EQ(r.note.find("SOTTO"), std::string::npos) << r.note;
  EXPECT_TRUE(Entries(base.Path()).empty()) << "the copy is removed";
}

TEST(Kermit, AClientTakesTheTerminalsFilesAndOnlyThose) {
  if (!KermitPresent()) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::ScratchDir dir, client, base;
  std::string readings;
  for (int i = 0; i < 3000; ++i) readings += "CODE" + std::to_string(i) + "\x81\xe1;" + std::to_string(i % 7) + ",5\r\n";
  dir.Write("LETTURE1.TXT", readings);
  dir.Write("ALTRO.TXT", "altro\r\n");
  dir.Write("PASSWORD.TXT", "segreto4711\r\n");
  ASSERT_EQ(::symlink("/etc/passwd", dir.File("FUORI.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("PASSWORD.TXT", dir.File("DENTRO.TXT").c_str()), 0);
  ASSERT_EQ(::link(dir.File("PASSWORD.TXT").c_str(), dir.File("COPIA.TXT").c_str()), 0);
  ASSERT_EQ(::mkdir(client.File("fetched").c_str(), 0700), 0);

  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  host::KermitOptions o;
  o.base = base.Path();
  host::KermitOutcome r;
  // A client that fails or hangs never sends FINISH: the server is then
  // ended as by ESC, so that the test fails instead of waiting for ever.
  std::atomic<bool> clientGone{false};
  o.turn = [&](const host::KermitStatus&, bool) { return clientGone.load(); };
  std::thread server([&] { r = Serve(*l, dir, o); });

  test::Child k;
  StartClient(k, l->Path(), client,
              "cd " + client.Path() + ", "
              "get LETTURE1.TXT, echo get1=\\v(status), "
              "get /etc/passwd, echo get2=\\v(status), "
              "get FUORI.TXT, echo get3=\\v(status), "
              "get DENTRO.TXT, echo get4=\\v(status), "
              "get PASSWORD.TXT, echo get5=\\v(status), "
              "get COPIA.TXT, echo get6=\\v(status), "
              "remote cd /, echo cd=\\v(status), "
              "bye, echo bye=\\v(status), "
              "cd fetched, get *, echo getall=\\v(status), "
              "finish, echo finish=\\v(status), exit 0");
  int state = k.Wait(150000);
  if (state != 0) clientGone = true;
  server.join();
  std::string out = client.Read("out");
  EXPECT_EQ(state, 0) << out << client.Read("err");
  for (const char* s : {"get1=0", "get2=1", "get3=1", "get4=1", "get5=1", "get6=1", "cd=1",
                        "getall=0", "finish=0"})
    EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;

  EXPECT_EQ(client.Read("LETTURE1.TXT"), readings);
  EXPECT_EQ(Entries(client.File("fetched")), (std::set<std::string>{"ALTRO.TXT", "LETTURE1.TXT"}));
  EXPECT_EQ(client.Read("fetched/LETTURE1.TXT"), readings);
  // Nothing the client holds is the password or a file outside.
  for (const std::string& n : Entries(client.Path()))
    EXPECT_TRUE(n == "LETTURE1.TXT" || n == "fetched" || n == "out" || n == "err") << n;

  EXPECT_EQ(r.end, host::KermitEnd::Finish) << r.note;
  EXPECT_NE(r.note.find("ended after the client's FINISH"), std::string::npos) << r.note;
  EXPECT_NE(r.note.find("sent LETTURE1.TXT ALTRO.TXT"), std::string::npos) << r.note;
  EXPECT_NE(r.note.find("FUORI.TXT (a symbolic link)"), std::string::npos) << r.note;
  EXPECT_EQ(r.sent, (std::vector<std::string>{"LETTURE1.TXT", "ALTRO.TXT"}));
  EXPECT_EQ(dir.Read("LETTURE1.TXT"), readings);  // the terminal's own file is untouched
  EXPECT_TRUE(Entries(base.Path()).empty());
}

// ESC at the terminal while a client is connected: the server and its copy
// are gone when the mode returns, in well under a second.
TEST(Kermit, EscEndsTheServerAndLeavesNothing) {
  if (!KermitPresent()) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::ScratchDir dir, client, base;
  dir.Write("LETTURE1.TXT", "A;1\r\n");
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  test::Child k;
  StartClient(k, l->Path(), client,
              "cd " + client.Path() + ", get LETTURE1.TXT, pause 100");

  host::KermitOptions o;
  o.base = base.Path();
  pid_t server = -1;
  size_t copies = 0;
  host::KermitStatus last;
  auto pressed = std::chrono::steady_clock::now();
  const auto limit = pressed + std::chrono::seconds(60);
  o.turn = [&](const host::KermitStatus& s, bool) {
    last = s;
    // The client has the file and has gone quiet (its output is buffered
    // until it ends).
    if ((client.Read("LETTURE1.TXT") != "A;1\r\n" || !s.silence || *s.silence < 500'000) &&
        std::chrono::steady_clock::now() < limit)
      return false;
    server = ServerOf(::getpid());
    copies = Entries(base.Path()).size();
    pressed = std::chrono::steady_clock::now();
    return true;
  };
  host::KermitOutcome r = Serve(*l, dir, o);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  std::cout << "[ figure ] ESC to the end of the server mode: " << seconds * 1000 << " ms\n";
  EXPECT_LT(seconds, 5.0) << "the server did not end";
  EXPECT_EQ(r.end, host::KermitEnd::Esc) << r.note;
  EXPECT_NE(r.note.find("was ended with ESC at the terminal"), std::string::npos) << r.note;
  EXPECT_EQ(r.sent, std::vector<std::string>{"LETTURE1.TXT"});
  EXPECT_GT(last.bytes, 0u);
  EXPECT_TRUE(last.silence.has_value());
  ASSERT_GT(server, 0) << "the server was running";
  EXPECT_EQ(copies, 1u) << "the copy was there";
  EXPECT_FALSE(Running(server)) << "no child is left";
  EXPECT_TRUE(Entries(base.Path()).empty()) << "no copy is left";
}

// The front end ends the run (Ctrl-C in the window) by throwing from its
// turn: the server and the copy are gone, the signal handlers as before.
TEST(Kermit, AnInterruptThrownByTheFrontEndCleansUp) {
  if (!KermitPresent()) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::ScratchDir dir, base;
  dir.Write("LETTURE1.TXT", "A;1\r\n");
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  struct sigaction before{};
  ::sigaction(SIGTERM, nullptr, &before);
  host::KermitOptions o;
  o.base = base.Path();
  pid_t server = -1;
  int turns = 0;
  o.turn = [&](const host::KermitStatus&, bool) {
    if (++turns < 5) return false;
    server = ServerOf(::getpid());
    throw std::runtime_error("interrupted");
    return false;
  };
  EXPECT_THROW(Serve(*l, dir, o), std::runtime_error);
  ASSERT_GT(server, 0);
  EXPECT_FALSE(Running(server));
  EXPECT_TRUE(Entries(base.Path()).empty());
  struct sigaction after{};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// No byte from the client for the idle limit ends the mode, also while
// the line carries noise from the server's side only.
TEST(Kermit, TheIdleLimitEndsTheMode) {
  if (!KermitPresent()) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::ScratchDir dir, base;
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  host::KermitOptions o;
  o.base = base.Path();
  o.idleLimit = 700'000;
  auto start = std::chrono::steady_clock::now();
  host::KermitOutcome r = Serve(*l, dir, o);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.end, host::KermitEnd::Idle) << r.note;
  EXPECT_NE(r.note.find("no byte from the client for 0.7 s"), std::string::npos) << r.note;
  EXPECT_GE(seconds, 0.7);
  EXPECT_LT(seconds, 30.0);
  EXPECT_TRUE(Entries(base.Path()).empty());
}

// A flood of random bytes from the client's side: C-Kermit's log stays in
// its pipe, so the private directory holds the copy and nothing else.
TEST(Kermit, AFloodLeavesOnlyTheCopyOnDisk) {
  if (!KermitPresent()) GTEST_SKIP() << "C-Kermit (ckermit) is not installed";
  test::ScratchDir dir, base;
  dir.Write("LETTURE1.TXT", "A;1\r\n");
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  int peer = test::OpenRawTty(l->Path());
  ASSERT_GE(peer, 0);
  std::mt19937 random(13);
  std::vector<uint8_t> noise(4096);
  host::KermitOptions o;
  o.base = base.Path();
  uint64_t sent = 0, largest = 0;
  auto start = std::chrono::steady_clock::now();
  o.turn = [&](const host::KermitStatus&, bool) {
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    ssize_t w = ::write(peer, noise.data(), noise.size());
    if (w > 0) sent += static_cast<uint64_t>(w);
    test::ReadFd(peer, 1 << 20, 0);  // what the server answers is dropped
    for (const std::string& f : Entries(base.Path()))
      largest = std::max(largest, test::kermit::TreeSize(base.File(f)));
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(3);
  };
  host::KermitOutcome r = Serve(*l, dir, o);
  ::close(peer);
  EXPECT_EQ(r.end, host::KermitEnd::Esc) << r.note;
  EXPECT_GT(sent, 100'000u);
  EXPECT_EQ(largest, 5u) << "only the 5 bytes of LETTURE1.TXT are stored";
  EXPECT_TRUE(Entries(base.Path()).empty());
}

// C-Kermit hangs up its parent on BYE: such a SIGHUP from the server itself
// does not end the mode (nor this process).
TEST(Kermit, AHangUpFromTheServerItselfIsIgnored) {
  test::ScratchDir dir, base, bin;
  bin.Write("kermit", "#!/bin/sh\nkill -HUP $PPID\nexec sleep 30\n");
  ::chmod(bin.File("kermit").c_str(), 0700);
  std::string e;
  auto l = serial::OpenLine("pty", &e);
  ASSERT_TRUE(l) << e;
  host::KermitOptions o;
  o.program = bin.File("kermit");
  o.base = base.Path();
  auto start = std::chrono::steady_clock::now();
  o.turn = [&](const host::KermitStatus&, bool) {
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(1);
  };
  host::KermitOutcome r = Serve(*l, dir, o);
  EXPECT_EQ(r.end, host::KermitEnd::Esc) << r.note;
  EXPECT_TRUE(Entries(base.Path()).empty());
}

// A run that was killed leaves its private directory behind; the next start
// removes it, and only it.
TEST(Kermit, OrphanCopiesOfDeadProcessesAreRemoved) {
  test::ScratchDir base, outside;
  outside.Write("KEEP.TXT", "kept");
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  unsigned long long myStart = test::kermit::StartTime(::getpid());
  auto Make = [&](const std::string& name) {
    std::string d = base.File(name);
    std::filesystem::create_directories(d + "/deeper");
    std::ofstream(d + "/LETTURE.TXT") << "copy";
    std::ofstream(d + "/deeper/X") << "x";
    std::filesystem::create_symlink(outside.File("KEEP.TXT"), d + "/LINK");
    std::filesystem::create_directory_symlink(outside.Path(), d + "/DIRLINK");
    return d;
  };
  const std::string mine = "velmo-kermit-" + std::to_string(::getpid()) + "-" + std::to_string(myStart) + "-abc123";
  const std::string deadOne = "velmo-kermit-" + std::to_string(dead) + "-" + std::to_string(myStart) + "-def456";
  const std::string reused = "velmo-kermit-" + std::to_string(::getpid()) + "-" + std::to_string(myStart + 1) + "-ghi789";
  const std::string other = "velmo-other-1-2-xyz";
  for (const auto& n : {mine, deadOne, reused, other}) Make(n);
  host::RemoveOrphanSnapshots(base.Path());
  EXPECT_EQ(Entries(base.Path()), (std::set<std::string>{mine, other}));
  EXPECT_EQ(outside.Read("KEEP.TXT"), "kept") << "links are not followed";
}

// ---- the real velmo over a socat pty pair, headless

class KermitHandover : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KermitPresent() || !test::ProgramPresent("socat"))
      GTEST_SKIP() << "C-Kermit (ckermit) or socat is not installed";
    std::filesystem::create_directory(d_.File("t"));
    std::filesystem::create_directory(d_.File("tmp"));
    std::filesystem::create_directory(d_.File("pc"));
    d_.Write("t/LETTURE.TXT", kReadings);
    d_.Write("t/PASSWORD.TXT", "4711\r\n");
    pair_ = std::make_unique<test::SocatPair>(d_.Path());
    ASSERT_TRUE(pair_->Ready());
  }

  // velmo with its private copies under tmp/; Tools 4 hands the line over.
  void StartVelmo(const std::string& rest, const std::vector<std::string>& options = {}) {
    StartScript("key 4\ntype 4711\nkey ENT\nkey 4\n" + rest, options);
  }

  void StartScript(const std::string& script, const std::vector<std::string>& options = {}) {
    d_.Write("s.script", script);
    std::vector<std::string> argv = {"env", "TMPDIR=" + d_.File("tmp"), VELMO_BINARY, "--dir",
                                     d_.File("t"), "--script", d_.File("s.script"), "--serial",
                                     pair_->A()};
    argv.insert(argv.end(), options.begin(), options.end());
    velmo_.Start(argv, d_.File("velmo.out"), d_.File("velmo.err"));
  }

  // Waits until velmo's server runs and its copy is in place.
  pid_t AwaitServer() {
    for (int i = 0; i < 1500; ++i) {
      pid_t k = ServerOf(velmo_.pid);
      if (k > 0 && Entries(d_.File("tmp")).size() == 1) return k;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the server never started\n" << d_.Read("velmo.err");
    return -1;
  }

  // A client fetches LETTURE.TXT and stays connected.
  void FetchAndStay() {
    StartClient(client_, pair_->B(), pc_, "cd " + d_.File("pc") + ", get LETTURE.TXT, pause 100");
    for (int i = 0; i < 1500 && d_.Read("pc/LETTURE.TXT") != kReadings; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(d_.Read("pc/LETTURE.TXT"), kReadings);
  }

  static constexpr const char* kReadings = "[A]1\r\n[B]2\r\n";
  test::ScratchDir d_, pc_;
  std::unique_ptr<test::SocatPair> pair_;
  test::Child velmo_, client_;
};

// SIGINT, SIGTERM and SIGHUP during a hand-over with a client on the line:
// velmo ends at once (status 128 + the signal), with no child and no copy
// left.
class KermitSignal : public KermitHandover, public ::testing::WithParamInterface<int> {};

TEST_P(KermitSignal, EndsTheModeAndTheProgram) {
  const int sig = GetParam();
  StartVelmo("");
  pid_t server = AwaitServer();
  ASSERT_GT(server, 0);
  FetchAndStay();
  ::kill(velmo_.pid, sig);
  int status = -1;
  double ms = test::kermit::MillisecondsUntil([&] {
    int st = 0;
    if (::waitpid(velmo_.pid, &st, WNOHANG) != velmo_.pid) return false;
    status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    velmo_.pid = -1;
    return true;
  });
  std::cout << "[ figure ] " << strsignal(sig) << " to the end of velmo: " << ms << " ms\n";
  EXPECT_GE(ms, 0) << "velmo did not end";
  EXPECT_EQ(status, 128 + sig) << d_.Read("velmo.err");
  EXPECT_NE(d_.Read("velmo.err").find(std::string("was ended by SIG")), std::string::npos)
      << d_.Read("velmo.err");
  EXPECT_FALSE(Running(server)) << "no child is left";
  EXPECT_TRUE(Entries(d_.File("tmp")).empty()) << "no copy is left";
}

INSTANTIATE_TEST_SUITE_P(Signals, KermitSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT    ? "SIGINT"
                                              : i.param == SIGTERM ? "SIGTERM"
                                                                   : "SIGHUP");
                         });

// A script's ESC is pressed during the hand-over (the keypad is polled),
// and the program carries on as after FINISH.
TEST_F(KermitHandover, EscFromTheScriptEndsTheMode) {
  StartVelmo("wait 2s\nkey ESC\n");
  pid_t server = AwaitServer();
  ASSERT_GT(server, 0);
  EXPECT_EQ(velmo_.Wait(30000), 0) << d_.Read("velmo.err");
  EXPECT_NE(d_.Read("velmo.err").find("was ended with ESC at the terminal"), std::string::npos)
      << d_.Read("velmo.err");
  EXPECT_NE(d_.Read("velmo.err").find("PASSWORD.TXT (the Tools password)"), std::string::npos);
  EXPECT_FALSE(Running(server));
  EXPECT_TRUE(Entries(d_.File("tmp")).empty());
}

TEST_F(KermitHandover, TheIdleLimitIsASetting) {
  auto start = std::chrono::steady_clock::now();
  StartVelmo("", {"--kermit-idle", "1s"});
  EXPECT_EQ(velmo_.Wait(30000), 0) << d_.Read("velmo.err");
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(s, 1.0);
  EXPECT_NE(d_.Read("velmo.err").find("no byte from the client for 1 s"), std::string::npos)
      << d_.Read("velmo.err");
  EXPECT_TRUE(Entries(d_.File("tmp")).empty());
}

// A client started at once, while the terminal still shows "Caricamento"
// before it hands the line over (main menu 2, then 1: three Ritardo(30000),
// 5.4 s), gets a small file within that delay and 2 s more: its first packet
// reached the terminal's port during the delay and goes to the server when
// it starts, so the client never waits for a retry.
TEST_F(KermitHandover, AClientStartedDuringTheLoadingDelayIsAnsweredWithoutARetry) {
  constexpr double kLoadingDelayMs = 3 * 30000 * 60 / 1000.0;
  StartScript("key 2\nkey 1\nkey 0\nkey #27\n");
  // The export is made when the download is chosen, 0.1 s before the
  // hand-over is (the port has long been open then).
  ASSERT_GE(test::kermit::MillisecondsUntil([&] { return d_.Exists("t/LETTURE1.TXT"); }, 30000), 0)
      << d_.Read("velmo.err");
  StartClient(client_, pair_->B(), pc_,
              "log packets " + d_.File("packets.log") + ", cd " + d_.File("pc") +
                  ", get LETTURE1.TXT, finish, exit \\v(status)");
  const double ms = test::kermit::MillisecondsUntil(
      [&] { return d_.Read("pc/LETTURE1.TXT") == "A;1\r\nB;2\r\n"; }, 30000);
  std::cout << "[ figure ] a client started at once has its file after " << ms
            << " ms (loading delay " << kLoadingDelayMs << " ms)\n";
  ASSERT_GE(ms, 0) << d_.Read("velmo.err") << d_.Read("packets.log");
  // No retry: the first packet, sent while the mode was still loading, was
  // answered (a retry costs the client's timeout, several seconds). The
  // time itself is a figure, not a check: it runs on the wall clock.
  EXPECT_EQ(d_.Read("packets.log").find("<timeout>"), std::string::npos)
      << "the client had to retry:\n" << d_.Read("packets.log");
  EXPECT_EQ(client_.Wait(30000), 0);
  EXPECT_EQ(velmo_.Wait(30000), 0) << d_.Read("velmo.err");
  EXPECT_NE(d_.Read("velmo.err").find("ended after the client's FINISH; sent LETTURE1.TXT"),
            std::string::npos)
      << d_.Read("velmo.err");
}

// The hand-over serves the directory velmo took at its start, through the
// descriptor it holds: a directory put at the --dir path afterwards (the old
// one moved away and a new one made, or a symbolic link to another place) is
// never read. velmo takes the directory, then waits for its script on a
// FIFO; the path is replaced meanwhile.
class KermitReplacedDirectory : public KermitHandover, public ::testing::WithParamInterface<bool> {};

TEST_P(KermitReplacedDirectory, TheCopyIsOfTheDirectoryVelmoTook) {
  const bool byLink = GetParam();
  ASSERT_EQ(::mkfifo(d_.File("s.fifo").c_str(), 0600), 0);
  velmo_.Start({"env", "TMPDIR=" + d_.File("tmp"), VELMO_BINARY, "--dir", d_.File("t"), "--script",
                d_.File("s.fifo"), "--serial", pair_->A()},
               d_.File("velmo.out"), d_.File("velmo.err"));
  ASSERT_GE(test::kermit::MillisecondsUntil([&] { return test::kermit::HoldsAFlock(velmo_.pid); }, 30000), 0)
      << "velmo never took the directory\n" << d_.Read("velmo.err");
  ASSERT_EQ(::rename(d_.File("t").c_str(), d_.File("t.old").c_str()), 0);
  const std::string elsewhere = d_.File(byLink ? "elsewhere" : "t");
  std::filesystem::create_directory(elsewhere);
  test::WriteFile(elsewhere + "/SECRET.TXT", "not the terminal's\r\n");
  if (byLink) {
    ASSERT_EQ(::symlink(elsewhere.c_str(), d_.File("t").c_str()), 0);
  }
  test::WriteFile(d_.File("s.fifo"), "key 4\ntype 4711\nkey ENT\nkey 4\n");

  ASSERT_GT(AwaitServer(), 0);
  StartClient(client_, pair_->B(), pc_,
              "cd " + d_.File("pc") + ", get LETTURE.TXT, echo get1=\\v(status), get SECRET.TXT, "
              "echo get2=\\v(status), finish, exit 0");
  EXPECT_EQ(client_.Wait(60000), 0) << pc_.Read("err");
  EXPECT_EQ(velmo_.Wait(30000), 0) << d_.Read("velmo.err");
  EXPECT_EQ(d_.Read("pc/LETTURE.TXT"), kReadings) << pc_.Read("out") << d_.Read("velmo.err");
  EXPECT_FALSE(d_.Exists("pc/SECRET.TXT")) << d_.Read("velmo.err");
  EXPECT_EQ(d_.Read("velmo.err").find("SECRET"), std::string::npos) << d_.Read("velmo.err");
  EXPECT_TRUE(Entries(d_.File("tmp")).empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, KermitReplacedDirectory, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "ALinkToAnotherPlace" : "ANewDirectory");
                         });

// Little room for the private copy ($TMPDIR a 64 KiB file system): a large
// stray file of the terminal directory that does not fit is left out with a
// note, and the terminal's own file, which fits, is served.
TEST_F(KermitHandover, AFileThatDoesNotFitTheCopyIsLeftOutAndTheRestServed) {
  test::SmallDisk tmp(64);
  if (!tmp.Mounted()) GTEST_SKIP() << "a small tmpfs needs root";
  d_.Write("t/STRAY.BIN", std::string(200 * 1024, 's'));
  d_.Write("s.script", "key 4\ntype 4711\nkey ENT\nkey 4\n");
  velmo_.Start({"env", "TMPDIR=" + tmp.Dir(), VELMO_BINARY, "--dir", d_.File("t"), "--script", d_.File("s.script"),
                "--serial", pair_->A()},
               d_.File("velmo.out"), d_.File("velmo.err"));
  test::kermit::MillisecondsUntil([&] { return ServerOf(velmo_.pid) > 0 || !Running(velmo_.pid); }, 30000);
  ASSERT_GT(ServerOf(velmo_.pid), 0) << "the server never started\n" << d_.Read("velmo.err");
  StartClient(client_, pair_->B(), pc_, "cd " + d_.File("pc") + ", get LETTURE.TXT, finish, exit 0");
  EXPECT_EQ(client_.Wait(60000), 0) << pc_.Read("err");
  EXPECT_EQ(velmo_.Wait(30000), 0) << d_.Read("velmo.err");
  EXPECT_EQ(d_.Read("pc/LETTURE.TXT"), kReadings) << d_.Read("velmo.err");
  EXPECT_NE(d_.Read("velmo.err").find("sent LETTURE.TXT"), std::string::npos) << d_.Read("velmo.err");
  EXPECT_NE(d_.Read("velmo.err").find("STRAY.BIN (no room for it in the private copy's file system"), std::string::npos)
      << d_.Read("velmo.err");
  EXPECT_TRUE(Entries(tmp.Dir()).empty()) << "the copy is removed";
}

// SIGKILL cannot be caught: the server dies with velmo, its copy stays
// until the next start of velmo removes it. No copy of a file of the
// terminal is left outside --dir.
// The copy a killed run left is removed by the next hand-over, before it
// makes its own; a start that never hands the line over does not look for
// it (that would read the whole temporary directory at every start).
TEST_F(KermitHandover, AKilledRunsCopyIsRemovedByTheNextHandOver) {
  StartVelmo("");
  pid_t server = AwaitServer();
  ASSERT_GT(server, 0);
  const std::string left = *Entries(d_.File("tmp")).begin();
  EXPECT_EQ(Entries(d_.File("tmp/" + left)), (std::set<std::string>{"LETTURE.TXT"})) << "never the password";
  ::kill(velmo_.pid, SIGKILL);
  velmo_.Wait(30000);
  for (int i = 0; i < 500 && Running(server); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Running(server)) << "the server dies with velmo";

  d_.Write("end.script", "key #27\n");
  test::Child next;
  next.Start({"env", "TMPDIR=" + d_.File("tmp"), VELMO_BINARY, "--dir", d_.File("t"), "--script",
               d_.File("end.script")},
              d_.File("next.out"), d_.File("next.err"));
  EXPECT_EQ(next.Wait(30000), 0) << d_.Read("next.err");
  EXPECT_EQ(Entries(d_.File("tmp")), (std::set<std::string>{left})) << "no hand-over, no sweep";

  StartVelmo("");
  server = AwaitServer();  // the one copy there is the new run's
  ASSERT_GT(server, 0);
  EXPECT_EQ(Entries(d_.File("tmp")).count(left), 0u);
  ::kill(velmo_.pid, SIGTERM);
  EXPECT_EQ(velmo_.Wait(30000), 128 + SIGTERM) << d_.Read("velmo.err");
  EXPECT_TRUE(Entries(d_.File("tmp")).empty());
}

}  // namespace
