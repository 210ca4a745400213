// The interactive terminal end to end: `velmo` runs in a tmux pane, keys are
// typed with send-keys and scans written to its named pipe, and every step
// waits (polling capture-pane) until the display's cells show the expected
// rows. The expected rows come from a headless run of the same keys, so a
// change to a screen's text needs no change here: this test checks that the
// window shows what the terminal shows. A display that settles on other rows
// fails the step at once, with both screens side by side. Skipped when tmux
// is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "tests/unit/session_support.h"
#include "tests/unit/kermit_support.h"
#include "tests/unit/lines_support.h"
#include "tests/unit/reliability_support.h"

namespace {

using Rows = std::vector<std::string>;
constexpr auto kWait = std::chrono::seconds(30);
// A display that has not changed for this long is taken as settled.
constexpr auto kSettle = std::chrono::seconds(3);

std::string Run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t u = n ? c & (0x3F >> n) : c;
    for (int k = 1; k <= n && i + k < s.size(); ++k) u = (u << 6) | (s[i + k] & 0x3F);
    out.push_back(u);
    i += n + 1;
  }
  return out;
}

std::string Encode(const std::u32string& s) {
  std::string out;
  for (char32_t u : s) cp437::AggiungiCarattereUtf8(out, u);
  return out;
}

// The eight rows of display cells inside the bezel of a captured pane
// (empty when no display is drawn).
Rows Cells(const std::string& pane) {
  std::vector<std::u32string> lines;
  std::istringstream in(pane);
  std::string l;
  while (std::getline(in, l)) lines.push_back(Decode(l));
  const std::u32string border = U"┌────────────────────┐";
  for (size_t i = 0; i + 8 < lines.size(); ++i) {
    size_t x = lines[i].find(border);
    if (x == std::u32string::npos) continue;
    Rows cells;
    for (size_t r = 1; r <= 8; ++r) {
      std::u32string line = lines[i + r];
      line.resize(std::max(line.size(), x + 21), U' ');
      cells.push_back(Encode(line.substr(x + 1, 20)));
    }
    return cells;
  }
  return {};
}

// The pane column and row of the display's first cell.
std::pair<int, int> Origin(const std::string& pane) {
  std::istringstream in(pane);
  std::string l;
  for (int y = 0; std::getline(in, l); ++y) {
    size_t x = Decode(l).find(U'┌');
    if (x != std::u32string::npos) return {static_cast<int>(x) + 1, y + 1};
  }
  return {-1, -1};
}

// The display shown beside the one expected, the rows that differ marked.
std::string SideBySide(const Rows& seen, const Rows& waits) {
  std::string s = "  shown                    expected\n";
  for (size_t i = 0; i < std::max(seen.size(), waits.size()); ++i) {
    std::string v = i < seen.size() ? seen[i] : std::string(20, ' ');
    std::string a = i < waits.size() ? waits[i] : std::string(20, ' ');
    s += "  |" + v + "|   |" + a + "|" + (v == a ? "" : "  <- row " + std::to_string(i + 1)) + "\n";
  }
  return s;
}

// The display rows a headless run of `script` ends with, in an empty
// terminal directory: what the interactive window must show after the same
// keys and scans.
Rows Headless(const std::string& script) {
  test::ScratchDir d;
  auto r = test::RunOnTerminal(d, script);
  return Rows(r.rows.begin(), r.rows.end());
}

class Panel {
 public:
  Panel() {
    socket_ = "velmo-ui-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
  }
  ~Panel() { Tmux("kill-server"); }

