// The terminal's side of a framed transfer, for bench/run's measurement of
// velmo-receive serve on many lines: asks whether the PC is ready (ETX,
// again every half second) until it answers "?", sends FILE framed as the
// terminal frames it (STX "@1" count ETX STX "@3" checksum ETX STX "@2" data
// ETX) in one write, and waits for the verdict. The line (a paced_line end)
// sets the pace. Exit status 0 once the PC answered "o".
//
//   frame_sender LINE FILE [blind]
//
// "blind": the same bytes, ETX and the frame, without waiting for answers,
// for a peer that only reads the line; their number is printed first.
//
// Built by bench/run on its own (it is a tool, not a benchmark).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// The next byte from the PC within `ms`, or -1.
int Answer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return -1;
  unsigned char b;
  return ::read(fd, &b, 1) == 1 ? b : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: frame_sender LINE FILE [blind]\n");
    return 2;
  }
  const bool blind = argc > 3 && std::strcmp(argv[3], "blind") == 0;
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  const std::string d = data.str();
  unsigned long sum = 0;
  for (unsigned char c : d) sum += c;
  const std::string frame = "\x02@1" + std::to_string(d.size()) + "\x03\x02@3" + std::to_string(sum) + "\x03\x02@2" +
                            d + "\x03";
  int fd = ::open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  if (blind) {
    std::printf("%zu\n", frame.size() + 1);  // the bytes that will come out at the far end
    std::fflush(stdout);
    return WriteAll(fd, "\x03" + frame) ? 0 : 1;
  }
  for (int tries = 0; tries < 600; ++tries) {
    if (!WriteAll(fd, "\x03")) return 1;
    int a = Answer(fd, 500);
    if (a == '?') {
      if (!WriteAll(fd, frame)) return 1;
      for (;;) {
        a = Answer(fd, 600000);
        if (a == 'o') return 0;
        if (a < 0 || a == 'k' || a == 27) return 1;
      }
    }
  }
  return 1;
}
