// A fresh directory for a test, a benchmark or a fuzz target, removed with
// everything in it when the object goes; the one scratch directory of the
// tests, the fuzz targets and the benchmarks.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace test {

class ScratchDir {
 public:
  // A directory `parent`/`prefix`-XXXXXX (the X made unique).
  explicit ScratchDir(const std::string& prefix = "velmo-test", const std::string& parent = "/tmp") {
    // Appended piece by piece: g++ 12 takes the moves of a chain of + for
    // copies out of bounds in the optimised builds (-Warray-bounds).
    std::string name = parent;
    name += '/';
    name += prefix;
    name += "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name;
  }
  ~ScratchDir() {
    std::error_code e;
    std::filesystem::remove_all(path_, e);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }

  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(File(name), std::ios::binary) << data;
  }
  // The bytes of `name`, empty when it cannot be read.
  std::string Read(const std::string& name) const { return ReadIfExists(name).value_or(""); }
  // The bytes of `name`, nothing when it cannot be opened.
  std::optional<std::string> ReadIfExists(const std::string& name) const {
    std::ifstream f(File(name), std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

 private:
  std::string path_;
};

}  // namespace test
