// Helpers of the serial line tests: peers driven from the test (raw file
// descriptors, a socat pty pair) and bounded reads; the PC tool runs as a
// test::Child (tests/unit/process_support.h).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "serial/line.h"
#include "tests/unit/process_support.h"

namespace test {

inline bool ProgramPresent(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Reads from `line` until `n` bytes came or `ms` passed (poll, no spin).
inline std::vector<uint8_t> ReadFrom(serial::Line& line, size_t n, int ms = 5000) {
  std::vector<uint8_t> v;
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t buf[4096];
  while (v.size() < n && std::chrono::steady_clock::now() < limit) {
    size_t k = line.Read(buf, std::min(sizeof buf, n - v.size()));
    if (k > 0) {
      v.insert(v.end(), buf, buf + k);
      continue;
    }
    pollfd p{line.Fd(), POLLIN, 0};
    if (p.fd >= 0)
      ::poll(&p, 1, 20);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return v;
}

// Reads from a raw descriptor until `n` bytes came or `ms` passed.
inline std::vector<uint8_t> ReadFd(int fd, size_t n, int ms = 5000) {
  std::vector<uint8_t> v;
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t buf[4096];
  while (v.size() < n && std::chrono::steady_clock::now() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - v.size()));
    if (k > 0) v.insert(v.end(), buf, buf + k);
    else if (k == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return v;
}

inline void WriteFd(int fd, const std::vector<uint8_t>& v) {
  size_t done = 0;
  while (done < v.size()) {
    ssize_t w = ::write(fd, v.data() + done, v.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      return;
    }
  }
}

inline std::vector<uint8_t> Byte(const std::string& s) { return {s.begin(), s.end()}; }

// Opens a tty path raw, as a terminal program would.
inline int OpenRawTty(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// Two linked pseudo-terminals made by socat, as a null-modem cable.
class SocatPair {
 public:
  explicit SocatPair(const std::string& dir) {
    a_ = dir + "/ttyA";
    b_ = dir + "/ttyB";
    std::string pa = "pty,raw,echo=0,link=" + a_, pb = "pty,raw,echo=0,link=" + b_;
    pid_ = ::fork();
    if (pid_ == 0) {
      int nul = ::open("/dev/null", O_RDWR);
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
      ::execlp("socat", "socat", pa.c_str(), pb.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 250; ++i) {
      if (std::filesystem::exists(a_) && std::filesystem::exists(b_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SocatPair() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return std::filesystem::exists(a_) && std::filesystem::exists(b_); }
  // The real device paths (kermit locks by the device name).
  std::string A() const { return std::filesystem::canonical(a_).string(); }
  std::string B() const { return std::filesystem::canonical(b_).string(); }

 private:
  std::string a_, b_;
  pid_t pid_ = -1;
};

}  // namespace test
