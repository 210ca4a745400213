// The session recorder. Every scenario script plays the operator of a run
// that is recorded; the recording, replayed headless on a copy of the same
// starting directory, must give the same interrupt trace (every firmware
// call at the same virtual microsecond), the same files, the same bytes sent,
// the same exit status and the same last screen. The recorder thereby meets
// every screen and every timed phase of the program: scanner-wait timeouts,
// paced sends with keys in them, delays, the clock screen, the battery test.
// The live parts (a person, the wall clock, a real line) are in
// ui_tmux_test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/process_support.h"
#include "tests/unit/scenario_list.h"
#include "tests/unit/session_support.h"
#include "host/run.h"
#include "host/script_driver.h"
#include "host/recorder.h"
#include "host/script.h"
#include "platform/console.h"
#include "platform/dosfile.h"
#include "terminal/funzioni.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = Read(e.path());
  return out;
}

struct Outcome {
  int status = 0;
  std::string trace, sent;
  std::vector<std::string> screen;  // the display at the end
};

// The PC's clock as a function of the terminal's virtual time.
using PcClock = std::function<int64_t(uint64_t)>;

// `script` plays the operator of a run in `dir`, recorded to `recording`.
Outcome Recorded(const std::string& dir, const std::string& script, const std::string& recording,
                 const PcClock& pc, std::function<int()> program = {}) {
  Outcome o;
  host::Script events;
  std::vector<std::string> errors;
  std::string error;
  EXPECT_TRUE(host::ParseScript(script, "operator", &events, &errors)) << errors.front();
  vi630::Terminal t;
  t.clock.Start(false);
  host::ScriptDriver op(std::move(events), [](const std::string&) {});
  serial::NullLine line("script");
  t.port.line = &line;
  t.trace = [&](const std::string& l) { o.trace += l + "\n"; };
  t.port.onSent = [&](uint8_t b) { o.sent.push_back(static_cast<char>(b)); };
  t.note = [](const std::string&) {};
  dos::ImpostaDirectory(dir);

  host::Recorder recorder;
  recorder.localClock = [&] { return pc(t.clock.now); };
  EXPECT_TRUE(recorder.Open(recording, dos::DescrittoreDirectory(), false, "velmo --record " + recording, &error))
      << error;
  t.source = recorder.Start(t, op);
  std::string message;
  o.status = recorder.Finish(t, host::RunProgram(t, program, &message));
  for (int r = 1; r <= vi630::Display::kRows; ++r) o.screen.push_back(t.display.RowUtf8(r));
  return o;
}

Outcome Replayed(const std::string& dir, const std::string& recording,
                 std::function<int()> program = {}) {
  host::SessionOptions options;
  options.directory = dir;
  options.script = recording;
  host::SessionResult r = host::RunSession(options, std::move(program));
  EXPECT_NE(r.status, 2) << r.error;
  Outcome o;
  o.status = r.status;
  o.trace = r.trace;
  o.sent.assign(r.sent.begin(), r.sent.end());
  // The recording's last `screen` and the display at the end are the same.
  std::vector<std::string> dump;
  std::istringstream in(r.screens);
  std::string l;
  while (std::getline(in, l))
    if (l.size() >= 2 && l.front() == '|') dump.push_back(l.substr(1, l.size() - 2));
  EXPECT_GE(dump.size(), 8u) << "the recording ends with a screen";
  for (int i = 0; i < 8; ++i) {
    o.screen.push_back(r.rows[i]);
    if (dump.size() >= 8) {
      EXPECT_EQ(dump[dump.size() - 8 + i], r.rows[i]);
    }
  }
  return o;
}

// How the PC's clock runs beside the terminal's virtual time.
enum class Pc { Steady, Drifting };

class RecordedScenario : public ::testing::TestWithParam<std::tuple<std::string, Pc>> {};

