// A serial line between two programs, at a fixed speed: two pseudo-terminals
// whose bytes are passed from one to the other no faster than a real line at
// BAUD would carry them (10 bit times a byte, 8N1), in both directions at
// once. A plain pty pair carries a megabyte a second whatever speed is set on
// it, so a protocol that does not pace itself would look faster than any
// real line allows.
//
//   linea BAUD LOG [solo]
//
// Prints "A=PATH" and "B=PATH" (the two ends), then passes bytes until
// SIGTERM or SIGINT. With "solo" there is no B end: what A sends is taken off
// at the line's speed and dropped. LOG gets one line per byte delivered:
// "a US HEX" for A to B, "b US HEX" for B to A, US the microseconds since the
// start at which the byte left the line.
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
#include <deque>

namespace {

volatile sig_atomic_t g_fine = 0;
void Fine(int) { g_fine = 1; }

int64_t Adesso() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Estremo {
  int master = -1, slave = -1;
  char nome[128] = {};
};

bool Apri(Estremo& e) {
  if (openpty(&e.master, &e.slave, e.nome, nullptr, nullptr) != 0) return false;
  termios t;
  tcgetattr(e.slave, &t);
  cfmakeraw(&t);
  tcsetattr(e.slave, TCSANOW, &t);
  fcntl(e.master, F_SETFL, fcntl(e.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// One direction of the line: bytes read from `da` wait here until the line
// has carried them.
struct Senso {
  char etichetta;
  int da, a;  // a < 0: dropped at the far end
  std::deque<uint8_t> coda;
  int64_t libera = 0;  // when the line is free for the next byte (ns)
  uint64_t consegnati = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: linea BAUD LOG [solo]\n");
    return 2;
  }
  const long baud = std::atol(argv[1]);
  if (baud <= 0) return 2;
  const int64_t durataByte = 10LL * 1'000'000'000 / baud;
  FILE* log = std::fopen(argv[2], "w");
  if (log == nullptr) return 1;
  const bool solo = argc > 3;

  Estremo A, B;
  if (!Apri(A) || (!solo && !Apri(B))) {
    std::perror("openpty");
    return 1;
  }
  std::printf("A=%s\n", A.nome);
  if (!solo) std::printf("B=%s\n", B.nome);
  std::fflush(stdout);

  signal(SIGTERM, Fine);
  signal(SIGINT, Fine);
  signal(SIGPIPE, SIG_IGN);

  const int64_t inizio = Adesso();
  Senso sensi[2] = {{'a', A.master, solo ? -1 : B.master, {}, 0, 0},
                    {'b', solo ? -1 : B.master, A.master, {}, 0, 0}};
  const int nSensi = solo ? 1 : 2;

  while (!g_fine) {
    // Wake at the next byte due to leave the line, or at input.
    int64_t ora = Adesso();
    int64_t prossimo = -1;
    for (int i = 0; i < nSensi; ++i)
      if (!sensi[i].coda.empty()) {
        int64_t quando = sensi[i].libera + durataByte;
        if (prossimo < 0 || quando < prossimo) prossimo = quando;
      }
    pollfd p[2];
    for (int i = 0; i < nSensi; ++i) p[i] = {sensi[i].da, POLLIN, 0};
    timespec attesa{};
    timespec* pa = nullptr;
    if (prossimo >= 0) {
      int64_t d = prossimo > ora ? prossimo - ora : 0;
      attesa.tv_sec = d / 1'000'000'000;
      attesa.tv_nsec = d % 1'000'000'000;
      pa = &attesa;
    }
    int r = ppoll(p, nSensi, pa, nullptr);
    if (r < 0 && errno != EINTR) break;
    ora = Adesso();
    for (int i = 0; i < nSensi; ++i) {
      Senso& s = sensi[i];
      if (r > 0 && (p[i].revents & POLLIN)) {
        uint8_t blocco[4096];
        ssize_t n = read(s.da, blocco, sizeof blocco);
        for (ssize_t k = 0; k < n; ++k) {
          // A byte finding the line idle starts at once.
          if (s.coda.empty() && s.libera + durataByte < ora) s.libera = ora - durataByte;
          s.coda.push_back(blocco[k]);
        }
      }
      // Hand over every byte whose last bit time has passed.
      uint8_t uscita[4096];
      size_t n = 0;
      while (!s.coda.empty() && s.libera + durataByte <= ora && n < sizeof uscita) {
        s.libera += durataByte;
        uscita[n++] = s.coda.front();
        s.coda.pop_front();
        std::fprintf(log, "%c %lld %02x\n", s.etichetta,
                     static_cast<long long>((ora - inizio) / 1000), uscita[n - 1]);
      }
      size_t fatto = 0;
      while (s.a >= 0 && fatto < n) {
        ssize_t w = write(s.a, uscita + fatto, n - fatto);
        if (w > 0) {
          fatto += static_cast<size_t>(w);
        } else if (errno == EAGAIN || errno == EINTR) {
          pollfd q{s.a, POLLOUT, 0};
          poll(&q, 1, 100);
        } else {
          break;
        }
      }
      s.consegnati += n;
    }
  }
  std::fclose(log);
  for (int i = 0; i < nSensi; ++i)
    std::fprintf(stderr, "linea: %c %llu bytes\n", sensi[i].etichetta,
                 static_cast<unsigned long long>(sensi[i].consegnati));
  return 0;
}
