#include "host/recorder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "velmo_version.h"

namespace host {

namespace {

constexpr int64_t kSecond = 1'000'000;
// A replay ends at the first poll this long after its last event was done.
constexpr uint64_t kSettle = 1000;
// A run of received bytes is written as lines of this many bytes at most.
constexpr size_t kSerialLine = 64;

int64_t PcLocalMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return static_cast<int64_t>(::timegm(&local)) * kSecond + now.tv_nsec / 1000;
}

int64_t FloorSeconds(int64_t micros) {
  return micros >= 0 ? micros / kSecond : -((-micros + kSecond - 1) / kSecond);
}

// The broken-down date of `seconds` (local time kept as if UTC), when a
// `clock` line can set it.
bool DateOf(int64_t seconds, std::tm* out) {
  std::time_t s = static_cast<std::time_t>(seconds);
  if (::gmtime_r(&s, out) == nullptr) return false;
  return out->tm_year + 1900 >= 1980 && out->tm_year + 1900 <= 2099;
}

std::string DateText(const std::tm& d) {
  char s[80];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", d.tm_year + 1900, d.tm_mon + 1,
                d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec);
  return s;
}

}  // namespace

std::string KeyToken(int code) {
  switch (code) {
    case 13: return "ENT";
    case 132: return "ESC";
    case 8: return "BS";
    case 17: return "LEFT";
    case 16: return "RIGHT";
    default: break;
  }
  if (code >= 134 && code <= 141) return "F" + std::to_string(code - 133);
  if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
      code == '.')
    return std::string(1, static_cast<char>(code));
  return "#" + std::to_string(code);
}

std::string EscapeText(const std::string& bytes, bool lineEnds) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    const bool edge = i == 0 || i + 1 == bytes.size();  // blanks there would be lost to an editor
    if (b == '\\') out += "\\\\";
    else if (lineEnds && b == '\r') out += "\\r";
    else if (lineEnds && b == '\n') out += "\\n";
    else if ((b > 0x20 && b < 0x7f) || (b == 0x20 && !edge)) out.push_back(static_cast<char>(b));
    else {
      char h[8];
      std::snprintf(h, sizeof h, "\\x%02X", b);
      out += h;
    }
  }
  return out;
}

std::string DurationText(uint64_t us) {
  const unsigned long long whole = us / kSecond, micros = us % kSecond;
  char s[48];
  if (micros == 0) std::snprintf(s, sizeof s, "%llus", whole);
  else if (us < 1000) std::snprintf(s, sizeof s, "%lluus", micros);
  else if (whole == 0 && micros % 1000 == 0) std::snprintf(s, sizeof s, "%llums", micros / 1000);
  else {
    // Seconds with up to six decimals: read back exactly (a double holds far
    // more digits than a script's longest wait needs).
    std::snprintf(s, sizeof s, "%llu.%06llu", whole, micros);
    std::string t = s;
    while (t.back() == '0') t.pop_back();
    return t + "s";
  }
  return s;
}

std::string CommandLineText(int argc, char** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    bool plain = !a.empty();
    for (char c : a)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./=:,@%+-", c))) plain = false;
    if (i) out += ' ';
    if (plain) {
      out += a;
      continue;
    }
    out += '\'';
    for (char c : a) {
      if (c == '\'') out += "'\\''";
      else if (c == '\n' || c == '\r') out += ' ';  // the comment stays one line
      else out += c;
    }
    out += '\'';
  }
  return out;
}

Recorder::Recorder() : localClock(PcLocalMicros) {}

Recorder::~Recorder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Device and inode of an open file or directory.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the directory `dir`, or any directory above it, is the directory
// `terminal`: told by device and inode, so that no other spelling of a path
// (a link, a bind mount, "..") gets past it.
bool Within(int dir, int terminal) {
  struct stat t{};
  if (terminal < 0 || ::fstat(terminal, &t) != 0) return false;
  int at = ::dup(dir);
  bool inside = false;
  for (int depth = 0; at >= 0 && depth < 4096; ++depth) {
    struct stat here{};
    if (::fstat(at, &here) != 0) break;
    if (SameFile(here, t)) {
      inside = true;
      break;
    }
    const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat above{};
    const bool top = up < 0 || ::fstat(up, &above) != 0 || SameFile(above, here);
    ::close(at);
    at = up;
    if (top) break;
  }
  if (at >= 0) ::close(at);
  return inside;
}