TEST_P(RecordedScenario, ReplaysAsItRan) {
  const auto& [name, pc] = GetParam();
  const std::string base = std::string(VELMO_SOURCE_DIR "/tests/scenarios/") + name;
  // The scenario's own clock line is where the PC's clock stands at the start.
  std::string script;
  int64_t start = 1'798'018'200;  // 2026-12-23 09:30:00
  {
    std::istringstream in(Read(base + ".script"));
    std::string l;
    while (std::getline(in, l)) {
      host::Script e;
      std::vector<std::string> errors;
      if (l.rfind("clock ", 0) == 0 && host::ParseScript(l, name, &e, &errors)) {
        start = e.events.at(0).seconds;
      } else {
        script += l + "\n";
      }
    }
  }
  // A drifting PC clock runs 7 % fast and jumps 3 s at 20 s, as after a
  // Kermit hand-over: the recording sets the terminal's date again.
  PcClock clock = [start, pc = pc](uint64_t us) {
    int64_t t = static_cast<int64_t>(us);
    if (pc == Pc::Drifting) t += t * 7 / 100 + (us > 20'000'000 ? 3'000'000 : 0);
    return start * 1'000'000 + t;
  };

  test::ScratchDir live, replay, scratch;
  if (fs::exists(base + ".in")) {
    fs::copy(base + ".in", live.Path(), fs::copy_options::recursive);
    fs::copy(base + ".in", replay.Path(), fs::copy_options::recursive);
  }
  const std::string recording = scratch.File("recording");
  const Outcome a = Recorded(live.Path(), script, recording, clock);
  const std::string text = Read(recording);
  SCOPED_TRACE("recording:\n" + text);
  const Outcome b = Replayed(replay.Path(), text);

  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.trace, a.trace);
  EXPECT_EQ(b.sent, a.sent);
  EXPECT_EQ(b.screen, a.screen);
  EXPECT_EQ(Files(replay.Path()), Files(live.Path()));
  struct stat st{};
  ASSERT_EQ(::stat(recording.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RecordedScenario,
                         ::testing::Combine(::testing::ValuesIn(ScenarioNames()),
                                            ::testing::Values(Pc::Steady, Pc::Drifting)),
                         [](const auto& test) {
                           return std::get<0>(test.param) +
                                  (std::get<1>(test.param) == Pc::Steady ? "" : "_drifting_pc");
                         });

// No screen blocks for a key with the scanner on; a program that does shows
// the rule for a code that waits in the scanner meanwhile: it counts as done
// when the program blocks, and the next poll still delivers it.
TEST(Recorder, AScanWaitingWhileTheProgramBlocksForAKey) {
  auto program = [] {
    AttivaScanner(1);
    int result = 0;
    for (int i = 0; i < 3; ++i) {
      result = result * 1000 + getch();
      char code[128] = {};
      if (LeggiCodiceScanner(code).h.al == 0) result += static_cast<int>(std::strlen(code));
    }
    return result % 256;
  };
  test::ScratchDir live, replay, scratch;
  const std::string script = "key 1\nscan ABCD\nwait 2s\nkey 2\nscan XY\nscan Z\nkey 3\n";
  PcClock pc = [](uint64_t us) { return 1'700'000'000'000'000 + static_cast<int64_t>(us); };
  const Outcome a = Recorded(live.Path(), script, scratch.File("recording"), pc, program);
  const std::string text = Read(scratch.File("recording"));
  SCOPED_TRACE(text);
  const Outcome b = Replayed(replay.Path(), text, program);
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.trace, a.trace);
  EXPECT_NE(text.find("scan ABCD\n"), std::string::npos);
}

// The live terminal being recorded keeps the replay's timeline: time it
// cannot account for holds it instead of moving its clock on, and bytes from
// the line join the receive buffer at receive polls only, where a replay
// brings its serial lines in.
class Quiet final : public vi630::Source {
 public:
  void Update(vi630::Terminal&) override {}
  void Poll(vi630::Terminal&) override {}
  void WaitForKey(vi630::Terminal&) override {}
};

class Feed final : public vi630::Connection {
 public:
  std::string bytes;
  std::string Description() const override { return "feed"; }
  bool IsRealTime() const override { return true; }
  void Write(const uint8_t*, size_t) override {}
  size_t Read(uint8_t* d, size_t max) override {
    size_t n = std::min(max, bytes.size());
    std::memcpy(d, bytes.data(), n);
    bytes.erase(0, n);
    return n;
  }
};

TEST(ReplayableTerminal, HeldInsteadOfJumpingAndLineBytesAtReceivePolls) {
  for (bool replayable : {false, true}) {
    SCOPED_TRACE(replayable ? "replayable" : "live");
    vi630::Terminal t;
    Quiet quiet;
    Feed line;
    t.source = &quiet;
    t.port.line = &line;
    t.replayable = replayable;
    t.clock.Start(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the PC falls behind
    t.Advance(28);
    if (replayable) EXPECT_EQ(t.clock.now, 28u);
    else EXPECT_GE(t.clock.now, 20'000u);

    std::string joined;
    t.port.recordReceived = [&](const uint8_t* d, size_t n) { joined.append(reinterpret_cast<const char*>(d), n); };
    REGS in{}, out{};
    SREGS seg{};
    in.h.ah = 0x03;  // open
    t.Interrupt(0x33, in, out, seg);
    line.bytes = "ab";
    in.h.ah = 0x02;  // a send: the clock moves, the line is served
    in.h.al = 'x';
    t.Interrupt(0x33, in, out, seg);
    EXPECT_EQ(joined, replayable ? "" : "ab");
    EXPECT_EQ(t.port.receiveBuffer.size(), replayable ? 0u : 2u);
    in.h.ah = 0x01;  // the receive poll
    t.Interrupt(0x33, in, out, seg);
    EXPECT_EQ(out.h.ah, 0x00);
    EXPECT_EQ(out.h.al, 'a');
    EXPECT_EQ(joined, "ab");
    // Bytes that come while the port is closed are dropped either way.
    in.h.ah = 0x04;
    t.Interrupt(0x33, in, out, seg);
    line.bytes = "cd";
    in.h.ah = 0x01;
    t.Interrupt(0x33, in, out, seg);
    EXPECT_EQ(out.h.ah, 0x01);
    EXPECT_EQ(joined, "ab");
    EXPECT_EQ(t.port.dropped, 2u);
  }
}

// What the recorder writes, the script parser reads back as it was.
TEST(RecorderText, KeysTextsAndDurationsReadBackExactly) {
  for (int code = 0; code <= 255; ++code) {
    int back = -1;
    EXPECT_TRUE(host::ParseKey(host::KeyToken(code), &back)) << code;
    EXPECT_EQ(back, code) << host::KeyToken(code);
  }
  std::mt19937 random(17);
  std::vector<std::string> texts = {" a", "a ", " ", "\\", "\\x41", "a  b", "\r\n", "#1"};
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  texts.push_back(all);
  for (int i = 0; i < 200; ++i) {
    std::string s(1 + random() % 40, ' ');
    for (char& c : s) c = static_cast<char>(1 + random() % 255);
    texts.push_back(s);
  }
  for (const std::string& s : texts) {
    for (bool serial : {false, true}) {
      host::Script e;
      std::vector<std::string> errors;
      const std::string line = (serial ? "serial " : "scan ") + host::EscapeText(s, serial);
      ASSERT_TRUE(host::ParseScript(line, "t", &e, &errors)) << line << ": " << errors.front();
      ASSERT_EQ(e.events.size(), 1u);
      EXPECT_EQ(e.Text(e.events[0]), s) << line;
    }
  }
  std::vector<uint64_t> durations = {1, 28, 56, 999, 1000, 1001, 999'999, 1'000'000, 1'000'056,
                                     180'320'056, 86'400'000'000ull, 3'599'999'999ull};
  for (int i = 0; i < 2000; ++i) durations.push_back(random() % 4'000'000'000ull + random() % 1000);
  for (uint64_t us : durations) {
    uint64_t back = 0;
    EXPECT_TRUE(host::ParseDuration(host::DurationText(us), &back)) << host::DurationText(us);
    EXPECT_EQ(back, us) << host::DurationText(us);
  }
  char a0[] = "velmo", a1[] = "--dir", a2[] = "/tmp/a b", a3[] = "it's", a4[] = "--mute";
  char* argv[] = {a0, a1, a2, a3, a4};
  EXPECT_EQ(host::CommandLineText(5, argv), "velmo --dir '/tmp/a b' 'it'\\''s' --mute");
}

// A descriptor of a directory, closed when it goes.
struct DirectoryFd {
  explicit DirectoryFd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DirectoryFd() { ::close(fd); }
  int fd;
};

// The recording holds the Tools password as typed: it is private, a new
// file, never written through a link, into something that is not a plain
// file, or into a file that is already there.
TEST(RecorderFile, ANewPrivateFileNeverThroughALink) {
  test::ScratchDir d, elsewhere;
  const DirectoryFd root(elsewhere.Path());  // the terminal directory, elsewhere
  std::string error;
  {
    host::Recorder r;
    ASSERT_TRUE(r.Open(d.File("new"), root.fd, false, "velmo --record new", &error)) << error;
  }
  struct stat st{};
  ASSERT_EQ(::stat(d.File("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(d.File("new")).rfind("# velmo session recording, ", 0), 0u);
  EXPECT_NE(Read(d.File("new")).find("velmo --record new\n"), std::string::npos);

  // An old recording is left as it is, unless it is to be replaced: then a
  // new private file takes its name, and the old one is never written into.
  d.Write("old", std::string(5000, 'x'));
  ::chmod(d.File("old").c_str(), 0644);
  struct stat before{};
  ASSERT_EQ(::stat(d.File("old").c_str(), &before), 0);
  {
    host::Recorder r;
    EXPECT_FALSE(r.Open(d.File("old"), root.fd, false, "velmo", &error));
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
  }
  EXPECT_EQ(Read(d.File("old")), std::string(5000, 'x'));
  const int oldFile = ::open(d.File("old").c_str(), O_RDONLY);
  {
    host::Recorder r;
    ASSERT_TRUE(r.Open(d.File("old"), root.fd, true, "velmo", &error)) << error;
  }
  ASSERT_EQ(::stat(d.File("old").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before.st_ino) << "a new file";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(d.File("old")).find('x'), std::string::npos);
  char first = 0;
  EXPECT_EQ(::pread(oldFile, &first, 1, 0), 1);
  EXPECT_EQ(first, 'x') << "the old file was not written into";
  ::close(oldFile);
  EXPECT_EQ(Files(d.Path()).size(), 2u) << "no scratch file is left";

  // A link is refused and its target left alone; so are a directory, a
  // named pipe and a file with another hard link, replaced or not.
  d.Write("target", "keep");
  d.Write("linked", "keep too");
  ASSERT_EQ(::symlink(d.File("target").c_str(), d.File("link").c_str()), 0);
  ASSERT_EQ(::symlink(d.File("absent").c_str(), d.File("dangling").c_str()), 0);
  ASSERT_EQ(::link(d.File("linked").c_str(), d.File("hardlink").c_str()), 0);
  ASSERT_EQ(::mkdir(d.File("dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(d.File("fifo").c_str(), 0600), 0);
  for (bool replace : {false, true})
    for (const char* name : {"link", "dangling", "dir", "fifo", "hardlink"}) {
      host::Recorder r;
      EXPECT_FALSE(r.Open(d.File(name), root.fd, replace, "velmo", &error)) << name;
      EXPECT_FALSE(error.empty()) << name;
    }
  EXPECT_EQ(Read(d.File("target")), "keep");
  EXPECT_EQ(Read(d.File("linked")), "keep too");
  EXPECT_FALSE(fs::exists(d.File("absent")));

  // Nor among the terminal's files or below them, however the path is
  // spelt: the directories are told by device and inode.
  const DirectoryFd terminal(d.Path());
  ASSERT_EQ(::symlink(d.Path().c_str(), (d.Path() + "-link").c_str()), 0);
  for (const std::string& path : {d.File("rec"), d.Path() + "/./rec", d.File("dir/../rec"), d.File("dir/rec"),
                                  d.Path() + "-link/rec"}) {
    host::Recorder r;
    EXPECT_FALSE(r.Open(path, terminal.fd, true, "velmo", &error)) << path;
    EXPECT_NE(error.find("terminal directory"), std::string::npos) << error;
  }
  ::unlink((d.Path() + "-link").c_str());
  EXPECT_FALSE(fs::exists(d.File("rec")));
  EXPECT_FALSE(fs::exists(d.File("dir/rec")));
}

// A recording that cannot be written in full (the disk fills up) is
// reported, and a clean end becomes exit status 1; the session goes on.
TEST(RecorderFile, AFailedWriteIsReported) {
  test::ScratchDir live, scratch;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 700;  // the header and a few events
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string script = "key 1\n";
  for (int i = 0; i < 40; ++i) script += "scan " + std::to_string(100 + i) + "\n";
  script += "key ESC\nkey #27\n";
  const Outcome a = Recorded(live.Path(), script, scratch.File("recording"),
                             [](uint64_t us) { return 1'700'000'000'000'000 + int64_t(us); });
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(a.status, 1);
  const std::string text = Read(scratch.File("recording"));
  EXPECT_LE(text.size(), 700u);
  EXPECT_EQ(text.find("# the session ended"), std::string::npos);
  EXPECT_EQ(Files(live.Path()).at("LETTURE.TXT").size(), 40u * 8) << "the session went on";
}

// velmo on a terminal of its own (a pty) with `args`, ended with SIGTERM if
// it runs on to draw its window; its exit status and standard error.
test::Outcome OnATerminal(const std::vector<std::string>& args) {
  test::Outcome o;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return o;
  const std::string slave = ::ptsname(master);
  test::ScratchDir tmp("velmo-pty");
  const pid_t pid = test::Launch(args, slave, slave, tmp / "err");
  // The window's first bytes come after the recording was opened: velmo is
  // ended there, or it ends by itself before.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool drawn = false;
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) != pid) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[4096];
      drawn = ::read(master, buf, sizeof buf) > 0 || drawn;
    }
    if (drawn || std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &st, 0);
      break;
    }
  }
  ::close(master);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  o.err = test::ReadFile(tmp / "err");
  return o;
}

// `--record` never empties a file: one that is another name of the
// readings (a hard link) is refused with or without --force, and a path that
// reaches the terminal directory by a bind mount is refused as inside it.
TEST(RecorderCommand, NeverEmptiesTheReadingsThroughAnotherName) {
  test::ScratchDir d;
  const std::string readings = "[8001234567890]12\r\n";
  fs::create_directory(d.File("t"));
  d.Write("t/LETTURE.TXT", readings);
  ASSERT_EQ(::link(d.File("t/LETTURE.TXT").c_str(), d.File("session.txt").c_str()), 0);
  for (bool force : {false, true}) {
    std::vector<std::string> args = {VELMO_BINARY, "--dir", d.File("t"), "--record", d.File("session.txt")};
    if (force) args.push_back("--force");
    const test::Outcome o = OnATerminal(args);
    EXPECT_EQ(o.status, 2) << force << o.err;
    EXPECT_NE(o.err.find("has 1 other hard link"), std::string::npos) << o.err;
    EXPECT_EQ(d.Read("t/LETTURE.TXT"), readings) << force;
  }

  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  fs::create_directory(d.File("b"));
  // The type is ignored for a bind mount; named, so that valgrind sees no null pointer.
  ASSERT_EQ(::mount(d.File("t").c_str(), d.File("b").c_str(), "none", MS_BIND, nullptr), 0);
  const test::Outcome o = OnATerminal({VELMO_BINARY, "--dir", d.File("t"), "--record", d.File("b/SESSION.TXT")});
  ::umount2(d.File("b").c_str(), MNT_DETACH);
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find("terminal directory"), std::string::npos) << o.err;
  EXPECT_FALSE(d.Exists("t/SESSION.TXT"));
  EXPECT_EQ(d.Read("t/LETTURE.TXT"), readings);
}

TEST(RecorderCommand, RecordIsForTheInteractiveTerminalOnly) {
  test::ScratchDir d;
  const std::string command = std::string(VELMO_BINARY) + " --dir " + d.Path() +
                              " --script /dev/null --record " + d.File("rec") +
                              " >/dev/null 2>" + d.File("err");
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(d.Read("err").find("--record"), std::string::npos);
  EXPECT_FALSE(d.Exists("rec"));
}

}  // namespace
