#include "host/writable_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

namespace host {

namespace {

// Why `path` may not be written by this process (its effective ids), or
// empty.
std::string WhyNotWritable(const std::string& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return "";
  if (errno == ENOENT) return "";
  if (errno == EROFS) return "a read-only file system";
  return std::strerror(errno);
}

}  // namespace

std::string UnwritableDirectoryNote(const std::string& dir) {
  const std::string head = "the terminal's directory " + dir + " ";
  const std::string tail = ": no reading can be stored, the first one ends the program";
  struct statvfs fs{};
  const bool haveFs = ::statvfs(dir.c_str(), &fs) == 0;
  if (haveFs && (fs.f_flag & ST_RDONLY)) return head + "is on a read-only file system" + tail;
  if (std::string why = WhyNotWritable(dir, W_OK | X_OK); !why.empty())
    return head + "cannot be written (" + why + ")" + tail;
  if (std::string why = WhyNotWritable(dir + "/LETTURE.TXT", W_OK); !why.empty())
    return "LETTURE.TXT in " + dir + " cannot be written (" + why + ")" + tail;
  if (haveFs && fs.f_bavail == 0) return head + "is on a full file system" + tail;
  if (haveFs && fs.f_files > 0 && fs.f_favail == 0)
    return head + "is on a file system with no free inode" + tail;
  return "";
}

}  // namespace host
