// Files the receiver writes: each is written in full or not at all. The
// data goes to a scratch copy in the file's directory, made when the file is
// opened (so a file that cannot be created is known before the terminal is
// answered), and becomes the file at Commit: flushed to disk, then linked
// into place. Without `replace` an existing file is never touched: Open
// refuses it, and Commit fails if one has appeared since.
//
// The scratch copy has no name (O_TMPFILE) where the file system allows it,
// so a receiver killed in the middle leaves nothing behind; elsewhere it is
// ".NAME.part-XXXXXX" beside the file, removed on every path but a kill.
#pragma once
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace receiver {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Makes the scratch copy for `path`. False, with *error saying what is
  // wrong with which file, when the file exists (and `replace` is false),
  // is a directory, or cannot be created there.
  bool Open(const std::string& path, bool replace, std::string* error);
  // A scratch file with no destination, in `directory`: data that is read
  // back and then dropped.
  bool OpenScratch(const std::string& directory, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  bool Write(const uint8_t* p, size_t n);
  bool Write(const std::string& s) { return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Empties the scratch copy, for a new attempt.
  bool Restart();
  // Everything written so far, handed to `chunk` from the start in blocks.
  template <typename F>
  bool ReadBack(F&& chunk);
  uint64_t Size() const { return size_; }
  // The first write or read error, naming the file ("cannot write FILE: ...").
  const std::string& Error() const { return error_; }

  // Flushes the scratch copy to disk.
  bool Sync(std::string* error);
  // Sync, then the scratch copy becomes the file.
  bool Commit(std::string* error);

 private:
  bool Flush();
  bool Fail(const std::string& what);
  bool ReadAt(uint64_t offset, uint8_t* p, size_t n, size_t* got);

  std::string path_, scratchName_, directory_;
  int fd_ = -1, dirFd_ = -1;
  bool replace_ = false, named_ = false;
  std::vector<uint8_t> buffer_;
  uint64_t size_ = 0;
  std::string error_;
};

template <typename F>
bool OutputFile::ReadBack(F&& chunk) {
  if (!Flush()) return false;
  uint8_t block[64 * 1024];
  for (uint64_t at = 0; at < size_;) {
    size_t got = 0;
    if (!ReadAt(at, block, sizeof block, &got)) return false;
    if (!chunk(block, got)) return false;
    at += got;
  }
  return true;
}

// An output stream onto an OutputFile: what is written goes to its scratch
// copy, in blocks. A write error fails the stream (the file says why).
class OutputFileStream : public std::ostream {
 public:
  explicit OutputFileStream(OutputFile& file) : std::ostream(&buffer_), buffer_(file) {}

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(OutputFile& file) : file_(file) { setp(block_, block_ + sizeof block_); }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    OutputFile& file_;
    char block_[16 * 1024];
  };
  Buffer buffer_;
};

// "5s", "500ms", "2m", "1.5h", "1.5s" or a bare number of seconds, as
// common/duration.h reads them; false when the text is none of these or is
// no longer than zero.
bool ParseDuration(const std::string& text, double* seconds);

}  // namespace receiver
