/*
 * Bytes are gathered in a memory buffer, put into a scratch file at explicit offsets, and given
 * their final name by Commit, which syncs the data first. The first failure is kept in error_ and
 * stops further writes until Restart clears it. size_ counts the buffered bytes as well as those
 * already in the file, so the file can be read back only after a flush, as ReadBack does. The
 * stream class holds a block of its own in front of this buffer, so it must be flushed before
 * Commit or its last characters are left out.
 */
#include "receiver/output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/duration.h"

namespace receiver {

namespace {

constexpr size_t kBuffer = 64 * 1024;

std::string Base(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// umask can be read only by setting it, so the old mask is put back at once. mkostemp creates
// files with mode 0600; this gives the mode a plain open would have given: with mask 022, 0666
// becomes 0644.
mode_t CreationMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  // Must run before dirFd_ is closed, since the name is relative to that directory. After a
  // successful Commit scratchName_ is empty, so nothing is unlinked.
  if (named_ && !scratchName_.empty() && dirFd_ >= 0) ::unlinkat(dirFd_, scratchName_.c_str(), 0);
  if (dirFd_ >= 0) ::close(dirFd_);
}

// Reads errno, so it must be called before anything that could change it. The result is false in
// both cases, for callers to return directly.
bool OutputFile::Fail(const std::string& what) {
  if (error_.empty()) error_ = what + ": " + std::strerror(errno);
  return false;
}

bool OutputFile::Open(const std::string& path, bool replace, std::string* error) {
  path_ = path;
  replace_ = replace;
  struct stat st{};
  if (path.empty() || path.back() == '/') {
    *error = "\"" + path + "\" is not a file name";
    return false;
  }
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = path + " is a directory";
      return false;
    }
    if (!replace) {
      *error = path + " already exists (--force replaces it)";
      return false;
    }
    // Commit renames over the old name, so with `replace` a device or pipe would itself be swapped
    // for a plain file.
    if (!S_ISREG(st.st_mode)) {
      *error = path + " is not a regular file";
      return false;
    }
  }
  return OpenScratch(Directory(path), error);
}

bool OutputFile::OpenScratch(const std::string& directory, std::string* error) {
  directory_ = directory;
  const std::string& name = path_.empty() ? directory : path_;
  dirFd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) {
    *error = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
    // No unnamed files here: a named scratch copy beside the file.
    std::string model = directory + "/." + (path_.empty() ? std::string("velmo-receive") : Base(path_)) +
                        ".part-XXXXXX";
    fd_ = ::mkostemp(model.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      named_ = true;
      // mkostemp has replaced the X's inside model by now, so the real name can be taken from it.
      scratchName_ = Base(model);
      ::fchmod(fd_, CreationMode());
    }
  }
  if (fd_ < 0) {
    *error = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  buffer_.reserve(kBuffer);
  return true;
}

bool OutputFile::Flush() {
  if (!error_.empty()) return false;
  // With size_ at 70000 and 4464 bytes buffered, the buffer belongs at offset 65536. A short write
  // only advances done, and the loop writes the rest after it.
  uint64_t at = size_ - buffer_.size();
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t w = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                         static_cast<off_t>(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return Fail("cannot write " + (path_.empty() ? std::string("a scratch file in ") + directory_ : path_));
    }
    done += static_cast<size_t>(w);
  }
  buffer_.clear();
  return true;
}

bool OutputFile::Write(const uint8_t* p, size_t n) {
  if (fd_ < 0 || !error_.empty()) return false;
  while (n > 0) {
    // A full buffer is flushed at once, so there is room here and k is at least 1. Writing 100000
    // bytes into an empty buffer puts 65536 in the file and leaves 34464 buffered.
    size_t k = std::min(n, kBuffer - buffer_.size());
    buffer_.insert(buffer_.end(), p, p + k);
    size_ += k;
    p += k;
    n -= k;
    if (buffer_.size() == kBuffer && !Flush()) return false;
  }
  return true;
}

bool OutputFile::Restart() {
  if (fd_ < 0) return false;
  buffer_.clear();
  size_ = 0;
  error_.clear();
  if (::ftruncate(fd_, 0) != 0) return Fail("cannot write " + path_);
  return true;
}

