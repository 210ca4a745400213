#include "host/kermit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "serial/fd_line.h"

namespace host {

using serial::PtyPair;
using serial::CreatePty;
using serial::SystemError;
using serial::Line;
using serial::MakeNonBlocking;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPrefix[] = "velmo-kermit-";
// C-Kermit ends about 15 ms after SIGTERM (with `set exit hangup off`; it
// holds the line down for half a second otherwise). Past this it is killed.
constexpr auto kGrace = std::chrono::milliseconds(600);
constexpr int kMaxTurnGap = 100;  // ms between two turns of the front end
constexpr size_t kMaxLogLine = 4096;
constexpr size_t kMaxNamesInNote = 20;

std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string c = (j > i ? p.substr(i, j - i) : ".") + "/" + program;
    struct stat st{};
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0)
      return c;
    i = j + 1;
  }
  return "";
}

// A path Kermit's command line takes as it is: its commands are separated by
// commas and its words by blanks.
bool IsPlainPath(const std::string& p) {
  if (p.empty() || p[0] != '/') return false;
  for (char c : p)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

std::string BaseOf(const std::string& base) {
  if (!base.empty()) return base;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && IsPlainPath(tmp) ? tmp : "/tmp";
}

// The start time of a process (clock ticks since boot); false when it does
// not run (or is a zombie).
bool StartTime(pid_t pid, unsigned long long* ticks) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return false;
  size_t paren = s.rfind(')');
  if (paren == std::string::npos) return false;
  std::istringstream in(s.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i) {
    if (i == 3 && field == "Z") return false;
    if (i == 22) {
      *ticks = std::strtoull(field.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

// A stream over the entries of the directory `fd` on a descriptor of its
// own, so that `fd` stays open; null when it cannot be made.
DIR* EntriesOf(int fd) {
  int own = ::dup(fd);
  if (own < 0) return nullptr;
  DIR* d = ::fdopendir(own);
  if (!d) ::close(own);
  return d;
}

// The names of the entries of `d` but "." and "..", as readdir gives them.
std::vector<std::string> NamesIn(DIR* d) {
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  return names;
}

// Removes `name` under the directory `parent`, never following a link.
void RemoveTree(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  if (DIR* d = ::fdopendir(fd)) {
    for (const auto& n : NamesIn(d)) {
      struct stat st{};
      if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(fd, n.c_str());
      else
        ::unlinkat(fd, n.c_str(), 0);
    }
    ::closedir(d);
  } else {
    ::close(fd);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void RemoveTree(const std::string& base, const std::string& name) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveTree(fd, name.c_str());
  ::close(fd);
}

// A name as it may be shown: control characters become '?'.
std::string Shown(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

bool HasControl(const std::string& name) { return Shown(name) != name; }

bool IsPasswordFile(const std::string& name) {
  static const char kName[] = "PASSWORD.TXT";
  if (name.size() != sizeof kName - 1) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  return true;
}

std::string Megabytes(uint64_t n) {
  char s[32];
  if (n % (1 << 20) == 0) std::snprintf(s, sizeof s, "%llu MiB", static_cast<unsigned long long>(n >> 20));
  else std::snprintf(s, sizeof s, "%llu bytes", static_cast<unsigned long long>(n));
  return s;
}

std::string Duration(uint64_t us) {
  char s[32];
  if (us % 60'000'000 == 0) std::snprintf(s, sizeof s, "%llu min", static_cast<unsigned long long>(us / 60'000'000));
  else std::snprintf(s, sizeof s, "%g s", static_cast<double>(us) / 1e6);
  return s;
}

struct Snapshot {
  std::vector<std::string> served;                           // in name order
  std::vector<std::pair<std::string, std::string>> leftOut;  // name, why
};

enum class CopyResult { Done, Changed, TooBig, NoRoom, Failed };

// A write that failed for want of room where the copy is made (not an error
// of the terminal's file): that file is left out, the others may still fit.
bool NoRoom(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

// Copies the regular file `name` of the directory `from` into `to`, if it
// is still the file that was looked at (`seen`) and no larger than `room`.
CopyResult CopyFile(int from, int to, const std::string& name, const struct stat& seen,
                    uint64_t room, uint64_t* size, std::string* error) {
  int in = ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    if (errno == ELOOP || errno == ENOENT) return CopyResult::Changed;
    *error = SystemError("cannot read " + Shown(name));
    return CopyResult::Failed;
  }
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
    ::close(in);
    return CopyResult::Changed;
  }
  int out = ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const bool noRoom = NoRoom(errno);
    if (!noRoom) *error = SystemError("cannot create the copy of " + Shown(name));
    ::close(in);
    return noRoom ? CopyResult::NoRoom : CopyResult::Failed;
  }
  char buf[65536];
  CopyResult result = CopyResult::Done;
  uint64_t copied = 0;
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *error = SystemError("cannot read " + Shown(name));
      result = CopyResult::Failed;
      break;
    }
    if (r == 0) break;
    if (copied + static_cast<uint64_t>(r) > room) {
      result = CopyResult::TooBig;  // it grew while it was copied
      break;
    }
    for (ssize_t done = 0; done < r;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0 || NoRoom(errno)) {
          result = CopyResult::NoRoom;
        } else {
          *error = SystemError("cannot copy " + Shown(name));
          result = CopyResult::Failed;
        }
        break;
      }
      done += w;
    }
    if (result != CopyResult::Done) break;
    copied += static_cast<uint64_t>(r);
  }
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out, times);
  ::close(in);
  if (::close(out) != 0 && result == CopyResult::Done) {
    if (NoRoom(errno)) {
      result = CopyResult::NoRoom;
    } else {
      *error = SystemError("cannot copy " + Shown(name));
      result = CopyResult::Failed;
    }
  }
  if (result != CopyResult::Done) ::unlinkat(to, name.c_str(), 0);
  *size = copied;
  return result;
}