// A new file `name` in `dir`, private, created here and never through a
// link; -1 with errno when it cannot be made.
int CreateNew(int dir, const std::string& name) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool Recorder::Open(const std::string& path, int terminalDirectory, bool replace,
                    const std::string& commandLine, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    *error = "names a directory, not a file";
    return false;
  }
  struct Directory {
    int fd;
    ~Directory() {
      if (fd >= 0) ::close(fd);
    }
  } dir{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    *error = std::string("its directory ") + parent + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  if (Within(dir.fd, terminalDirectory)) {
    *error = "is in the terminal directory; the recording holds the Tools password as typed "
             "and must not be one of the terminal's files";
    return false;
  }
  // An existing file is never written into (it may be another name of a file
  // that matters): it is refused, or with --force replaced by a new file.
  struct stat st{};
  const bool exists = ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (S_ISLNK(st.st_mode)) {
      *error = "is a symbolic link; the recording is not written through one";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "is not a regular file";
      return false;
    }
    if (st.st_nlink > 1) {
      *error = "has " + std::to_string(st.st_nlink - 1) +
               (st.st_nlink == 2 ? " other hard link" : " other hard links") +
               ": it is another name of a file that may matter, so it is not replaced";
      return false;
    }
    if (!replace) {
      *error = "exists; give --force to replace it with the new recording";
      return false;
    }
  }
  // A new file under the name itself, or beside it under a scratch name
  // that takes the name once the header is written.
  std::string scratch;
  int fd = -1;
  if (!exists) {
    fd = CreateNew(dir.fd, name);
  } else {
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%d-%u", static_cast<int>(::getpid()), attempt);
      scratch = "." + name + suffix;
      fd = CreateNew(dir.fd, scratch);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    *error = errno == EEXIST ? "was created by another program meanwhile" : std::strerror(errno);
    return false;
  }
  fd_ = fd;
  path_ = path;

  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  Write(nullptr, "# velmo session recording, " + DateText(local) + ", velmo " VELMO_VERSION
                 " (commit " VELMO_COMMIT "): " + commandLine + "\n"
                 "# Replay: velmo --script FILE --dir COPY, COPY a copy of the terminal directory "
                 "as it was at the start (and the same --default-password, if one was given).\n"
                 "# It holds every key typed, the Tools password included: keep it private.\n");
  if (error_.empty() && !scratch.empty() &&
      ::renameat(dir.fd, scratch.c_str(), dir.fd, name.c_str()) != 0)
    error_ = std::strerror(errno);
  if (!error_.empty()) {
    *error = error_;
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(dir.fd, scratch.empty() ? name.c_str() : scratch.c_str(), 0);
    return false;
  }
  return true;
}

vi630::Source* Recorder::Start(vi630::Terminal& t, vi630::Source& inner) {
  inner_ = &inner;
  started_ = true;
  startedAt_ = std::chrono::steady_clock::now() - std::chrono::microseconds(t.clock.Wall());
  t.replayable = true;
  t.port.recordReceived = [this, &t](const uint8_t* bytes, size_t n) { Received(t, bytes, n); };
  // The replay sets its clock when the run starts, at virtual instant 0.
  lastDone_ = 0;
  std::string head = SetDate(t, FloorSeconds(localClock()), 0);
  if (head.empty()) head = SetDate(t, 946684800, 0);  // 2000-01-01, the terminal's own default
  Write(&t, head + "pace 0\n");
  return this;
}

