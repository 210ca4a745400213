// A serial line between two programs, at a fixed speed: two pseudo-terminals
// whose bytes are passed from one to the other no faster than a real line at
// BAUD would carry them (10 bit times a byte, 8N1), in both directions at
// once. A plain pty pair carries a megabyte a second whatever speed is set on
// it, so a protocol that does not pace itself would look faster than any
// real line allows.
//
//   paced_line BAUD LOG [alone] [chunk N]
//
// Prints "A=PATH" and "B=PATH" (the two ends), then passes bytes until
// SIGTERM or SIGINT. With "alone" there is no B end: what A sends is taken off
// at the line's speed and dropped. LOG gets one line per byte delivered:
// "a US HEX" for A to B, "b US HEX" for B to A, US the microseconds since the
// start at which the byte was handed to the far end.
//
// Without "chunk" each byte is handed over as soon as it has crossed the
// line: one byte at a time at line rate, the worst case for a reader. With
// "chunk N" the far end receives as a PC's serial port delivers: bytes wait
// in a receive FIFO until N have come, or until the line has been silent for
// 4 byte times (a 16550 UART's trigger level and character timeout; a USB
// adapter's latency timer is the same idea).
//
// Built by bench/run on its own (it is a tool, not a benchmark).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

volatile sig_atomic_t g_end = 0;
void OnSignal(int) { g_end = 1; }

int64_t Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct PtyEnd {
  int master = -1, slave = -1;
  char name[128] = {};
};

bool Open(PtyEnd& e) {
  if (openpty(&e.master, &e.slave, e.name, nullptr, nullptr) != 0) return false;
  termios t;
  tcgetattr(e.slave, &t);
  cfmakeraw(&t);
  tcsetattr(e.slave, TCSANOW, &t);
  fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// One direction of the line: bytes read from `from` wait here until the line
// has carried them, then in the far end's receive FIFO until it hands them
// over.
struct Direction {
  char label;
  int from, to;  // to < 0: dropped at the far end
  std::deque<uint8_t> queue;
  int64_t freed = 0;  // when the line is free for the next byte (ns)
  std::vector<uint8_t> fifo;
  int64_t arrived = 0;  // when the last byte came into the FIFO (ns)
  uint64_t delivered = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: paced_line BAUD LOG [alone]\n");
    return 2;
  }
  const long baud = std::atol(argv[1]);
  if (baud <= 0) return 2;
  const int64_t byteDuration = 10LL * 1'000'000'000 / baud;
  FILE* log = std::fopen(argv[2], "w");
  if (log == nullptr) return 1;
  bool alone = false;
  size_t chunk = 1;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "alone") == 0) alone = true;
    if (std::strcmp(argv[i], "chunk") == 0 && i + 1 < argc) chunk = static_cast<size_t>(std::atol(argv[++i]));
  }
  if (chunk < 1) chunk = 1;
  const int64_t fifoTimeout = 4 * byteDuration;

  PtyEnd A, B;
  if (!Open(A) || (!alone && !Open(B))) {
    std::perror("openpty");
    return 1;
  }
  std::printf("A=%s\n", A.name);
  if (!alone) std::printf("B=%s\n", B.name);
  std::fflush(stdout);

  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  const int64_t start = Now();
  Direction directions[2] = {{'a', A.master, alone ? -1 : B.master, {}, 0, {}, 0, 0},
                             {'b', alone ? -1 : B.master, A.master, {}, 0, {}, 0, 0}};
  const int nDirections = alone ? 1 : 2;

  while (!g_end) {
    // Wake at the next byte due to leave the line, or at input.
    int64_t now = Now();
    int64_t next = -1;
    for (int i = 0; i < nDirections; ++i) {
      const Direction& d = directions[i];
      if (!d.queue.empty()) {
        int64_t when = d.freed + byteDuration;
        if (next < 0 || when < next) next = when;
      }
      if (!d.fifo.empty()) {
        int64_t when = d.arrived + fifoTimeout;
        if (next < 0 || when < next) next = when;
      }
    }
    pollfd p[2];
    for (int i = 0; i < nDirections; ++i) p[i] = {directions[i].from, POLLIN, 0};
    timespec wait{};
    timespec* pa = nullptr;
    if (next >= 0) {
      int64_t d = next > now ? next - now : 0;
      wait.tv_sec = d / 1'000'000'000;
      wait.tv_nsec = d % 1'000'000'000;
      pa = &wait;
    }
    int r = ppoll(p, nDirections, pa, nullptr);
    if (r < 0 && errno != EINTR) break;
    now = Now();
    for (int i = 0; i < nDirections; ++i) {
      Direction& s = directions[i];
      if (r > 0 && (p[i].revents & POLLIN)) {
        uint8_t block[4096];
        ssize_t n = read(s.from, block, sizeof block);
        for (ssize_t k = 0; k < n; ++k) {
          // A byte finding the line idle starts at once.
          if (s.queue.empty() && s.freed + byteDuration < now) s.freed = now - byteDuration;
          s.queue.push_back(block[k]);
        }
      }
      // Every byte whose last bit time has passed is in the far end's FIFO;
      // the FIFO is handed over byte by byte, or once it holds a chunk, or
      // once the line has been silent for the FIFO's timeout.
      while (!s.queue.empty() && s.freed + byteDuration <= now) {
        s.freed += byteDuration;
        s.fifo.push_back(s.queue.front());
        s.queue.pop_front();
        s.arrived = now;
      }
      if (s.fifo.empty() || (s.fifo.size() < chunk && now - s.arrived < fifoTimeout)) continue;
      const uint8_t* output = s.fifo.data();
      const size_t n = s.fifo.size();
      for (size_t k = 0; k < n; ++k)
        std::fprintf(log, "%c %lld %02x\n", s.label, static_cast<long long>((now - start) / 1000), output[k]);
      size_t done = 0;
      while (s.to >= 0 && done < n) {
        ssize_t w = write(s.to, output + done, n - done);
        if (w > 0) {
          done += static_cast<size_t>(w);
        } else if (errno == EAGAIN || errno == EINTR) {
          pollfd q{s.to, POLLOUT, 0};
          poll(&q, 1, 100);
        } else {
          break;
        }
      }
      s.delivered += n;
      s.fifo.clear();
    }
  }
  std::fclose(log);
  for (int i = 0; i < nDirections; ++i)
    std::fprintf(stderr, "paced_line: %c %llu bytes\n", directions[i].label,
                 static_cast<unsigned long long>(directions[i].delivered));
  return 0;
}