using Candidates = std::vector<std::pair<std::string, struct stat>>;

// The files among `names` in the directory `from` that may be served, as
// they were when looked at, the smallest first (in name order among equals);
// the others go to s->leftOut with the reason, but for subdirectories and
// files gone meanwhile.
Candidates MayBeServed(int from, const std::vector<std::string>& names, Snapshot* s) {
  Candidates candidates;
  for (const std::string& name : names) {
    auto LeaveOut = [&](const std::string& why) { s->leftOut.emplace_back(name, why); };
    struct stat st{};
    if (IsPasswordFile(name)) { LeaveOut("the Tools password"); continue; }
    if (HasControl(name)) { LeaveOut("control characters in its name"); continue; }
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    if (S_ISLNK(st.st_mode)) { LeaveOut("a symbolic link"); continue; }
    if (!S_ISREG(st.st_mode)) {
      if (!S_ISDIR(st.st_mode)) LeaveOut("not a regular file");
      continue;  // subdirectories are not the terminal's files
    }
    if (st.st_nlink != 1) { LeaveOut("it has other hard links"); continue; }
    candidates.emplace_back(name, st);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second.st_size < b.second.st_size; });
  return candidates;
}

// Copies the candidates from `from` into `to` within the bounds of `o`,
// in order; those beyond the bounds, those the private copy's file system
// has no room for, and those changed meanwhile are left out. False, with
// *error set, when a copy failed otherwise.
bool CopyWithinBounds(int from, int to, const Candidates& candidates, const KermitOptions& o,
                      Snapshot* s, std::string* error) {
  uint64_t total = 0;
  const std::string bound = "beyond the " + Megabytes(o.maxBytes) + " bound of the served copy";
  const std::string full = "no room for it in the private copy's file system ($TMPDIR)";
  // The smallest file that found no room: a larger one will not fit either.
  uint64_t noRoomFrom = UINT64_MAX;
  for (const auto& [name, st] : candidates) {
    auto LeaveOut = [&, &name = name](const std::string& why) { s->leftOut.emplace_back(name, why); };
    if (s->served.size() >= o.maxFiles) {
      LeaveOut("beyond the bound of " + std::to_string(o.maxFiles) + " files");
      continue;
    }
    uint64_t room = o.maxBytes - total;
    if (static_cast<uint64_t>(st.st_size) > room) {
      LeaveOut(bound);
      continue;
    }
    if (static_cast<uint64_t>(st.st_size) >= noRoomFrom) {
      LeaveOut(full);
      continue;
    }
    uint64_t size = 0;
    switch (CopyFile(from, to, name, st, room, &size, error)) {
      case CopyResult::Done:
        s->served.push_back(name);
        total += size;
        break;
      case CopyResult::Changed: LeaveOut("it changed while it was copied"); break;
      case CopyResult::TooBig: LeaveOut(bound); break;
      case CopyResult::NoRoom:
        LeaveOut(full);
        noRoomFrom = std::min<uint64_t>(noRoomFrom, static_cast<uint64_t>(st.st_size));
        break;
      case CopyResult::Failed: return false;
    }
  }
  return true;
}

