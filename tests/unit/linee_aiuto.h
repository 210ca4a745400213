// Helpers of the serial line tests: peers driven from the test (raw file
// descriptors, a socat pty pair), bounded reads, and the PC tool as a child.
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

namespace test {

inline bool ProgrammaPresente(const std::string& nome) {
  std::string cmd = "command -v " + nome + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Reads from `linea` until `n` bytes came or `ms` passed (poll, no spin).
inline std::vector<uint8_t> LeggiDa(serial::Line& linea, size_t n, int ms = 5000) {
  std::vector<uint8_t> v;
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t buf[4096];
  while (v.size() < n && std::chrono::steady_clock::now() < limite) {
    size_t k = linea.Read(buf, std::min(sizeof buf, n - v.size()));
    if (k > 0) {
      v.insert(v.end(), buf, buf + k);
      continue;
    }
    pollfd p{linea.Fd(), POLLIN, 0};
    if (p.fd >= 0)
      ::poll(&p, 1, 20);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return v;
}

// Reads from a raw descriptor until `n` bytes came or `ms` passed.
inline std::vector<uint8_t> LeggiFd(int fd, size_t n, int ms = 5000) {
  std::vector<uint8_t> v;
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t buf[4096];
  while (v.size() < n && std::chrono::steady_clock::now() < limite) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t k = ::read(fd, buf, std::min(sizeof buf, n - v.size()));
    if (k > 0) v.insert(v.end(), buf, buf + k);
    else if (k == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return v;
}

inline void ScriviFd(int fd, const std::vector<uint8_t>& v) {
  size_t fatto = 0;
  while (fatto < v.size()) {
    ssize_t w = ::write(fd, v.data() + fatto, v.size() - fatto);
    if (w > 0) {
      fatto += static_cast<size_t>(w);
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
inline int ApriTtyGrezzo(const std::string& percorso) {
  int fd = ::open(percorso.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// Two linked pseudo-terminals made by socat, as a null-modem cable.
class CoppiaSocat {
 public:
  explicit CoppiaSocat(const std::string& cartella) {
    a_ = cartella + "/ttyA";
    b_ = cartella + "/ttyB";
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
  ~CoppiaSocat() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Pronta() const { return std::filesystem::exists(a_) && std::filesystem::exists(b_); }
  // The real device paths (kermit locks by the device name).
  std::string A() const { return std::filesystem::canonical(a_).string(); }
  std::string B() const { return std::filesystem::canonical(b_).string(); }

 private:
  std::string a_, b_;
  pid_t pid_ = -1;
};

// A child process with its output captured in files.
struct Figlio {
  pid_t pid = -1;
  int Attendi(int ms = 30000) {
    auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int st = 0;
    while (std::chrono::steady_clock::now() < limite) {
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    pid = -1;
    return -1;
  }
  ~Figlio() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts `argv` with stdin from /dev/null and stdout/stderr into the files.
inline void Avvia(Figlio& f, const std::vector<std::string>& argv, const std::string& out,
                  const std::string& err) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  f.pid = ::fork();
  if (f.pid == 0) {
    int nul = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(nul, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execvp(a[0], a.data());
    ::_exit(127);
  }
}

}  // namespace test
