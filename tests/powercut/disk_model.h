// A disk that can lose power, modelled from the system calls a run made in
// the terminal directory, in the manner of ALICE and CrashMonkey: the
// volatile side is what the program saw, the durable side what a power cut
// keeps.
//
// The steps of a run: files created, written, cut and synced, names renamed
// and removed, the directory synced, and the moments the program told the
// operator an operation was done (a screen dump). After a power cut:
//  - a file's bytes are those of its last fsync, then any in-order prefix of
//    the writes and cuts made to it since, the last of them possibly torn at
//    any byte (every byte of a short write, the line ends and a few more of a
//    long one), the bytes it did not reach lost, or zeros where it extended
//    the file;
//  - the names are those of the directory's last fsync, then any subset of
//    the creates, renames and removals made since, each applied to the file
//    it named (its inode), or, more strictly, by name alone (a rename of a
//    name whose create was lost moves whatever file has that name).
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/powercut/strace_log.h"

namespace powercut {

// A directory: name -> bytes.
using Files = std::map<std::string, std::string>;

struct Step {
  enum class Kind { Create, Write, Truncate, Sync, DirSync, Rename, Unlink, Ack };
  Kind kind = Kind::Ack;
  int inode = -1;        // the file the step acts on (Create, Write, Truncate, Sync, Rename, Unlink)
  std::string name, to;  // Create, Unlink: name; Rename: name -> to
  uint64_t offset = 0;   // Write
  std::string data;      // Write
  uint64_t length = 0;   // Truncate
};

inline std::string Describe(const Step& s) {
  switch (s.kind) {
    case Step::Kind::Create: return "create " + s.name;
    case Step::Kind::Write:
      return "write " + std::to_string(s.data.size()) + " bytes at " + std::to_string(s.offset) + " of file " +
             std::to_string(s.inode);
    case Step::Kind::Truncate: return "cut file " + std::to_string(s.inode) + " to " + std::to_string(s.length);
    case Step::Kind::Sync: return "fsync file " + std::to_string(s.inode);
    case Step::Kind::DirSync: return "fsync the directory";
    case Step::Kind::Rename: return "rename " + s.name + " -> " + s.to;
    case Step::Kind::Unlink: return "remove " + s.name;
    case Step::Kind::Ack: return "screen dump";
  }
  return "?";
}

// The volatile side: the names and the files' bytes, as the program sees them.
struct Disk {
  std::map<std::string, int> names;
  std::map<int, std::string> bytes;  // by inode

