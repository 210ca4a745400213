#include "host/kermit_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "serial/fd_line.h"

namespace host {

using serial::SystemError;

namespace kermit {

namespace {

constexpr char kPrefix[] = "velmo-kermit-";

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

}  // namespace

void RemoveTree(const std::string& base, const std::string& name) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveTree(fd, name.c_str());
  ::close(fd);
}

std::string BaseOf(const std::string& base) {
  if (!base.empty()) return base;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && IsPlainPath(tmp) ? tmp : "/tmp";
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

// A name as it may be shown: control characters become '?'.
std::string Shown(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

namespace {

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

std::string ProcessName(pid_t pid) {
  unsigned long long start = 0;
  StartTime(pid, &start);
  return std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(start) + "-";
}

}  // namespace

// The private copy of the files that may be served, in a directory named
// after this process under `base`.
std::string MakePrivateCopy(const std::string& base, int directory, const KermitOptions& o,
                            Snapshot* snap, std::string* name, std::string* error) {
  std::string pattern = base + "/" + ProcessName(::getpid()) + "XXXXXX";
  std::vector<char> m(pattern.begin(), pattern.end());
  m.push_back('\0');
  if (!IsPlainPath(base)) {
    *error = "the directory for the private copy is not a plain path: " + base;
    return "";
  }
  if (!::mkdtemp(m.data())) {
    *error = SystemError("cannot create a private directory in " + base);
    return "";
  }
  std::string folder = m.data();
  *name = folder.substr(base.size() + 1);
  if (!MakeSnapshot(directory, folder, o, snap, error)) return "";
  return folder;
}

}  // namespace kermit

using namespace kermit;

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

}  // namespace host
