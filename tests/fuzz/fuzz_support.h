// What the fuzz targets share: one scratch root per process holding the
// terminal directory ("dir") and an empty working directory ("cwd"), and
// runs of program pieces on a fresh simulated terminal.
//
// The root is removed when the process ends. The replay driver also checks
// that nothing outside "dir" was created or changed while the inputs ran.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "host/session.h"
#include "platform/dosfile.h"

namespace fuzz {

struct Root {
  std::string root, dir, cwd;
};

inline const Root& Dirs() {
  // Never destroyed: the removal at exit still needs the names.
  static const Root* r = [] {
    auto* p = new Root;
    Root& x = *p;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    x.root = pattern;
    x.dir = x.root + "/dir";
    x.cwd = x.root + "/cwd";
    ::mkdir(x.dir.c_str(), 0700);
    ::mkdir(x.cwd.c_str(), 0700);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(Dirs().root, e);
    });
    return p;
  }();
  return *r;
}

// Empties the terminal directory.
inline void EmptyDir() {
  std::error_code e;
  for (const auto& entry : std::filesystem::directory_iterator(Dirs().dir, e))
    std::filesystem::remove_all(entry.path(), e);
}

inline void Put(const std::string& name, const uint8_t* data, size_t n) {
  std::ofstream f(Dirs().dir + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}
inline void Put(const std::string& name, const std::string& data) {
  Put(name, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// The file's bytes; `exists` false when it is missing.
inline std::string Contents(const std::string& name, bool* exists = nullptr) {
  std::ifstream f(Dirs().dir + "/" + name, std::ios::binary);
  if (exists) *exists = static_cast<bool>(f);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs `piece` (or the whole program) on a fresh terminal in the terminal
// directory, driven by `script`, without the trace.
inline host::SessionResult RunOnTerminal(const std::string& script, std::function<int()> piece = {}) {
  host::SessionOptions o;
  o.directory = Dirs().dir;
  o.script = script;
  o.trace = false;
  return host::RunSession(o, std::move(piece));
}

// Reads the input a piece at a time.
class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t Byte() { return pos_ < n_ ? d_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  // Up to `max` bytes, the length taken from the next byte.
  std::string Piece(size_t max) {
    size_t k = Byte() % (max + 1);
    if (k > n_ - pos_) k = n_ - pos_;
    std::string s(reinterpret_cast<const char*>(d_ + pos_), k);
    pos_ += k;
    return s;
  }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(d_ + pos_), n_ - pos_);
    pos_ = n_;
    return s;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

// A finding: print what and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

}  // namespace fuzz