bool OutputFile::ReadAt(uint64_t offset, uint8_t* p, size_t n, size_t* got) {
  for (;;) {
    // offset must be below size_, or the unsigned difference wraps. The read may return fewer than
    // n bytes; the caller continues from *got.
    ssize_t r = ::pread(fd_, p, std::min<uint64_t>(n, size_ - offset), static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return Fail("cannot read back the scratch copy of " + (path_.empty() ? directory_ : path_));
    }
    *got = static_cast<size_t>(r);
    return true;
  }
}

bool OutputFile::Sync(std::string* error) {
  if (fd_ < 0) {
    *error = "cannot write " + path_ + ": not open";
    return false;
  }
  // Fail returns false, so !Fail(...) is true: it records the fsync error and still leads into
  // this branch.
  if (!Flush() || (::fsync(fd_) != 0 && !Fail("cannot write " + path_))) {
    *error = error_;
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  auto fail = [&](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return false;
  };
  if (!Sync(error)) return false;
  std::string base = Base(path_);
  if (!named_) {
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    auto link = [&](const std::string& name) {
      int r = ::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW);
      // Where /proc is not mounted the first link fails with ENOENT; this one names the descriptor
      // itself and needs no path.
      if (r != 0 && errno == ENOENT) r = ::linkat(fd_, "", dirFd_, name.c_str(), AT_EMPTY_PATH);
      return r == 0;
    };
    if (!replace_) {
      // linkat refuses an existing name in the same step that creates the new one, so a file that
      // appeared after Open is not overwritten.
      if (!link(base)) {
        if (errno == EEXIST) {
          *error = path_ + " appeared while the data came: not replaced";
          return false;
        }
        return fail("cannot create " + path_);
      }
    } else {
      // Under a scratch name first, then renamed over the old file.
      std::string temporary;
      for (int i = 0;; ++i) {
        temporary = "." + base + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(i);
        if (link(temporary)) break;
        if (errno != EEXIST || i > 100) return fail("cannot create " + path_);
      }
      if (::renameat(dirFd_, temporary.c_str(), dirFd_, base.c_str()) != 0) {
        // unlinkat may change errno, and fail() below reads it for the message.
        int e = errno;
        ::unlinkat(dirFd_, temporary.c_str(), 0);
        errno = e;
        return fail("cannot replace " + path_);
      }
    }
  } else {
    int r = replace_ ? ::renameat(dirFd_, scratchName_.c_str(), dirFd_, base.c_str())
                     : ::renameat2(dirFd_, scratchName_.c_str(), dirFd_, base.c_str(), RENAME_NOREPLACE);
    if (r != 0 && !replace_ && errno == EINVAL) {
      // No RENAME_NOREPLACE here: a link refuses an existing name too.
      r = ::linkat(dirFd_, scratchName_.c_str(), dirFd_, base.c_str(), 0);
      if (r == 0) ::unlinkat(dirFd_, scratchName_.c_str(), 0);
    }
    if (r != 0) {
      if (errno == EEXIST) {
        *error = path_ + " appeared while the data came: not replaced";
        return false;
      }
      return fail("cannot create " + path_);
    }
    scratchName_.clear();
  }
  ::fsync(dirFd_);
  ::close(fd_);
  fd_ = -1;
  return true;
}

OutputFileStream::Buffer::int_type OutputFileStream::Buffer::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int OutputFileStream::Buffer::sync() {
  const size_t n = static_cast<size_t>(pptr() - pbase());
  // The pointers are reset before the write, but the bytes stay in block_ and n was taken first.
  // They are gone from the stream even if Write fails, and on success may still sit in the
  // OutputFile's buffer.
  setp(block_, block_ + sizeof block_);
  return n == 0 || file_.Write(reinterpret_cast<const uint8_t*>(block_), n) ? 0 : -1;
}

bool ParseDuration(const std::string& text, double* seconds) {
  uint64_t us = 0;
  // Zero is refused here, and *seconds is left untouched on failure. "1.5s" gives us = 1500000,
  // hence 1.5.
  if (!common::ParseDuration(text, &us, 1'000'000) || us == 0) return false;
  *seconds = static_cast<double>(us) / 1e6;
  return true;
}

}  // namespace receiver