  std::string Tmux(const std::string& args) {
    return Run("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
  }

  // Starts `command` under sh in a detached pane of the given size.
  void Start(const std::string& command, int columns = 80, int lines = 26) {
    Tmux("new-session -d -s s -x " + std::to_string(columns) + " -y " + std::to_string(lines) +
         " " + Quoted(command));
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t s " + keys); }
  void TypeText(const std::string& text) { Tmux("send-keys -t s -l " + Quoted(text)); }
  std::string Capture() { return Tmux("capture-pane -p -t s"); }
  std::string Cursor() { return Tmux("display -p -t s '#{cursor_flag} #{cursor_x},#{cursor_y}'"); }

  // Waits until the display shows `waits`. Fails at once, with both
  // screens, when the display settles on other rows (or shows none), and
  // after kWait when it never settles.
  bool WaitForCells(const Rows& waits) {
    const auto start = std::chrono::steady_clock::now();
    auto changed = start;
    std::string last;
    Rows seen;
    while (std::chrono::steady_clock::now() < start + kWait) {
      last = Capture();
      Rows shown = Cells(last);
      if (shown == waits) return true;
      auto now = std::chrono::steady_clock::now();
      if (shown != seen) {
        seen = shown;
        changed = now;
      } else if (now - changed >= kSettle) {
        ADD_FAILURE() << "the display settled on other rows than expected:\n"
                      << SideBySide(seen, waits) << "the pane:\n" << last;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the display never settled on the expected rows:\n"
                  << SideBySide(seen, waits) << "the pane:\n" << last;
    return false;
  }
  bool WaitForScreenText(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + kWait;
    std::string last;
    while (std::chrono::steady_clock::now() < end) {
      last = Capture();
      if (last.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the pane never showed '" << text << "'; last capture:\n" << last;
    return false;
  }

 private:
  std::string socket_;
  static inline int counter_ = 0;
};

bool TmuxPresent() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Waits for a file the pane's shell writes when velmo has ended.
std::string WaitForFile(const std::string& name) {
  auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream f(name);
    std::string s;
    if (f && std::getline(f, s) && !s.empty()) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "(no file " + name + ")";
}

std::string ReadText(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void Scan(const std::string& fifo, const std::string& line) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << fifo;
  std::string s = line + "\n";
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  ::close(fd);
}

// The pane's command: the terminal's settings before and after velmo, and
// velmo's exit status.
std::string Command(const test::ScratchDir& d, const std::string& options) {
  return "stty -a > " + d.File("stty.before") + "; env LANG=C.UTF-8 " VELMO_BINARY " --dir " +
         d.Path() + " --serial none --mute " + options + " 2> " + d.File("stderr") +
         "; echo $? > " + d.File("status") + "; stty -a > " + d.File("stty.after");
}

const Rows& Menu() {
  static const Rows menu = Headless("");
  return menu;
}

TEST(InteractiveTerminal, MenuAcquisitionWithScansAndTheEndKey) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  test::ScratchDir d;
  const std::string fifo = d.File("scans");
  Panel p;
  p.Start(Command(d, "--scan-fifo " + fifo));

  // The main menu, accented letter included; the legend and the status line.
  ASSERT_TRUE(p.WaitForCells(Menu()));
  std::string pane = p.Capture();
  EXPECT_NE(pane.find("F10/^X=27"), std::string::npos) << pane;
  EXPECT_NE(pane.find("Keys: 1 acquisition"), std::string::npos) << pane;
  EXPECT_NE(pane.find("Scanner off"), std::string::npos) << pane;
  EXPECT_NE(pane.find("Serial  none  57600 8N1"), std::string::npos) << pane;
  EXPECT_EQ(p.Cursor().substr(0, 1), "0") << "the menu hides the cursor";

  // A scan while the scanner is off is refused where the user sees it.
  Scan(fifo, "999");
  ASSERT_TRUE(p.WaitForScreenText("scanner is off: scan 999 refused"));

  // Acquisition: a scan through the pipe, a typed quantity.
  p.Keys("1");
  ASSERT_TRUE(p.WaitForCells(Headless("key 1\n")));
  ASSERT_TRUE(p.WaitForScreenText("Scanner ON"));
  // The keys of the acquisition, under the display.
  ASSERT_TRUE(p.WaitForScreenText("Keys: F1 delete  F2 manual code  F3 modify  F4 search"));
  Scan(fifo, "123");
  ASSERT_TRUE(p.WaitForCells(Headless("key 1\nscan 123\n")));
  p.TypeText("5");
  p.Keys("Enter");
  ASSERT_TRUE(p.WaitForCells(Headless("key 1\nscan 123\ntype 5\nkey ENT\n")));

  // The scan prompt, with another symbology: box characters and accented
  // letters reach the display as the terminal's own glyphs.
  p.Keys("F9");
  ASSERT_TRUE(p.WaitForScreenText("Scan [EAN-13]: "));
  p.TypeText("╔═╗è");
  p.Keys("Tab");
  ASSERT_TRUE(p.WaitForScreenText("Scan [EAN-8]: ╔═╗è"));
  p.Keys("Enter");
  ASSERT_TRUE(p.WaitForCells(Headless("key 1\nscan 123\ntype 5\nkey ENT\nscan ╔═╗è\n")));
  ASSERT_TRUE(p.WaitForScreenText("scan ╔═╗è (EAN-8)"));
  // The cursor stands in the quantity field: column 11 of row 5.
  auto [x, y] = Origin(p.Capture());
  EXPECT_EQ(p.Cursor(), "1 " + std::to_string(x + 10) + "," + std::to_string(y + 4) + "\n");

  p.Keys("Escape");
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("F10");
  EXPECT_EQ(WaitForFile(d.File("status")), "0");
  EXPECT_EQ(WaitForFile(d.File("stty.after")).empty(), false);
  EXPECT_EQ(ReadText(d.File("stty.before")), ReadText(d.File("stty.after")))
      << "the terminal's settings are restored";
  EXPECT_EQ(ReadText(d.File("LETTURE.TXT")), "[123]5\r\n[\xC9\xCD\xBB\x8A]1\r\n");
  EXPECT_FALSE(std::ifstream(fifo).good()) << "the pipe velmo created is removed";
}

TEST(InteractiveTerminal, InterruptAndTerminationRestoreTheTerminal) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  struct Case {
    const char* name;
    int signalNo;  // sent from outside; 0: Ctrl-C typed
    const char* state;  // empty: any failure
    const char* message;
  } cases[] = {
      {"Ctrl-C", 0, "130", "velmo: interrupted"},
      {"SIGTERM", SIGTERM, "143", "velmo: interrupted"},
      // A crash: whoever reports it (the default action or a sanitizer)
      // decides the status.
      {"SIGSEGV", SIGSEGV, "", "velmo: the program crashed"},
  };
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.name);
    test::ScratchDir d;
    Panel p;
    p.Start(Command(d, ""));
    ASSERT_TRUE(p.WaitForCells(Menu()));
    if (kase.signalNo) {
      std::string shell = p.Tmux("display -p -t s '#{pane_pid}'");
      std::string children = ReadText("/proc/" + std::to_string(std::atoi(shell.c_str())) + "/task/" +
                                std::to_string(std::atoi(shell.c_str())) + "/children");
      ASSERT_GT(std::atoi(children.c_str()), 0) << "velmo's process";
      ::kill(std::atoi(children.c_str()), kase.signalNo);
    } else {
      p.Keys("C-c");
    }
    std::string state = WaitForFile(d.File("status"));
    if (*kase.state) EXPECT_EQ(state, kase.state);
    else EXPECT_NE(state, "0");
    WaitForFile(d.File("stty.after"));
    EXPECT_EQ(ReadText(d.File("stty.before")), ReadText(d.File("stty.after")));
    EXPECT_NE(ReadText(d.File("stderr")).find(kase.message), std::string::npos)
        << ReadText(d.File("stderr"));
  }
}

TEST(InteractiveTerminal, ATooSmallWindowSaysSoUntilItIsBigEnough) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  test::ScratchDir d;
  Panel p;
  p.Start(Command(d, ""));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Tmux("resize-window -t s -x 50 -y 15");
  ASSERT_TRUE(p.WaitForScreenText("The terminal window is too small."));
  EXPECT_TRUE(Cells(p.Capture()).empty());
  p.Tmux("resize-window -t s -x 90 -y 30");
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("C-x");
  EXPECT_EQ(WaitForFile(d.File("status")), "0");
}

TEST(InteractiveTerminal, ToolsScreensWithBoxCharactersAndAChosenSymbology) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  test::ScratchDir d;
  Panel p;
  p.Start(Command(d, "--default-password 1234"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("4");
  p.TypeText("1234");
  ASSERT_TRUE(p.WaitForCells(Headless("key 4\ntype 1234\n")));
  auto [x, y] = Origin(p.Capture());
  EXPECT_EQ(p.Cursor(), "1 " + std::to_string(x + 4) + "," + std::to_string(y + 5) + "\n");
  p.Keys("Enter");
  const std::string tools = "key 4\ntype 1234\nkey ENT\n";
  ASSERT_TRUE(p.WaitForCells(Headless(tools)));
  p.Keys("1");
  ASSERT_TRUE(p.WaitForCells(Headless(tools + "key 1\n")));
  // A code typed at the scan prompt as EAN-8: the analysis screen names it.
  p.Keys("C-s");
  p.TypeText("8001234567890");
  p.Keys("Tab");
  p.Keys("Enter");
  ASSERT_TRUE(p.WaitForCells(Headless(tools + "key 1\nscanner 14 00 00\nscan 8001234567890\n")));
  p.Keys("Escape");
  ASSERT_TRUE(p.WaitForCells(Headless(tools)));
  p.Keys("Escape");
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("C-x");
  EXPECT_EQ(WaitForFile(d.File("status")), "0");
}

// Whether a capture with escape sequences (capture-pane -e) sets any colour.
bool HasColours(const std::string& pane) {
  for (size_t i = pane.find("\x1b["); i != std::string::npos; i = pane.find("\x1b[", i + 1)) {
    size_t end = pane.find('m', i);
    if (end == std::string::npos) break;
    std::istringstream params(pane.substr(i + 2, end - i - 2));
    std::string p;
    while (std::getline(params, p, ';')) {
      int n = std::atoi(p.c_str());
      if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 107)) return true;
    }
  }
  return false;
}