  Files View() const {
    Files f;
    for (const auto& [name, inode] : names) f[name] = bytes.at(inode);
    return f;
  }
  void Apply(const Step& s) {
    switch (s.kind) {
      case Step::Kind::Create:
        names[s.name] = s.inode;
        bytes.emplace(s.inode, std::string());
        break;
      case Step::Kind::Write: {
        std::string& b = bytes[s.inode];
        if (b.size() < s.offset + s.data.size()) b.resize(s.offset + s.data.size(), '\0');
        b.replace(s.offset, s.data.size(), s.data);
        break;
      }
      case Step::Kind::Truncate: bytes[s.inode].resize(s.length, '\0'); break;
      case Step::Kind::Rename:
        names[s.to] = s.inode;
        if (auto i = names.find(s.name); i != names.end() && i->second == s.inode) names.erase(i);
        break;
      case Step::Kind::Unlink:
        if (auto i = names.find(s.name); i != names.end() && i->second == s.inode) names.erase(i);
        break;
      default: break;
    }
  }
};

inline Disk DiskOf(const Files& files) {
  Disk d;
  int inode = 0;
  for (const auto& [name, b] : files) {
    d.names[name] = inode;
    d.bytes[inode++] = b;
  }
  return d;
}

struct Trace {
  Files initial;
  std::vector<Step> steps;
  std::string error;  // a call in the directory that the model does not know
  size_t Acks() const {
    return static_cast<size_t>(std::count_if(steps.begin(), steps.end(),
                                              [](const Step& s) { return s.kind == Step::Kind::Ack; }));
  }
};

// The steps of a run in the directory `dir` (its path as the log shows it),
// which held `initial` at the start, from the calls of the log. A write to
// standard output that starts a screen dump is an acknowledgement.
inline Trace BuildTrace(const std::vector<Call>& calls, const std::string& dir, const Files& initial) {
  Trace t;
  t.initial = initial;
  Disk disk = DiskOf(initial);
  int nextInode = static_cast<int>(initial.size());
  struct Open {
    int inode;
    bool append;
    uint64_t position;
  };
  std::map<std::pair<int, int>, Open> open;  // (pid, fd) -> file of the directory
  auto InDir = [&](const std::string& arg) { return DescriptorOf(arg).path == dir; };
  auto Add = [&](Step s) {
    disk.Apply(s);
    t.steps.push_back(std::move(s));
  };
  for (const Call& c : calls) {
    if (c.result < 0) continue;
    const std::string& n = c.name;
    if ((n == "openat" || n == "openat2") && c.args.size() >= 3 && InDir(c.args[0])) {
      const std::string name = Unescape(c.args[1]);
      const std::string& flags = c.args[2];
      const bool creates = flags.find("O_CREAT") != std::string::npos;
      const bool exclusive = flags.find("O_EXCL") != std::string::npos;
      auto known = disk.names.find(name);
      int inode;
      if (known != disk.names.end() && !(creates && exclusive)) {
        inode = known->second;
        if (flags.find("O_TRUNC") != std::string::npos) {
          Step s;
          s.kind = Step::Kind::Truncate;
          s.inode = inode;
          Add(s);
        }
      } else if (creates) {
        Step s;
        s.kind = Step::Kind::Create;
        s.inode = inode = nextInode++;
        s.name = name;
        Add(s);
      } else {
        continue;
      }
      open[{c.pid, static_cast<int>(c.result)}] = {inode, flags.find("O_APPEND") != std::string::npos, 0};
    } else if ((n == "write" || n == "pwrite64") && !c.args.empty()) {
      const Descriptor d = DescriptorOf(c.args[0]);
      const std::string data = Unescape(c.args.size() > 1 ? c.args[1] : "").substr(0, static_cast<size_t>(c.result));
      if (d.fd == 1) {
        for (size_t at = data.find("--- screen "); at != std::string::npos; at = data.find("--- screen ", at + 1))
          Add(Step{});
        continue;
      }
      auto f = open.find({c.pid, d.fd});
      if (f == open.end() || c.result == 0) continue;
      Step s;
      s.kind = Step::Kind::Write;
      s.inode = f->second.inode;
      s.data = data;
      if (n == "pwrite64") s.offset = std::strtoull(c.args.size() > 3 ? c.args[3].c_str() : "0", nullptr, 10);
      else s.offset = f->second.append ? disk.bytes[s.inode].size() : f->second.position;
      if (n == "write") f->second.position = s.offset + data.size();
      Add(s);
    } else if (n == "ftruncate" && c.args.size() == 2) {
      auto f = open.find({c.pid, DescriptorOf(c.args[0]).fd});
      if (f == open.end()) continue;
      Step s;
      s.kind = Step::Kind::Truncate;
      s.inode = f->second.inode;
      s.length = std::strtoull(c.args[1].c_str(), nullptr, 10);
      Add(s);
    } else if ((n == "fsync" || n == "fdatasync") && c.args.size() == 1) {
      if (InDir(c.args[0])) {
        Step s;
        s.kind = Step::Kind::DirSync;
        Add(s);
        continue;
      }
      auto f = open.find({c.pid, DescriptorOf(c.args[0]).fd});
      if (f == open.end()) continue;
      Step s;
      s.kind = Step::Kind::Sync;
      s.inode = f->second.inode;
      Add(s);
    } else if ((n == "renameat" || n == "renameat2") && c.args.size() >= 4 && InDir(c.args[0])) {
      Step s;
      s.kind = Step::Kind::Rename;
      s.name = Unescape(c.args[1]);
      s.to = Unescape(c.args[3]);
      auto known = disk.names.find(s.name);
      if (known == disk.names.end()) {
        t.error = "a rename of " + s.name + ", which the model does not know";
        continue;
      }
      s.inode = known->second;
      Add(s);
    } else if (n == "unlinkat" && c.args.size() >= 2 && InDir(c.args[0])) {
      Step s;
      s.kind = Step::Kind::Unlink;
      s.name = Unescape(c.args[1]);
      auto known = disk.names.find(s.name);
      if (known == disk.names.end()) continue;
      s.inode = known->second;
      Add(s);
    } else if (n == "close" && c.args.size() == 1) {
      open.erase({c.pid, DescriptorOf(c.args[0]).fd});
    } else if ((n == "linkat" || n == "link" || n == "rename" || n == "unlink") && !c.args.empty()) {
      // Calls by path: only the directory's own names matter.
      for (const auto& a : c.args)
        if (Unescape(a).rfind(dir + "/", 0) == 0) t.error = "a call the model does not know: " + n;
    }
  }
  return t;
}

// The volatile directory after each number of steps: [0] the start, [k]
// after k steps.
inline std::vector<Files> VolatileStates(const Trace& t) {
  Disk d = DiskOf(t.initial);
  std::vector<Files> out = {d.View()};
  for (const Step& s : t.steps) {
    d.Apply(s);
    out.push_back(d.View());
  }
  return out;
}

struct CrashOptions {
  bool everyByte = false;  // every write torn at every byte, however long
  size_t shortWrite = 64;  // writes up to this long are torn at every byte anyway
  size_t maxPerCut = 5000;  // more states of one cut than this: a sample of them
  size_t maxStates = 0;     // more states in all than this (0: no bound): a sample of them
  uint32_t seed = 1;
  // Files whose writes are torn at their first byte, their middle and their
  // line ends only (files no check reads, pending for long), so that they do
  // not multiply the states of the files that matter.
  std::function<bool(const std::string&)> rough;
};

struct CrashState {
  Files files;
  size_t acks = 0;  // acknowledgements made before the cut
  size_t cut = 0;   // steps made before the cut (the first cut that leaves this state)
};

namespace detail {

// Where a write of `data` may be torn: every byte of a short one; of a long
// one the first bytes, the last, the middle, every 4 KiB and every line end.
inline std::vector<size_t> TearPoints(const std::string& data, const CrashOptions& o, bool rough) {
  std::vector<size_t> at;
  const size_t n = data.size();
  if (rough) {
    std::set<size_t> s = {0, n / 2};
    for (size_t b = 0; b + 1 < n; ++b)
      if (data[b] == '\n') s.insert(b + 1);
    return {s.begin(), s.end()};
  }
  if (o.everyByte || n <= o.shortWrite) {
    for (size_t b = 0; b < n; ++b) at.push_back(b);
    return at;
  }
  std::set<size_t> s = {0, 1, n / 2, n - 1};
  for (size_t b = 4096; b < n; b += 4096) s.insert(b);
  for (size_t b = 0; b < n; ++b)
    if (data[b] == '\n') {
      s.insert(b);
      s.insert(b + 1);
    }
  for (size_t b : s)
    if (b < n) at.push_back(b);
  return at;
}

// `bytes` with the first `b` bytes of the write `w`; with `zeros`, the rest
// of the write's span that lies beyond the old end is zero bytes.
inline std::string Torn(std::string bytes, const Step& w, size_t b, bool zeros) {
  const size_t old = bytes.size();
  const size_t end = w.offset + (zeros ? w.data.size() : b);
  if (bytes.size() < end) bytes.resize(end, '\0');
  for (size_t i = 0; i < b; ++i) bytes[w.offset + i] = w.data[i];
  if (zeros)
    for (size_t i = b; i < w.data.size(); ++i)
      if (w.offset + i >= old) bytes[w.offset + i] = '\0';
  return bytes;
}

inline void ApplyData(std::string& bytes, const Step& s) {
  if (s.kind == Step::Kind::Truncate) {
    bytes.resize(s.length, '\0');
  } else {
    if (bytes.size() < s.offset + s.data.size()) bytes.resize(s.offset + s.data.size(), '\0');
    bytes.replace(s.offset, s.data.size(), s.data);
  }
}

// The bytes a power cut may leave of a file: its durable bytes, then every
// in-order prefix of its pending writes and cuts, the last possibly torn.
inline std::vector<std::string> ContentChoices(const std::string& durable, const std::vector<const Step*>& pending,
                                               const CrashOptions& o, bool rough) {
  std::set<std::string> out = {durable};
  std::string now = durable;
  for (const Step* s : pending) {
    if (s->kind == Step::Kind::Write)
      for (size_t b : TearPoints(s->data, o, rough)) {
        out.insert(Torn(now, *s, b, false));
        out.insert(Torn(now, *s, b, true));
      }
    ApplyData(now, *s);
    out.insert(now);
  }
  return {out.begin(), out.end()};
}

inline void ApplyName(std::map<std::string, int>& names, const Step& s, bool byName) {
  switch (s.kind) {
    case Step::Kind::Create: names[s.name] = s.inode; break;
    case Step::Kind::Rename:
      if (byName) {
        auto i = names.find(s.name);
        if (i == names.end()) break;
        const int inode = i->second;
        names.erase(i);
        names[s.to] = inode;
      } else {
        names[s.to] = s.inode;
        if (auto i = names.find(s.name); i != names.end() && i->second == s.inode) names.erase(i);
      }
      break;
    case Step::Kind::Unlink:
      if (auto i = names.find(s.name); i != names.end() && (byName || i->second == s.inode)) names.erase(i);
      break;
    default: break;
  }
}

}  // namespace detail

// Every distinct state a power cut may leave, at every point of the run,
// with the number of acknowledgements made before that point.
inline std::vector<CrashState> CrashStates(const Trace& t, const CrashOptions& o) {
  std::vector<CrashState> out;
  std::set<std::pair<size_t, Files>> seen;
  std::mt19937 random(o.seed);
  Disk now = DiskOf(t.initial);
  std::map<int, std::string> durable = now.bytes;
  std::map<int, std::vector<const Step*>> pending;  // writes and cuts since the file's last fsync
  std::map<std::string, int> durableNames = now.names;
  std::vector<const Step*> pendingNames;  // creates, renames, removals since the directory's last fsync
  size_t acks = 0;
  for (size_t cut = 0; cut <= t.steps.size(); ++cut) {
    if (cut > 0) {
      const Step& s = t.steps[cut - 1];
      now.Apply(s);
      switch (s.kind) {
        case Step::Kind::Create:
          durable[s.inode].clear();
          pending[s.inode].clear();
          pendingNames.push_back(&s);
          break;
        case Step::Kind::Write:
        case Step::Kind::Truncate: pending[s.inode].push_back(&s); break;
        case Step::Kind::Sync:
          durable[s.inode] = now.bytes[s.inode];
          pending[s.inode].clear();
          break;
        case Step::Kind::DirSync:
          durableNames = now.names;
          pendingNames.clear();
          break;
        case Step::Kind::Rename:
        case Step::Kind::Unlink: pendingNames.push_back(&s); break;
        case Step::Kind::Ack: ++acks; break;
      }
    }
    // The names a cut here may leave.
    std::set<std::map<std::string, int>> nameSets;
    const size_t m = pendingNames.size();
    const uint64_t subsets = m >= 20 ? (1u << 20) : (uint64_t{1} << m);
    for (uint64_t k = 0; k < subsets; ++k) {
      const uint64_t mask = m >= 20 ? random() : k;
      for (bool byName : {false, true}) {
        std::map<std::string, int> names = durableNames;
        for (size_t j = 0; j < m; ++j)
          if (mask >> j & 1) detail::ApplyName(names, *pendingNames[j], byName);
        nameSets.insert(names);
      }
    }
    for (const auto& names : nameSets) {
      // The bytes each file named may hold, and every combination of them.
      std::vector<std::pair<std::string, std::vector<std::string>>> choices;
      uint64_t product = 1;
      for (const auto& [name, inode] : names) {
        choices.emplace_back(name, detail::ContentChoices(durable[inode], pending[inode], o, o.rough && o.rough(name)));
        product *= choices.back().second.size();
      }
      const bool sample = product > o.maxPerCut;
      const uint64_t count = sample ? o.maxPerCut : product;
      for (uint64_t k = 0; k < count; ++k) {
        Files f;
        uint64_t rest = sample ? random() % product : k;
        for (const auto& [name, options] : choices) {
          f[name] = options[rest % options.size()];
          rest /= options.size();
        }
        if (seen.insert({acks, f}).second) out.push_back({std::move(f), acks, cut});
      }
    }
  }
  if (o.maxStates > 0 && out.size() > o.maxStates) {
    std::shuffle(out.begin(), out.end(), random);
    out.resize(o.maxStates);
    std::sort(out.begin(), out.end(), [](const CrashState& a, const CrashState& b) { return a.cut < b.cut; });
  }
  return out;
}

}  // namespace powercut