// Copies the files of the directory `from` (a descriptor, left open) that
// may be served into `copy`, within the bounds of `o`: the smallest first, so
// that one large stray file cannot crowd out the terminal's own small ones.
bool MakeSnapshot(int from, const std::string& copy, const KermitOptions& o, Snapshot* s,
                  std::string* error) {
  int to = ::open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (to < 0) {
    *error = SystemError("cannot open the private directory " + copy);
    return false;
  }
  DIR* d = from >= 0 ? EntriesOf(from) : nullptr;
  if (!d) {
    *error = SystemError("cannot read the terminal directory");
    ::close(to);
    return false;
  }
  std::vector<std::string> names = NamesIn(d);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  const bool ok = CopyWithinBounds(from, to, MayBeServed(from, names, s), o, s, error);
  ::close(to);
  return ok;
}

std::string Commands(const std::string& folder) {
  return "set carrier-watch off, set flow none, set parity none, set exit warning off, "
         "set exit hangup off, set file collision reject, set transfer mode manual, "
         "set file type binary, log transactions /dev/fd/3, cd " + folder + ", "
         "disable cd, disable delete, disable host, disable dir, disable mkdir, "
         "disable rmdir, disable rename, disable copy, disable set, disable assign, "
         "disable query, disable mail, disable print, disable who, disable space, "
         "disable type, disable exit, disable enable, disable send, enable get, "
         "enable finish, disable bye, server, exit 0";
}

// ---- signals while the server runs

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kNumSignals = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kNumSignals];
bool g_installed[kNumSignals];
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_child = 0;
int g_signalPipe[2] = {-1, -1};

void OnSignal(int s, siginfo_t* info, void* context) {
  // C-Kermit hangs up its parent on BYE (refused here, but the server is
  // not trusted to keep to that).
  if (s == SIGHUP && info && g_child > 0 && info->si_pid == g_child) return;
  int e = errno;
  if (!g_signal) g_signal = s;
  if (g_signalPipe[1] >= 0) (void)!::write(g_signalPipe[1], "!", 1);
  for (size_t i = 0; i < kNumSignals; ++i) {
    if (kSignals[i] != s) continue;
    const struct sigaction& p = g_previous[i];
    if (p.sa_flags & SA_SIGINFO) {
      if (p.sa_sigaction) p.sa_sigaction(s, info, context);
    } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
      p.sa_handler(s);
    }
  }
  errno = e;
}

bool InstallSignals(std::string* error) {
  if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = SystemError("cannot create a pipe");
    return false;
  }
  g_signal = 0;
  for (size_t i = 0; i < kNumSignals; ++i) {
    g_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction a{};
    a.sa_sigaction = OnSignal;
    sigemptyset(&a.sa_mask);
    for (int t : kSignals) sigaddset(&a.sa_mask, t);
    a.sa_flags = SA_SIGINFO | SA_RESTART;
    g_installed[i] = ::sigaction(kSignals[i], &a, nullptr) == 0;
  }
  return true;
}

