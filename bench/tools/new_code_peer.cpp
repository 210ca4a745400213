// The peer of a stored new code in the performance report: the least that a
// durable stored reading needs, and nothing else. For each code: one read of
// the readings file in 64 KiB blocks, searching "[code]" with memmem; when it
// is not there, open the file for appending, one write of "[code]1" CR LF,
// fsync, close (and, when the append created the file, fsync the directory
// too, so that the new name is on disk).
//
//   new_code_peer FILE CODE            one code
//   new_code_peer FILE --codes LIST    every line of LIST, in order
//
// Exit status 0 when every code was stored or found, 1 on an I/O error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// True when "[code]" occurs in the file; -1 on a read error.
int Present(const char* file, const std::string& sought) {
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char block[65536 + 256];
  const size_t m = sought.size();
  size_t carry = 0;
  int result = 0;
  for (;;) {
    ssize_t n = ::read(fd, block + carry, 65536);
    if (n < 0) {
      result = -1;
      break;
    }
    if (n == 0) break;
    size_t length = carry + static_cast<size_t>(n);
    if (::memmem(block, length, sought.data(), m) != nullptr) {
      result = 1;
      break;
    }
    // The last bytes may begin an occurrence that the next block ends.
    carry = length < m - 1 ? length : m - 1;
    std::memmove(block, block + length - carry, carry);
  }
  ::close(fd);
  return result;
}

bool Append(const char* file, const std::string& line) {
  bool created = false;
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = true;
  }
  if (fd < 0) return false;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && created) {
    std::string dir = file;
    size_t bar = dir.rfind('/');
    dir = bar == std::string::npos ? "." : dir.substr(0, bar + 1);
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = d >= 0 && ::fsync(d) == 0;
    if (d >= 0) ::close(d);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[2], "--codes") == 0)) {
    std::fprintf(stderr, "usage: new_code_peer FILE CODE | new_code_peer FILE --codes LIST\n");
    return 2;
  }
  std::vector<std::string> codes;
  if (argc == 3) {
    codes.push_back(argv[2]);
  } else {
    std::ifstream list(argv[3]);
    for (std::string c; std::getline(list, c);)
      if (!c.empty()) codes.push_back(c);
  }
  for (const auto& c : codes) {
    int p = Present(argv[1], "[" + c + "]");
    if (p < 0) return 1;
    if (p == 0 && !Append(argv[1], "[" + c + "]1\r\n")) return 1;
  }
  return 0;
}