int Recorder::Finish(vi630::Terminal& t, int status) {
  t.port.recordReceived = nullptr;
  if (fd_ < 0) return status;
  if (started_) {
    // A session that did not end by itself (interrupted, the window closed)
    // ran on after its last event: the replay runs on as long, and ends, as
    // a script that has run out does, at the first poll at least 1 ms after
    // that: the call where the session was stopped.
    std::string tail;
    if (status != 0 && status != 1 && lastCall_ > lastDone_ + kSettle)
      tail = "wait " + DurationText(lastCall_ - lastDone_ - kSettle) + "\n";
    char end[200];
    int n = std::snprintf(end, sizeof end, "# the session ended at t=%.6f with exit status %d",
                          static_cast<double>(t.clock.now) / 1e6, status);
    if (t.clock.realTime) {
      // Wall time the terminal was held for (the PC behind, Kermit).
      const auto wall = std::chrono::steady_clock::now() - startedAt_;
      const int64_t held =
          std::chrono::duration_cast<std::chrono::microseconds>(wall).count() -
          static_cast<int64_t>(t.clock.Wall());
      std::snprintf(end + n, sizeof end - n, "; the terminal was held %.3f s in all",
                    static_cast<double>(std::max<int64_t>(held, 0)) / 1e6);
    }
    std::strcat(end, "\n");
    Write(nullptr, tail + "screen\n" + end);
  }
  if (::fsync(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
  if (::close(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
  fd_ = -1;
  if (error_.empty()) return status;
  const std::string said = "velmo: the recording " + path_ + " could not be written in full: " + error_ + "\n";
  std::fwrite(said.data(), 1, said.size(), stderr);
  return status == 0 ? 1 : status;
}

void Recorder::Write(vi630::Terminal* t, const std::string& text) {
  if (fd_ < 0 || !error_.empty()) return;
  const char* p = text.data();
  size_t n = text.size();
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error_ = w < 0 ? std::strerror(errno) : "nothing written";
      if (t) t->Note("the recording " + path_ + " cannot be written (" + error_ + "): it stops here");
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

std::string Recorder::SetDate(vi630::Terminal& t, int64_t seconds, uint64_t at) {
  std::tm date{};
  if (!DateOf(seconds, &date)) return "";
  t.clock.SetDate(date, at);
  dateSeconds_ = seconds;
  dateAnchor_ = at;
  return "clock " + DateText(date) + "\n";
}

std::string Recorder::Resync(vi630::Terminal& t, uint64_t now) {
  const int64_t shown = dateSeconds_ * kSecond + static_cast<int64_t>(now - dateAnchor_);
  const int64_t pc = localClock();
  if (pc - shown < kSecond && shown - pc < kSecond) return "";
  return SetDate(t, FloorSeconds(pc), now);
}

void Recorder::Event(vi630::Terminal& t, uint64_t entered, const std::string& text) {
  const uint64_t now = t.clock.now;
  std::string out;
  if (entered > lastDone_) out = "wait " + DurationText(entered - lastDone_) + "\n";
  out += text;
  lastDone_ = now;
  // Set right after an event is done, as the replay sets it: before the
  // program can read the clock again.
  out += Resync(t, now);
  Write(&t, out);
}

void Recorder::Observe(vi630::Terminal& t) {
  const auto& queue = t.keypad.queue;
  while (keys_.size() > queue.size()) keys_.pop_front();  // never: only key reads take keys
  for (size_t i = keys_.size(); i < queue.size(); ++i) keys_.push_back({queue[i], t.clock.now});
  if (t.scanner.pending && !scan_)
    scan_ = Scan{*t.scanner.pending, t.scanner.bl, t.scanner.ah, t.scanner.bh, t.clock.now, false};
}

void Recorder::ScanDone(vi630::Terminal& t) {
  Scan& s = *scan_;
  s.done = true;
  // The program sees the code up to its first zero byte.
  std::string code = s.code.substr(0, s.code.find('\0'));
  if (code.empty()) {
    Event(t, s.entered, "# an empty scan, which a script cannot give, is left out\n");
    return;
  }
  std::string lines;
  if (s.bl != bl_ || s.ah != ah_ || s.bh != bh_) {
    char l[32];
    std::snprintf(l, sizeof l, "scanner %02X %02X %02X\n", s.bl, s.ah, s.bh);
    lines += l;
    bl_ = s.bl;
    ah_ = s.ah;
    bh_ = s.bh;
  }
  Event(t, s.entered, lines + "scan " + EscapeText(code, false) + "\n");
}

void Recorder::Received(vi630::Terminal& t, const uint8_t* bytes, size_t n) {
  std::string lines;
  for (size_t i = 0; i < n; i += kSerialLine) {
    std::string part(reinterpret_cast<const char*>(bytes) + i, std::min(kSerialLine, n - i));
    lines += "serial " + EscapeText(part, true) + "\n";
  }
  Event(t, t.clock.now, lines);
}

// ---- the source: every call goes on to the front end, then what it let in
// is noted.

template <typename F>
void Recorder::Forward(vi630::Terminal& t, F call) {
  lastCall_ = t.clock.now;
  try {
    call();
  } catch (...) {
    lastCall_ = t.clock.now;  // the session was stopped here
    throw;
  }
  Observe(t);
}

void Recorder::Update(vi630::Terminal& t) {
  Forward(t, [&] { inner_->Update(t); });
}

void Recorder::Poll(vi630::Terminal& t) {
  Forward(t, [&] { inner_->Poll(t); });
}

void Recorder::WaitForKey(vi630::Terminal& t) {
  // A code still in the scanner when the program blocks for a key counts as
  // done, as a script's operator goes on then; the scanner keeps it.
  if (scan_ && !scan_->done) ScanDone(t);
  Forward(t, [&] { inner_->WaitForKey(t); });
}

void Recorder::KeyTaken(vi630::Terminal& t) {
  // A key read takes the first key; the Kermit server mode takes the first
  // ESC, wherever it waits.
  size_t i = 0;
  if (t.kermit.active)
    while (i < keys_.size() && keys_[i].code != vi630::kKeyEsc) ++i;
  if (i < keys_.size()) {
    const Key k = keys_[i];
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    if (t.kermit.active) {
      // A replay has no client, so no server mode for the key to end: the
      // key is left out (the mode held the terminal, so it takes no time).
      Write(&t, "# " + KeyToken(k.code) + " ended the Kermit server mode here (a replay has none)\n");
    } else {
      Event(t, k.entered, "key " + KeyToken(k.code) + "\n");
    }
  }
  Forward(t, [&] { inner_->KeyTaken(t); });
}

void Recorder::ScanFinished(vi630::Terminal& t, bool delivered) {
  if (scan_) {
    if (!scan_->done) ScanDone(t);
    scan_.reset();
  }
  Forward(t, [&] { inner_->ScanFinished(t, delivered); });
}

void Recorder::PollDuringKermit(vi630::Terminal& t) {
  Forward(t, [&] { inner_->PollDuringKermit(t); });
}

void Recorder::BeforeSleep(vi630::Terminal& t, std::optional<uint64_t> until) {
  inner_->BeforeSleep(t, until);
}

void Recorder::ProgramEnded(vi630::Terminal& t) { inner_->ProgramEnded(t); }

}  // namespace host
