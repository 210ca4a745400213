#include "host/writable_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

namespace host {

namespace {

// Why `name` (relative to `at`) may not be written by this process (its
// effective ids): an errno value, or 0 (also when it does not exist).
int AccessError(int at, const std::string& name, int mode) {
  if (::faccessat(at, name.c_str(), mode, AT_EACCESS) == 0 || errno == ENOENT) return 0;
  return errno;
}

std::string Why(int error) { return error == EROFS ? "a read-only file system" : std::strerror(error); }

}  // namespace

std::string UnwritableDirectoryNote(const std::string& dir, int fd) {
  const std::string head = "the terminal's directory " + dir + " ";
  const std::string tail = ": no reading can be stored, the first one ends the program";
  const int at = fd >= 0 ? fd : AT_FDCWD;
  // The directory itself first: on a read-only file system (or mount) the
  // answer is EROFS, whatever the permissions.
  if (int e = AccessError(at, fd >= 0 ? "." : dir, W_OK | X_OK); e != 0)
    return e == EROFS ? head + "is on a read-only file system" + tail : head + "cannot be written (" + Why(e) + ")" + tail;
  if (int e = AccessError(at, fd >= 0 ? "LETTURE.TXT" : dir + "/LETTURE.TXT", W_OK); e != 0)
    return "LETTURE.TXT in " + dir + " cannot be written (" + Why(e) + ")" + tail;
  struct statvfs fs{};
  if ((fd >= 0 ? ::fstatvfs(fd, &fs) : ::statvfs(dir.c_str(), &fs)) != 0) return "";
  if (fs.f_flag & ST_RDONLY) return head + "is on a read-only file system" + tail;
  if (fs.f_bavail == 0) return head + "is on a full file system" + tail;
  if (fs.f_files > 0 && fs.f_favail == 0) return head + "is on a file system with no free inode" + tail;
  return "";
}

}  // namespace host