TEST(InteractiveTerminal, NoColorTurnsColoursOff) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  for (bool without : {false, true}) {
    SCOPED_TRACE(without ? "NO_COLOR=1" : "colours");
    test::ScratchDir d;
    Panel p;
    p.Start(std::string("export TERM=screen-256color") + (without ? " NO_COLOR=1" : "") + "; " +
            Command(d, ""));
    ASSERT_TRUE(p.WaitForCells(Menu()));
    EXPECT_EQ(HasColours(p.Tmux("capture-pane -e -p -t s")), !without);
    p.Keys("C-x");
    EXPECT_EQ(WaitForFile(d.File("status")), "0");
  }
}

// The Kermit hand-over in the window, with a real C-Kermit client on a socat
// pty pair: the window keeps drawing (clock, the server's status line), and
// Esc, Ctrl-C, SIGTERM and SIGHUP each end it at once, leaving no child and
// no private copy behind.
TEST(InteractiveTerminal, TheKermitHandOverCanAlwaysBeLeft) {
  if (!TmuxPresent() || !test::ProgramPresent("kermit") || !test::ProgramPresent("socat"))
    GTEST_SKIP() << "tmux, C-Kermit (ckermit) or socat is not installed";
  struct Case {
    const char* name;
    const char* keys;  // typed in the window; empty: `signalNo` sent to velmo
    int signalNo;
    const char* state;
    const char* message;
  } cases[] = {
      {"Esc", "Escape", 0, "0", "was ended with ESC at the terminal"},
      {"Ctrl-C", "C-c", 0, "130", "velmo: interrupted"},
      {"SIGTERM", "", SIGTERM, "143", "velmo: interrupted"},
      {"SIGHUP", "", SIGHUP, "129", "velmo: the terminal was closed"},
  };
  for (const auto& kase : cases) {
    SCOPED_TRACE(kase.name);
    test::ScratchDir d;
    std::filesystem::create_directory(d.File("t"));
    std::filesystem::create_directory(d.File("tmp"));
    std::filesystem::create_directory(d.File("pc"));
    d.Write("t/LETTURE.TXT", "[A]1\r\n");
    d.Write("t/PASSWORD.TXT", "4711\r\n");
    test::SocatPair pair(d.Path());
    ASSERT_TRUE(pair.Ready());
    Panel p;
    p.Start("env LANG=C.UTF-8 TMPDIR=" + d.File("tmp") + " " VELMO_BINARY " --dir " + d.File("t") +
            " --serial " + pair.A() + " --mute 2> " + d.File("stderr") + "; echo $? > " +
            d.File("status"));
    ASSERT_TRUE(p.WaitForCells(Menu()));
    p.Keys("4");
    p.TypeText("4711");
    p.Keys("Enter");
    ASSERT_TRUE(p.WaitForScreenText("Menù TOOLS"));
    p.Keys("4");
    ASSERT_TRUE(p.WaitForScreenText("Kermit server: ready: start the PC's Kermit now"));
    std::string shell = p.Tmux("display -p -t s '#{pane_pid}'");
    pid_t velmo = test::kermit::ChildWith(std::atoi(shell.c_str()), "--serial");
    ASSERT_GT(velmo, 0);
    pid_t server = test::kermit::ServerOf(velmo);
    ASSERT_GT(server, 0);
    EXPECT_EQ(test::kermit::Entries(d.File("tmp")).size(), 1u);

    test::Child client;
    test::kermit::StartClient(client, pair.B(), "cd " + d.File("pc") + ", get LETTURE.TXT, pause 100", d.File("client.out"), d.File("client.err"));
    ASSERT_TRUE(p.WaitForScreenText(" s ago"));
    // The clock keeps running while the server runs.
    std::string clock1 = p.Capture();
    clock1 = clock1.substr(clock1.find("Clock"), 27);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::string clock2 = p.Capture();
    clock2 = clock2.substr(clock2.find("Clock"), 27);
    EXPECT_NE(clock1, clock2);
    EXPECT_EQ(ReadText(d.File("pc/LETTURE.TXT")), "[A]1\r\n");

    if (*kase.keys) p.Keys(kase.keys);
    else ::kill(velmo, kase.signalNo);
    // A bound that only catches a hang; the figure is for the report.
    double ms = test::kermit::MillisecondsUntil([&] {
      return !test::kermit::Running(server) && test::kermit::Entries(d.File("tmp")).empty();
    });
    std::cout << "[ figure ] " << kase.name << " in the window to the end of the server mode: "
              << ms << " ms\n";
    EXPECT_GE(ms, 0) << "the server mode did not end";
    EXPECT_EQ(WaitForFile(d.File("status")), kase.state);
    EXPECT_FALSE(test::kermit::Running(velmo)) << "velmo ended";
    EXPECT_NE(ReadText(d.File("stderr")).find(kase.message), std::string::npos) << ReadText(d.File("stderr"));
  }
}