void RestoreSignals() {
  for (size_t i = 0; i < kNumSignals; ++i)
    if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  for (int& fd : g_signalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

const char* SignalName(int s) {
  switch (s) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// ---- one hand-over: everything it made, undone in its destructor

class Handover {
 public:
  ~Handover() { Close(); }

  // Ends the child: SIGTERM to its group, SIGKILL after the grace time.
  void StopChild() {
    if (pid_ <= 0) return;
    auto Signal = [&](int s) {
      if (::kill(-pid_, s) != 0) ::kill(pid_, s);
    };
    Signal(SIGTERM);
    auto limit = Clock::now() + kGrace;
    int st = 0;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (Clock::now() >= limit) {
        Signal(SIGKILL);
        ::waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Reaped();
  }
  void Reaped() {
    pid_ = -1;
    g_child = 0;
  }

  void Close() {
    StopChild();
    for (int* fd : {&master, &slave, &log})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    if (!lock.empty()) ::unlink(lock.c_str());
    lock.clear();
    if (!name.empty()) RemoveTree(base, name);
    name.clear();
    if (signals_) RestoreSignals();
    signals_ = false;
  }

  void SetChild(pid_t pid) {
    pid_ = pid;
    g_child = pid;
  }
  pid_t Child() const { return pid_; }
  void SignalsInstalled() { signals_ = true; }

  std::string base, name;  // the private directory: base/name
  std::string lock;
  int master = -1, slave = -1, log = -1;

 private:
  pid_t pid_ = -1;
  bool signals_ = false;
};

// What the transaction log says was sent: "Sending PATH" then
// " complete, size: N" for each file sent whole.
class LogReader {
 public:
  explicit LogReader(const std::vector<std::string>& served) : served_(served.begin(), served.end()) {}
  // Reads what is there (at most 512 KiB a call, so the relay turns on);
  // false at the end of the log.
  bool Read(int fd) {
    char buf[8192];
    for (int reads = 0; reads < 64; ++reads) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return false;
      if (r < 0) return true;
      for (ssize_t i = 0; i < r; ++i) {
        if (buf[i] == '\n') {
          Line();
          line_.clear();
          long_ = false;
        } else if (line_.size() < kMaxLogLine) {
          line_.push_back(buf[i]);
        } else {
          long_ = true;
        }
      }
    }
    return true;
  }
  std::vector<std::string> sent;

 private:
  void Line() {
    if (long_) return;
    if (line_.rfind("Sending ", 0) == 0) {
      std::string name = line_.substr(line_.rfind('/') + 1);
      pending_ = served_.count(name) ? name : "";
    } else if (line_.rfind(" complete", 0) == 0 && !pending_.empty()) {
      if (std::find(sent.begin(), sent.end(), pending_) == sent.end()) sent.push_back(pending_);
      pending_.clear();
    }
  }
  std::set<std::string> served_;
  std::string line_, pending_;
  bool long_ = false;
};

std::string ProcessName(pid_t pid) {
  unsigned long long start = 0;
  StartTime(pid, &start);
  return std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(start) + "-";
}

}  // namespace

std::string KermitLockFile(const std::string& device) {
  return "/var/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

void RemoveOrphanSnapshots(const std::string& baseGiven) {
  std::string base = BaseOf(baseGiven);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<std::string> stale;
  if (DIR* d = EntriesOf(fd)) {
    for (const std::string& n : NamesIn(d)) {
      if (n.rfind(kPrefix, 0) != 0) continue;
      unsigned long long pid = 0, start = 0;
      char rest[2];
      if (std::sscanf(n.c_str() + sizeof kPrefix - 1, "%llu-%llu-%1s", &pid, &start, rest) != 3)
        continue;
      struct stat st{};
      if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != ::geteuid())
        continue;
      unsigned long long now = 0;
      if (pid > 0 && pid < (1ull << 31) && StartTime(static_cast<pid_t>(pid), &now) && now == start)
        continue;  // its process still runs
      stale.push_back(n);
    }
    ::closedir(d);
  }
  for (const auto& n : stale) RemoveTree(fd, n.c_str());
  ::close(fd);
}

namespace {

// ---- one hand-over, phase by phase; the Handover undoes what each made

// The private copy of the files that may be served, in a directory named
// after this process under h.base, so that a later start can tell when it
// was left behind. Its path, or empty with *error set.
std::string MakePrivateCopy(Handover& h, int directory, const KermitOptions& o, Snapshot* snap,
                            std::string* error) {
  std::string pattern = h.base + "/" + ProcessName(::getpid()) + "XXXXXX";
  std::vector<char> m(pattern.begin(), pattern.end());
  m.push_back('\0');
  if (!IsPlainPath(h.base)) {
    *error = "the directory for the private copy is not a plain path: " + h.base;
    return "";
  }
  if (!::mkdtemp(m.data())) {
    *error = SystemError("cannot create a private directory in " + h.base);
    return "";
  }
  std::string folder = m.data();
  h.name = folder.substr(h.base.size() + 1);
  if (!MakeSnapshot(directory, folder, o, snap, error)) return "";
  return folder;
}

// The child: C-Kermit with the server's command line, its standard streams
// on /dev/null, its transaction log on descriptor 3, nothing else open, the
// default signal actions, in a session of its own that dies with `parent`.
[[noreturn]] void ExecServer(std::vector<char*>& argv, int log, pid_t parent) {
  for (size_t i = 0; i < kNumSignals; ++i)
    if (g_installed[i]) ::signal(kSignals[i], SIG_DFL);
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  int nul = ::open("/dev/null", O_RDWR);
  ::dup2(nul, 0);
  ::dup2(nul, 1);
  ::dup2(nul, 2);
  ::dup2(log, 3);
  ::close_range(4, ~0u, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// C-Kermit (`program`) as a confined server of `folder`, on a pty of its
// own, its transaction log read through a pipe. False, with *error set, when
// it cannot be started.
bool StartServer(Handover& h, const std::string& program, const std::string& folder,
                 std::string* error) {
  PtyPair pty;
  if (!CreatePty(&pty, error)) return false;
  h.master = pty.master;
  h.slave = pty.slave;
  // The pty was free until now, so a lock naming it is stale.
  h.lock = KermitLockFile(pty.path);
  ::unlink(h.lock.c_str());

  int logPipe[2];
  if (::pipe2(logPipe, O_CLOEXEC) != 0) {
    *error = SystemError("cannot create a pipe");
    return false;
  }
  h.log = logPipe[0];
  MakeNonBlocking(h.log);

  std::string commands = Commands(folder);
  std::vector<std::string> args = {program, "-Y", "-B", "-H", "-q", "-l", pty.path,
                                   "-b", "57600", "-C", commands};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(logPipe[1]);
    *error = SystemError("cannot start " + program);
    return false;
  }
  if (pid == 0) ExecServer(argv, logPipe[1], parent);
  h.SetChild(pid);
  ::close(logPipe[1]);
  return true;
}

uint64_t Micros(Clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// The relay between the client's line and the server's pty while the mode
// runs, turn by turn: bytes both ways, the log, then whether the mode ended,
// then a wait for the next work (at most kMaxTurnGap).
class Relay {
 public:
  Relay(Handover& h, Line& line, const KermitOptions& o, LogReader& log)
      : h_(h), line_(line), o_(o), log_(log), start_(Clock::now()), toKermit_(o.early) {
    status_.serving = true;
    status_.bytes = toKermit_.size();
    if (!toKermit_.empty()) lastFromClient_ = start_;
  }

  // Relays until the mode ends, and says how. `*signal`: the signal that
  // ended it; `*waitStatus`: the server's, when it ended by itself.
  KermitEnd Run(int* signal, int* waitStatus) {
    for (;;) {
      FromServer();
      FromLine();
      ToServer();
      ReadLog();
      if (std::optional<KermitEnd> end = Ended(signal, waitStatus)) return *end;
      WaitForWork();
    }
  }

  // What the server still has for the client after it ended by itself (its
  // answer to FINISH) goes out.
  void LastPacket() {
    for (;;) {
      ssize_t r = ::read(h_.master, buf_, sizeof buf_);
      if (r <= 0) break;
      line_.Write(buf_, static_cast<size_t>(r));
    }
    line_.Drain(2000);
  }

  // After the server was stopped: what it logged to its end.
  void RestOfLog() {
    while (h_.log >= 0 && log_.Read(h_.log)) {
      pollfd p{h_.log, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) break;
    }
  }

 private:
  void FromServer() {
    for (;;) {
      ssize_t r = ::read(h_.master, buf_, sizeof buf_);
      if (r <= 0) break;
      line_.Write(buf_, static_cast<size_t>(r));
      status_.bytes += static_cast<uint64_t>(r);
    }
  }

  // From the line, as much as fits.
  void FromLine() {
    while (toKermit_.size() < Line::kMaxPending) {
      size_t n = line_.Read(buf_, std::min(sizeof buf_, Line::kMaxPending - toKermit_.size()));
      if (n == 0) break;
      toKermit_.insert(toKermit_.end(), buf_, buf_ + n);
      status_.bytes += n;
      lastFromClient_ = Clock::now();
    }
  }

  void ToServer() {
    if (toKermit_.empty()) return;
    ssize_t w = ::write(h_.master, toKermit_.data(), toKermit_.size());
    if (w > 0) toKermit_.erase(toKermit_.begin(), toKermit_.begin() + w);
  }

  void ReadLog() {
    if (h_.log >= 0 && !log_.Read(h_.log)) {
      ::close(h_.log);
      h_.log = -1;
    }
  }

  // The server ended, the front end's turn ended the mode (ESC), a signal
  // came, or the client was silent past the idle limit; otherwise nothing.
  std::optional<KermitEnd> Ended(int* signal, int* waitStatus) {
    const pid_t pid = h_.Child();
    if (::waitpid(pid, waitStatus, WNOHANG) == pid) {
      h_.Reaped();
      return WIFEXITED(*waitStatus) && WEXITSTATUS(*waitStatus) == 0 ? KermitEnd::Finish
                                                                      : KermitEnd::Other;
    }
    const auto now = Clock::now();
    if (lastFromClient_) status_.silence = Micros(now - *lastFromClient_);
    if (o_.turn && o_.turn(status_, input_)) return KermitEnd::Esc;
    input_ = false;
    if (g_signal) {
      *signal = g_signal;
      return KermitEnd::Signal;
    }
    quiet_ = Micros(now - (lastFromClient_ ? *lastFromClient_ : start_));
    if (o_.idleLimit && quiet_ >= o_.idleLimit) return KermitEnd::Idle;
    return std::nullopt;
  }

  // Until the pty, the line, the log, a signal or the front end's input has
  // something, the idle limit falls due, or the front end's turn is due.
  void WaitForWork() {
    int wait = kMaxTurnGap;
    if (o_.idleLimit)
      wait = static_cast<int>(std::min<uint64_t>(wait, (o_.idleLimit - quiet_ + 999) / 1000));
    std::vector<pollfd> p = {
        {h_.master, static_cast<short>(POLLIN | (toKermit_.empty() ? 0 : POLLOUT)), 0},
        {g_signalPipe[0], POLLIN, 0},
        {h_.log, POLLIN, 0},
        {toKermit_.size() < Line::kMaxPending ? line_.Fd() : -1, POLLIN, 0}};
    for (int fd : o_.inputFds) p.push_back({fd, POLLIN, 0});
    ::poll(p.data(), p.size(), wait);
    for (size_t i = 4; i < p.size(); ++i)
      if (p[i].revents) input_ = true;
    char drain[64];
    while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
    }
  }

  Handover& h_;
  Line& line_;
  const KermitOptions& o_;
  LogReader& log_;
  const Clock::time_point start_;
  KermitStatus status_;
  std::vector<uint8_t> toKermit_;
  std::optional<Clock::time_point> lastFromClient_;
  uint64_t quiet_ = 0;  // microseconds since the client's last byte (or the start)
  bool input_ = false;  // one of the front end's input descriptors became readable
  uint8_t buf_[4096];
};

// What the mode did, for standard error: how it ended, what was sent and
// what was not served.
std::string EndNote(const KermitOutcome& out, int waitStatus, const std::string& program,
                    const Snapshot& snap, uint64_t idleLimit, const Line& line) {
  std::string how;
  switch (out.end) {
    case KermitEnd::Finish: how = "ended after the client's FINISH"; break;
    case KermitEnd::Esc: how = "was ended with ESC at the terminal"; break;
    case KermitEnd::Idle:
      how = "was ended: no byte from the client for " + Duration(idleLimit);
      break;
    case KermitEnd::Signal: how = std::string("was ended by ") + SignalName(out.signal); break;
    default:
      if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 127)
        how = "could not be started (" + program + ")";
      else if (WIFEXITED(waitStatus))
        how = "ended with status " + std::to_string(WEXITSTATUS(waitStatus));
      else
        how = "was ended by signal " + std::to_string(WTERMSIG(waitStatus));
      break;
  }
  std::string note = "Kermit server on " + line.Description() + " " + how;
  if (out.sent.empty()) {
    note += "; no file was sent";
  } else {
    note += "; sent";
    for (const auto& n : out.sent) note += " " + n;
  }
  if (!snap.leftOut.empty()) {
    note += "; not served:";
    for (size_t i = 0; i < snap.leftOut.size() && i < kMaxNamesInNote; ++i)
      note += (i ? ", " : " ") + Shown(snap.leftOut[i].first) + " (" + snap.leftOut[i].second + ")";
    if (snap.leftOut.size() > kMaxNamesInNote)
      note += " and " + std::to_string(snap.leftOut.size() - kMaxNamesInNote) + " more";
  }
  return note;
}

}  // namespace

KermitOutcome ServeKermit(Line& line, int directory, const KermitOptions& o) {
  KermitOutcome out;
  if (KermitStatus none; o.turn && o.turn(none, false)) {
    out.end = KermitEnd::Esc;
    out.note = "Kermit server on " + line.Description() + " not started: ESC at the terminal";
    return out;
  }
  const std::string program = FindProgram(o.program);
  if (program.empty()) {
    out.note = "C-Kermit is not installed (no " + o.program +
               " command was found), so the Kermit server mode ended at once; install the "
               "Debian package ckermit to serve the terminal's files over the line";
    return out;
  }
  auto Fail = [&](const std::string& why) {
    out.note = "Kermit server mode: " + why;
    return out;
  };

  // Everything the hand-over makes from here on (signal handlers, the
  // private copy, the pty and its lock, the child, the log) is undone by `h`
  // on every way out.
  Handover h;
  h.base = BaseOf(o.base);
  RemoveOrphanSnapshots(h.base);
  std::string error;
  if (!InstallSignals(&error)) return Fail(error);
  h.SignalsInstalled();
  Snapshot snap;
  const std::string folder = MakePrivateCopy(h, directory, o, &snap, &error);
  if (folder.empty()) return Fail(error);
  if (!StartServer(h, program, folder, &error)) return Fail(error);

  LogReader log(snap.served);
  Relay relay(h, line, o, log);
  int waitStatus = 0;
  out.end = relay.Run(&out.signal, &waitStatus);
  if (out.end == KermitEnd::Finish || out.end == KermitEnd::Other) relay.LastPacket();
  h.StopChild();
  relay.RestOfLog();
  out.sent = log.sent;
  h.Close();
  out.note = EndNote(out, waitStatus, program, snap, o.idleLimit, line);
  return out;
}

}  // namespace host
