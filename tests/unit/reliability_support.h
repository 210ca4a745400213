// Helpers of the reliability tests: a small file system of its own for the
// terminal directory (a tmpfs mount, when the tests run as root), beside the
// runs of other programs (tests/unit/process_support.h).
#pragma once
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/scratch_dir.h"
#include "tests/unit/process_support.h"

namespace test {

// A tmpfs of `kb` KiB mounted on a fresh directory; Mounted() is false when
// that is not possible (not root, no mount permission).
class SmallDisk {
 public:
  explicit SmallDisk(int kb = 64) {
    dir_ = base_ / "dir";
    ::mkdir(dir_.c_str(), 0755);
    if (::geteuid() != 0) return;
    std::string options = "size=" + std::to_string(kb) + "k,mode=0755";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Dir() const { return dir_; }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  const ScratchDir& Base() const { return base_; }

  // Bytes still free.
  long long Free() const {
    struct statvfs s{};
    ::statvfs(dir_.c_str(), &s);
    return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
  }
  // Fills the disk with FILLER.BIN until `leave` bytes are left free.
  void Fill(long long leave) {
    long long left = Free() - leave;
    std::ofstream f(File("FILLER.BIN"), std::ios::binary | std::ios::app);
    std::string block(4096, 'x');
    for (; left >= 4096; left -= 4096) f.write(block.data(), 4096);
    if (left > 0) f.write(block.data(), left);
  }
  void Unfill() { std::filesystem::remove(File("FILLER.BIN")); }
  bool ReadOnly(bool on) {
    unsigned long flags = MS_REMOUNT | (on ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  ScratchDir base_{"velmo-disk"};
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace test