// ---- recording a session and replaying it headless

// Waits until a row of the display holds `text`.
bool WaitForRow(Panel& p, const std::string& text) {
  auto end = std::chrono::steady_clock::now() + kWait;
  std::string last;
  while (std::chrono::steady_clock::now() < end) {
    last = p.Capture();
    for (const std::string& row : Cells(last))
      if (row.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no display row showed '" << text << "'; last capture:\n" << last;
  return false;
}

// The pid of the velmo the pane's shell started.
int VelmoPid(Panel& p) {
  int shell = std::atoi(p.Tmux("display -p -t s '#{pane_pid}'").c_str());
  return std::atoi(
      ReadText("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children").c_str());
}

std::string WaitForText(const std::string& file, const std::string& text) {
  auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    std::string s = ReadText(file);
    if (s.find(text) != std::string::npos) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// The last screen of a dump file, as 20-cell rows.
Rows LastDump(const std::string& screens) {
  Rows rows;
  std::istringstream in(screens);
  std::string l;
  while (std::getline(in, l))
    if (l.size() > 2 && l.front() == '|') rows.push_back(l.substr(1, l.size() - 2));
  if (rows.size() > 8) rows.erase(rows.begin(), rows.end() - 8);
  return rows;
}

std::string FilesOf(const std::string& dir) {
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    all += e.path().filename().string() + ":\n" + ReadText(e.path()) + "\n";
  return all;
}

// A PC program on the slave side of velmo's pty: it reads what velmo sends
// and can answer.
class PtyPeer {
 public:
  explicit PtyPeer(const std::string& path) { fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
  ~PtyPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() const { return fd_ >= 0; }
  const std::string& Received() {
    char buf[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) received_.append(buf, n);
    return received_;
  }
  void Send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

 private:
  int fd_ = -1;
  std::string received_;
};

// A whole session recorded (scans by the prompt and by the pipe, typed
// quantities, a deletion, a search, a raw download to a peer on the pty with
// the PC stalling in the middle of it, the serial terminal test with bytes
// from the peer, the Tools clock screen), ended with Ctrl-C, then replayed
// headless on a copy of the starting directory: the same files, the same
// bytes sent, the same interrupt trace and the same last screen.
TEST(InteractiveTerminal, ARecordedSessionReplaysHeadlessAsItRan) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  test::ScratchDir start, live, replay, out;
  start.Write("LETTURE.TXT", "[A]1\r\n[B]2\r\n");
  std::filesystem::copy(start.Path(), live.Path(), std::filesystem::copy_options::recursive);
  std::filesystem::copy(start.Path(), replay.Path(), std::filesystem::copy_options::recursive);
  Panel p;
  p.Start("env LANG=C.UTF-8 " VELMO_BINARY " --dir " + live.Path() + " --serial pty --serial-out " +
          out.File("live.bin") + " --trace " + out.File("live.trace") + " --scan-fifo " +
          out.File("scans") + " --record " + out.File("rec") +
          " --default-password 1234 --mute 2> " + out.File("stderr") + "; echo $? > " +
          out.File("status"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  std::string err = WaitForText(out.File("stderr"), "serial line: pty ");
  ASSERT_FALSE(err.empty());
  std::string pty = err.substr(err.find("serial line: pty ") + 17);
  pty = pty.substr(0, pty.find('\n'));
  PtyPeer peer(pty);
  ASSERT_TRUE(peer.Open()) << pty;
  const int pid = VelmoPid(p);
  ASSERT_GT(pid, 0);

  // Each step does one thing, then waits for a display row that shows it
  // was done.
  enum class Do { Key, Text, Scan, PeerSends, Stall, NextSecond };
  struct Step {
    Do what;
    std::string arg;   // tmux key, typed text, scanned code, bytes for the peer to send
    std::string then;  // a display row then holds this; empty: the main menu
  };
  const std::vector<Step> session = {
      // Acquisition: a scan through the pipe with a typed quantity, one at
      // the prompt with another, a deletion, a search.
      {Do::Key, "1", "002 Record"},
      {Do::Key, "Enter", "Record #:002 di 002"},
      {Do::Scan, "111", "Record #:003 di 003"},
      {Do::Text, "5", " Quantità:5_"},
      {Do::Key, "Enter", " Quantità:5 "},
      {Do::Key, "F9", "Record #:003 di 003"},
      {Do::Text, "222", "Record #:003 di 003"},
      {Do::Key, "Enter", "Record #:004 di 004"},
      {Do::Text, "12", " Quantità:12_"},
      {Do::Key, "Enter", " Quantità:12 "},
      {Do::Key, "Left", "Record #:003 di 004"},
      {Do::Key, "F1", "CANCELLAZIONE DATO ?"},
      {Do::Text, "1", "ELIMINATO!!!"},
      {Do::Key, "Enter", "di 003"},
      {Do::Key, "F4", "RICERCA"},
      {Do::Text, "A", "RICERCA"},
      {Do::Key, "Enter", "Record #:001 di 003"},
      {Do::Key, "Escape", ""},
      // A raw download to the peer; the PC stalls for a moment while it runs.
      {Do::Key, "2", "3) Softw. VAVuzirud"},
      {Do::Key, "2", "per iniziare"},
      {Do::Key, "Enter", "Invio in Corso"},
      {Do::Stall, "", "dati nel Terminale ?"},
      {Do::Text, "0", ""},
      // The serial terminal test: the peer answers, a key goes to it, the
      // peer ends the test.
      {Do::Key, "4", "Please Enter"},
      {Do::Text, "1234", "****"},
      {Do::Key, "Enter", "Menù TOOLS"},
      {Do::Key, "7", "DATI PC <--> VI630"},
      {Do::PeerSends, "ok\r", "Ricevuto:[k] [107]"},
      {Do::Text, "1", "Inviato:[1] [049]"},
      {Do::PeerSends, "\x1b", "FINE SERIALTEST!"},
      {Do::Text, "0", "Menù TOOLS"},
      // The clock screen: its seconds tick, the volume steps, a test tone.
      {Do::Key, "6", "Ora:"},
      {Do::NextSecond, "", "Ora:"},
      {Do::Text, "6", "Ora:"},
      {Do::Text, "5", "Ora:"},
      {Do::Key, "Escape", "Menù TOOLS"},
      {Do::Key, "Escape", ""},
      // Back in the acquisition, browsing; the session is interrupted there.
      {Do::Key, "1", "003 Record"},
      {Do::Key, "Enter", "Record #:003 di 003"},
      {Do::Key, "Left", "Record #:002 di 003"},
  };
  for (const Step& step : session) {
    SCOPED_TRACE(step.arg + " -> " + step.then);
    switch (step.what) {
      case Do::Key: p.Keys(step.arg); break;
      case Do::Text: p.TypeText(step.arg); break;
      case Do::Scan: Scan(out.File("scans"), step.arg); break;
      case Do::PeerSends: peer.Send(step.arg); break;
      case Do::Stall:
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGCONT);
        break;
      case Do::NextSecond: {
        const std::string first = Cells(p.Capture())[0];
        auto end = std::chrono::steady_clock::now() + kWait;
        while (Cells(p.Capture())[0] == first && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      }
    }
    if (step.then.empty()) ASSERT_TRUE(p.WaitForCells(Menu()));
    else ASSERT_TRUE(WaitForRow(p, step.then));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Rows last = Cells(p.Capture());
  const std::string sent = peer.Received();
  p.Keys("C-c");
  ASSERT_EQ(WaitForFile(out.File("status")), "130");

  struct stat st{};
  ASSERT_EQ(::stat(out.File("rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string recording = ReadText(out.File("rec"));
  SCOPED_TRACE("recording:\n" + recording);
  EXPECT_NE(recording.find("\nserial ok\\r\n"), std::string::npos);

  const std::string replayCommand =
      std::string(VELMO_BINARY) + " --dir " + replay.Path() + " --script " + out.File("rec") +
      " --serial-out " + out.File("replay.bin") + " --trace " + out.File("replay.trace") +
      " --screens " + out.File("replay.screens") + " --default-password 1234 2> " +
      out.File("replay.stderr");
  const int status = std::system(replayCommand.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 3) << ReadText(out.File("replay.stderr"));
  EXPECT_EQ(FilesOf(replay.Path()), FilesOf(live.Path()));
  EXPECT_EQ(ReadText(out.File("replay.bin")), ReadText(out.File("live.bin")));
  EXPECT_EQ(ReadText(out.File("live.bin")), sent);
  EXPECT_EQ(ReadText(out.File("replay.trace")), ReadText(out.File("live.trace")));
  EXPECT_EQ(LastDump(ReadText(out.File("replay.screens"))), last);
}

// A session killed outright leaves every event done before the kill in its
// recording; the replay goes as far and then runs out of script (status 3).
TEST(InteractiveTerminal, AKilledSessionsRecordingReplaysUpToTheKill) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  test::ScratchDir live, replay, out;
  Panel p;
  p.Start("env LANG=C.UTF-8 " VELMO_BINARY " --dir " + live.Path() + " --serial none --scan-fifo " +
          out.File("scans") + " --record " + out.File("rec") + " --mute 2> " + out.File("stderr") +
          "; echo $? > " + out.File("status"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("1");
  ASSERT_TRUE(p.WaitForScreenText("Scanner ON"));
  Scan(out.File("scans"), "801");
  ASSERT_TRUE(WaitForRow(p, "Record #:001 di 001"));
  p.TypeText("3");
  p.Keys("Enter");
  ASSERT_TRUE(WaitForRow(p, "Quantità:3"));
  Scan(out.File("scans"), "802");
  ASSERT_TRUE(WaitForRow(p, "Record #:002 di 002"));
  const Rows last = Cells(p.Capture());
  ::kill(VelmoPid(p), SIGKILL);
  ASSERT_EQ(WaitForFile(out.File("status")), "137");

  const std::string recording = ReadText(out.File("rec"));
  SCOPED_TRACE("recording:\n" + recording);
  ASSERT_FALSE(recording.empty());
  EXPECT_EQ(recording.back(), '\n') << "only whole lines";
  EXPECT_NE(recording.find("\nscan 802\n"), std::string::npos);
  // The dump shows where the replay stopped; it changes nothing else.
  std::ofstream(out.File("rec+screen")) << recording << "screen\n";
  const int status = std::system((std::string(VELMO_BINARY) + " --dir " + replay.Path() +
                                  " --script " + out.File("rec+screen") + " --screens " +
                                  out.File("screens") + " 2>/dev/null")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(FilesOf(replay.Path()), FilesOf(live.Path()));
  EXPECT_EQ(ReadText(live.File("LETTURE.TXT")), "[801]3\r\n[802]1\r\n");
  EXPECT_EQ(LastDump(ReadText(out.File("screens"))), last);
}

// A recorded Kermit hand-over with a real client, ended with Esc: the mode
// holds the terminal and the Esc that ended it is left out of the recording,
// as a replay (no client) has no mode; the replay keeps the same timeline.
TEST(InteractiveTerminal, ARecordedKermitHandOverReplaysWithoutIt) {
  if (!TmuxPresent() || !test::ProgramPresent("kermit") || !test::ProgramPresent("socat"))
    GTEST_SKIP() << "tmux, C-Kermit (ckermit) or socat is not installed";
  test::ScratchDir d, replay;
  for (const char* sub : {"t", "tmp", "pc"}) std::filesystem::create_directory(d.File(sub));
  d.Write("t/LETTURE.TXT", "[A]1\r\n");
  replay.Write("LETTURE.TXT", "[A]1\r\n");
  test::SocatPair pair(d.Path());
  ASSERT_TRUE(pair.Ready());
  Panel p;
  p.Start("env LANG=C.UTF-8 TMPDIR=" + d.File("tmp") + " " VELMO_BINARY " --dir " + d.File("t") +
          " --serial " + pair.A() + " --trace " + d.File("live.trace") + " --record " +
          d.File("rec") + " --mute 2> " + d.File("stderr") + "; echo $? > " + d.File("status"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("2");
  ASSERT_TRUE(WaitForRow(p, "1) Kermit ServerMode"));
  p.Keys("1");
  ASSERT_TRUE(p.WaitForScreenText("Kermit server: ready: start the PC's Kermit now"));
  test::Child client;
  test::kermit::StartClient(client, pair.B(), "cd " + d.File("pc") + ", get LETTURE1.TXT, pause 100", d.File("client.out"), d.File("client.err"));
  ASSERT_TRUE(p.WaitForScreenText(" s ago"));
  EXPECT_EQ(WaitForText(d.File("pc/LETTURE1.TXT"), "A;1\r\n"), "A;1\r\n");
  p.Keys("Escape");
  ASSERT_TRUE(WaitForRow(p, "dati nel Terminale ?"));
  p.TypeText("0");
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("F10");
  ASSERT_EQ(WaitForFile(d.File("status")), "0");

  const std::string recording = ReadText(d.File("rec"));
  SCOPED_TRACE("recording:\n" + recording);
  EXPECT_NE(recording.find("\n# ESC ended the Kermit server mode here"), std::string::npos);
  EXPECT_EQ(recording.find("\nkey ESC\n"), std::string::npos);
  const int status = std::system((std::string(VELMO_BINARY) + " --dir " + replay.Path() +
                                  " --script " + d.File("rec") + " --trace " + d.File("replay.trace") +
                                  " >/dev/null 2>&1")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FilesOf(replay.Path()), FilesOf(d.File("t")));
  EXPECT_EQ(ReadText(d.File("replay.trace")), ReadText(d.File("live.trace")));
}

// ---- what the window says of the hand-over, the directory and the scanners

// The Kermit hand-over's phase is on the window's last row from the moment
// it is chosen, and the legend says when to start the PC's Kermit. A client
// started while the terminal still loads the mode is answered without a
// retry; keys other than Esc wait for nothing meanwhile.
TEST(InteractiveTerminal, TheKermitHandOverSaysWhenThePcMayStart) {
  if (!TmuxPresent() || !test::ProgramPresent("kermit") || !test::ProgramPresent("socat"))
    GTEST_SKIP() << "tmux, C-Kermit (ckermit) or socat is not installed";
  test::ScratchDir d;
  for (const char* sub : {"t", "tmp", "pc"}) std::filesystem::create_directory(d.File(sub));
  d.Write("t/LETTURE.TXT", "[A]1\r\n");
  test::SocatPair pair(d.Path());
  ASSERT_TRUE(pair.Ready());
  Panel p;
  p.Start("env LANG=C.UTF-8 TMPDIR=" + d.File("tmp") + " " VELMO_BINARY " --dir " + d.File("t") +
          " --serial " + pair.A() + " --mute 2> " + d.File("stderr") + "; echo $? > " + d.File("status"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("2");
  ASSERT_TRUE(WaitForRow(p, "1) Kermit ServerMode"));
  p.Keys("1");
  ASSERT_TRUE(p.WaitForScreenText("Kermit server: loading\u2026"));
  ASSERT_TRUE(p.WaitForScreenText("Keys: start the PC's Kermit once the row below says ready"));
  p.TypeText("5");
  ASSERT_TRUE(p.WaitForScreenText("takes only Esc"));
  EXPECT_TRUE(WaitForRow(p, "Kermit Server Mode"));
  test::Child client;
  test::kermit::StartClient(client, pair.B(),
                            "log packets " + d.File("packets.log") + ", cd " + d.File("pc") +
                                ", get LETTURE1.TXT, finish, exit",
                            d.File("client.out"), d.File("client.err"));
  EXPECT_EQ(WaitForText(d.File("pc/LETTURE1.TXT"), "A;1\r\n"), "A;1\r\n");
  EXPECT_EQ(client.Wait(), 0);
  EXPECT_EQ(ReadText(d.File("packets.log")).find("<timeout>"), std::string::npos)
      << ReadText(d.File("packets.log"));
  // The clearing prompt comes after the mode, the 5 typed during it left out.
  ASSERT_TRUE(WaitForRow(p, "dati nel Terminale ?"));
  p.TypeText("0");
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("F10");
  EXPECT_EQ(WaitForFile(d.File("status")), "0");
  EXPECT_EQ(ReadText(d.File("t/LETTURE.TXT")), "[A]1\r\n");
}

// The pane's text with every run of blanks and line ends made one blank: a
// wrapped text reads whole.
std::string Joined(const std::string& pane) {
  std::string out;
  for (char c : pane) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank) out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

bool WaitForJoinedText(Panel& p, const std::string& text) {
  auto end = std::chrono::steady_clock::now() + kWait;
  std::string last;
  while (std::chrono::steady_clock::now() < end) {
    last = p.Capture();
    if (Joined(last).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the pane never showed '" << text << "'; last capture:\n" << last;
  return false;
}

// A terminal directory on a read-only disk: the window says so from the
// start, on its note line, and Ctrl-N shows the note whole; the terminal's
// own screens are as always, until the first reading ends the program on
// the end-of-program screen, whose key legend names the file. Needs root to
// mount the disk.
TEST(InteractiveTerminal, ADirectoryThatCannotBeWrittenIsSaidAtTheStart) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  test::SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  ASSERT_TRUE(disk.ReadOnly(true));
  test::ScratchDir d;
  Panel p;
  p.Start("env LANG=C.UTF-8 " VELMO_BINARY " --dir " + disk.Dir() + " --serial none --mute --scan-fifo " +
          d.File("scans") + " 2> " + d.File("stderr") + "; echo $? > " + d.File("status"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  const std::string note = "the terminal's directory " + disk.Dir() +
                           " is on a read-only file system: no reading can be stored, the first "
                           "one ends the program";
  // Cut to the row, with the key that shows it whole.
  ASSERT_TRUE(p.WaitForScreenText("\u00bb the terminal's directory " + disk.Dir()));
  ASSERT_TRUE(p.WaitForScreenText("\u2026 ^N"));
  EXPECT_EQ(Joined(p.Capture()).find(note), std::string::npos) << "the note is longer than its row";
  p.Keys("C-n");
  ASSERT_TRUE(p.WaitForScreenText("Notes, newest first"));
  ASSERT_TRUE(WaitForJoinedText(p, note));
  p.Keys("Enter");
  ASSERT_TRUE(p.WaitForCells(Menu())) << "the key goes back and does nothing else";
  ASSERT_TRUE(p.WaitForScreenText("\u00bb the terminal's directory"));

  p.Keys("1");
  ASSERT_TRUE(p.WaitForScreenText("Scanner ON"));
  Scan(d.File("scans"), "NEW");
  ASSERT_TRUE(p.WaitForScreenText("Keys: LETTURE.TXT could not be written"));
  ASSERT_TRUE(p.WaitForScreenText("\u00bb the file LETTURE.TXT could not be written"));
  p.Keys("C-n");
  ASSERT_TRUE(WaitForJoinedText(p, "the file LETTURE.TXT could not be written: Read-only file system"));
  p.Keys("Escape");
  ASSERT_TRUE(p.WaitForScreenText("Keys: LETTURE.TXT could not be written"));
  p.Keys("Enter");
  EXPECT_EQ(WaitForFile(d.File("status")), "1");
  EXPECT_EQ(ReadText(d.File("stderr")).find("velmo: " + note + "\n"), 0u) << ReadText(d.File("stderr"));
  ASSERT_TRUE(disk.ReadOnly(false));
}

// --wedge: a burst typed as a wedge scanner types it (one send-keys, Enter
// included) is a scan; the same kind of keys typed one at a time, each sent
// once the display shows the one before (so never within the 30 ms gap),
// stay keys: here a typed quantity.
TEST(InteractiveTerminal, AWedgeScannersBurstIsAScanAndAPersonsKeysStayKeys) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  test::ScratchDir d;
  Panel p;
  p.Start(Command(d, "--wedge"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  ASSERT_TRUE(p.WaitForScreenText("wedge"));
  p.TypeText("1");
  std::string keys = "key 1\n";
  ASSERT_TRUE(p.WaitForCells(Headless(keys)));
  p.TypeText("8001234567890\r");
  keys += "scan 8001234567890\n";
  ASSERT_TRUE(p.WaitForCells(Headless(keys)));
  ASSERT_TRUE(p.WaitForScreenText("scan 8001234567890 (EAN-13)"));
  for (const char* k : {"2", "3", "4", "5"}) {
    p.TypeText(k);
    keys += std::string("key ") + k + "\n";
    ASSERT_TRUE(p.WaitForCells(Headless(keys))) << "after " << k;
  }
  p.Keys("Enter");
  keys += "key ENT\n";
  ASSERT_TRUE(p.WaitForCells(Headless(keys)));
  // The same keys as a burst: a scan of the code 2345.
  p.TypeText("2345\r");
  keys += "scan 2345\n";
  ASSERT_TRUE(p.WaitForCells(Headless(keys)));
  p.Keys("Escape");
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("F10");
  EXPECT_EQ(WaitForFile(d.File("status")), "0");
  EXPECT_EQ(ReadText(d.File("LETTURE.TXT")), "[8001234567890]2345\r\n[2345]1\r\n");
}

// --scanner on a serial device, here the slave side of a pty the test holds:
// each code the scanner sends, ended by CR (or CR LF), is a scan with the
// terminal's timing (two in one write queue up), refused while the scanner
// is off.
TEST(InteractiveTerminal, ASerialScannersCodesAreScans) {
  if (!TmuxPresent()) GTEST_SKIP() << "tmux is not installed: the interactive terminal is not tested";
  int scanner = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(scanner, 0);
  ASSERT_EQ(::grantpt(scanner), 0);
  ASSERT_EQ(::unlockpt(scanner), 0);
  const std::string device = ::ptsname(scanner);
  auto Send = [&](const std::string& bytes) {
    ASSERT_EQ(::write(scanner, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  test::ScratchDir d;
  Panel p;
  p.Start(Command(d, "--scanner " + device + " --scanner-baud 9600"));
  ASSERT_TRUE(p.WaitForCells(Menu()));
  ASSERT_TRUE(p.WaitForScreenText("symbology EAN-13 (13h)  " + device));
  EXPECT_NE(WaitForText(d.File("stderr"), "scanner line: " + device + "  9600 8N1, codes end with CR"), "");
  Send("999\r");
  ASSERT_TRUE(p.WaitForScreenText("scanner is off: scan 999 refused"));
  p.Keys("1");
  ASSERT_TRUE(p.WaitForScreenText("Scanner ON"));
  Send("8001234567890\r\n");
  ASSERT_TRUE(p.WaitForCells(Headless("key 1\nscan 8001234567890\n")));
  Send("123\r456\r");
  ASSERT_TRUE(p.WaitForCells(Headless("key 1\nscan 8001234567890\nscan 123\nscan 456\n")));
  p.Keys("Escape");
  ASSERT_TRUE(p.WaitForCells(Menu()));
  p.Keys("F10");
  EXPECT_EQ(WaitForFile(d.File("status")), "0");
  ::close(scanner);
  EXPECT_EQ(ReadText(d.File("LETTURE.TXT")), "[8001234567890]1\r\n[123]1\r\n[456]1\r\n");
}

}  // namespace
