// Hostile input on the serial line.
//  - velmo: a flood of 1 MB of random bytes into the connection phase and the
//    verdict wait of the framed transfer and into the serial terminal test,
//    through `serial` script lines: the run ends in bounded wall time (time is
//    virtual), with its normal status, and its peak memory stays under
//    kMassimoVelmoKb (the port keeps at most 64 KiB; what does not fit is
//    dropped with a note).
//  - velmo-receive frame, on a tcp-listen line: truncated frames, wrong
//    counts, a count of 2^31, data without an ETX, and 1 MB of random bytes:
//    each answered "k" with a message that says what was wrong, no crash, no
//    hang, peak memory under kMassimoRicezioneKb.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "receiver/frame.h"
#include "tests/unit/reliability_aiuto.h"

namespace {

using affidabilita::Leggi;
using affidabilita::Scrivi;

constexpr long kMassimoVelmoKb = 64 * 1024;      // 64 MiB for velmo (a 4 MB script included)
constexpr long kMassimoRicezioneKb = 16 * 1024;  // 16 MiB for velmo-receive on these inputs
constexpr size_t kMegabyte = 1 << 20;
// Under valgrind (scripts/valgrind) and in the sanitizer build (scripts/test)
// memory and time are the tools': their bounds are checked in the normal build.
const bool kSottoValgrind =
    std::getenv("VELMO_VALGRIND") != nullptr || std::getenv("VELMO_SANITIZED") != nullptr;
const std::string kRicevi = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

// `n` random bytes, none of `esclusi`.
std::string Casuali(size_t n, const std::string& esclusi, uint32_t seme) {
  std::mt19937 g(seme);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    char c = static_cast<char>(g() & 0xFF);
    if (esclusi.find(c) == std::string::npos) s.push_back(c);
  }
  return s;
}

// `serial` lines of `perRiga` bytes each, as \xHH escapes.
std::string RigheSeriali(const std::string& dati, size_t perRiga = 1024) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(dati.size() * 4 + dati.size() / perRiga * 8);
  for (size_t i = 0; i < dati.size(); i += perRiga) {
    out += "serial ";
    for (size_t k = i; k < std::min(dati.size(), i + perRiga); ++k) {
      unsigned char c = static_cast<unsigned char>(dati[k]);
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
    out.push_back('\n');
  }
  return out;
}

struct Corsa {
  affidabilita::Esito esito;
  double secondi = 0;
};

Corsa Velmo(const affidabilita::Scratch& base, const std::string& script) {
  std::filesystem::create_directories(base / "dir");
  Scrivi(base / "dir/LETTURE.TXT", "[A1]1\r\n[B22]2.5\r\n[C333]3\r\n");
  Scrivi(base / "s.script", script);
  auto inizio = std::chrono::steady_clock::now();
  Corsa c;
  c.esito = affidabilita::Esegui({VELMO_BINARY, "--dir", base / "dir", "--script", base / "s.script",
                                  "--screens", base / "schermi.txt", "--default-password", "1234"});
  c.secondi = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
  return c;
}

struct Alluvione {
  const char* nome;
  const char* prima;   // script before the flood
  const char* esclusi; // bytes left out of the flood (those that end the phase)
  const char* pace;    // gap between the flood's lines
  const char* dopo;    // script after it
};
void PrintTo(const Alluvione& a, std::ostream* os) { *os << a.nome; }

class AlluvioneSeriale : public ::testing::TestWithParam<Alluvione> {};

TEST_P(AlluvioneSeriale, OneMegabyteOfRandomBytesEndsNormallyInBoundedMemory) {
  const Alluvione& a = GetParam();
  affidabilita::Scratch base;
  const std::string esclusi = a.esclusi;
  std::string script = std::string("pace 10ms\n") + a.prima + "pace " + a.pace + "\n" +
                       RigheSeriali(Casuali(kMegabyte, esclusi, 7)) + "pace 10ms\n" + a.dopo;
  Corsa c = Velmo(base, script);
  EXPECT_EQ(c.esito.stato, 0) << c.esito.errori.substr(0, 2000);
  if (!kSottoValgrind) {
    EXPECT_LT(c.esito.rssMassimoKb, kMassimoVelmoKb);
  }
  if (!kSottoValgrind) {
    EXPECT_LT(c.secondi, 120);
  }
  // The readings are untouched by whatever came in.
  EXPECT_EQ(Leggi(base / "dir/LETTURE.TXT"), "[A1]1\r\n[B22]2.5\r\n[C333]3\r\n");
  // What the port could not keep is dropped with a note.
  long persi = 0;
  const std::string& n = c.esito.errori;
  for (size_t p = n.find("buffer full: "); p != std::string::npos; p = n.find("buffer full: ", p + 1))
    persi += std::atol(n.c_str() + p + 13);
  std::printf("[ flood    ] %s: 1048576 bytes offered, %ld dropped when the port was full, peak RSS %ld KiB, %.2f s\n",
              a.nome, persi, c.esito.rssMassimoKb, c.secondi);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, AlluvioneSeriale,
    ::testing::Values(
        // Connection phase: no "?" and no ESC among the bytes; ESC at the
        // terminal ends it (132 to the chooser, no clearing prompt).
        Alluvione{"connection_phase", "key 2\nkey 3\n", "?\x1b", "1ms", "key ESC\nkey #27\n"},
        // Verdict wait: "?" starts the send, then neither "o", "k" nor ESC;
        // "o" at last, then the success screen's key and no clearing.
        // (The port is full when the flood ends: the "o" waits until it has
        // room.)
        Alluvione{"verdict_wait", "key 2\nkey 3\nserial ?\nwait 2s\n", "ok\x1b", "1ms",
                  "wait 20s\nserial o\nwait 1s\nkey ENT\nkey 0\nkey #27\n"},
        // The serial terminal test lists every byte it takes: a pace at
        // which the port keeps up, and one at which it overflows.
        Alluvione{"serial_test_all_taken", "key 4\ntype 1234\nkey ENT\nkey 7\n", "\x1b", "300ms",
                  "key ESC\nkey ENT\nkey ESC\nkey #27\n"},
        Alluvione{"serial_test_overflow", "key 4\ntype 1234\nkey ENT\nkey 7\n", "\x1b", "1ms",
                  "key ESC\nkey ENT\nkey ESC\nkey #27\n"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(AlluvioneSeriale, EveryByteValueIntoTheFramedTransferNeverCrashes) {
  affidabilita::Scratch base;
  // Whatever the bytes do (ready, verdicts, stops), the run ends: the script
  // goes on with keys for every screen it may meet, and may run out (3).
  std::string script = "pace 10ms\nkey 2\nkey 3\npace 1ms\n" + RigheSeriali(Casuali(kMegabyte, "", 11)) +
                       "pace 10ms\nkey ESC\nwait 2m\nkey ENT\nkey 0\nkey #27\n";
  Corsa c = Velmo(base, script);
  EXPECT_TRUE(c.esito.stato == 0 || c.esito.stato == 3) << c.esito.stato << c.esito.errori.substr(0, 2000);
  if (!kSottoValgrind) {
    EXPECT_LT(c.esito.rssMassimoKb, kMassimoVelmoKb);
  }
  EXPECT_EQ(Leggi(base / "dir/LETTURE.TXT"), "[A1]1\r\n[B22]2.5\r\n[C333]3\r\n");
}

TEST(AlluvioneSeriale, TheOverflowIsReportedAndTheSmallRunUsesLittleMemory) {
  affidabilita::Scratch base;
  Corsa piccola = Velmo(base, "key 2\nkey 3\nserial x\nkey ESC\nkey #27\n");
  ASSERT_EQ(piccola.esito.stato, 0) << piccola.esito.errori;
  Corsa grande = Velmo(base, "pace 10ms\nkey 2\nkey 3\npace 1ms\n" +
                                 RigheSeriali(Casuali(256 * 1024, "?\x1b", 3)) + "key ESC\nkey #27\n");
  ASSERT_EQ(grande.esito.stato, 0);
  EXPECT_NE(grande.esito.errori.find("serial receive buffer full"), std::string::npos);
  std::printf("[ memory   ] velmo peak RSS: %ld KiB for one byte, %ld KiB for 256 KiB\n",
              piccola.esito.rssMassimoKb, grande.esito.rssMassimoKb);
}

// ---- velmo-receive frame

// A velmo-receive on tcp-listen:0, and a connection to it.
class Ricevitore {
 public:
  explicit Ricevitore(std::vector<std::string> altri = {"--timeout", "1s"}) {
    err_ = base_ / "err";
    std::vector<std::string> argv = {kRicevi, "frame", "--serial", "tcp-listen:0", "--out", base_ / "out.txt"};
    argv.insert(argv.end(), altri.begin(), altri.end());
    std::vector<char*> parole;
    for (auto& x : argv) parole.push_back(x.data());
    parole.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int nulla = ::open("/dev/null", O_RDWR);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(nulla, 0);
      ::dup2(nulla, 1);
      ::dup2(e, 2);
      ::execv(parole[0], parole.data());
      ::_exit(127);
    }
    // The port it listens on, from its first message.
    int porta = 0;
    for (int i = 0; i < 500 && porta == 0; ++i) {
      std::string t = Leggi(err_);
      size_t p = t.find("127.0.0.1:");
      if (p != std::string::npos) porta = std::atoi(t.c_str() + p + 10);
      if (porta == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    porta_ = porta;
    if (porta == 0) return;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Ricevitore() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0 && !finito_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Pronto() const { return fd_ >= 0; }
  int Porta() const { return porta_; }
  void Invia(const std::string& s) {
    size_t fatti = 0;
    while (fatti < s.size()) {
      ssize_t n = ::send(fd_, s.data() + fatti, s.size() - fatti, MSG_NOSIGNAL);
      if (n <= 0) return;
      fatti += static_cast<size_t>(n);
      Raccogli(0);
    }
  }
  // Reads what the PC answered, for up to `ms` or until `atteso` came.
  void Raccogli(int ms, char atteso = 0) {
    auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int resto = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       fine - std::chrono::steady_clock::now())
                                       .count());
      if (::poll(&p, 1, std::max(0, resto)) <= 0) return;
      char b[4096];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return;
      risposte_.append(b, static_cast<size_t>(n));
      if (atteso != 0 && risposte_.back() == atteso) return;
    }
  }
  // Stops it (SIGTERM, as at the PC's Ctrl-C, unless it has ended by
  // itself) and waits for the end: exit status, peak memory. Status -1: it
  // did not end within `ms` (a hang).
  affidabilita::Esito Fine(int ms = 10000) {
    affidabilita::Esito e;
    auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool fermato = false;
    for (;;) {
      int st = 0;
      rusage uso{};
      pid_t r = ::wait4(pid_, &st, WNOHANG, &uso);
      if (r == pid_) {
        finito_ = true;
        e.stato = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        e.rssMassimoKb = uso.ru_maxrss;
        break;
      }
      if (!fermato) {
        ::kill(pid_, SIGTERM);
        fermato = true;
      }
      if (std::chrono::steady_clock::now() > limite) {
        e.stato = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    e.errori = Leggi(err_);
    return e;
  }
  const std::string& Risposte() const { return risposte_; }
  std::string Percorso(const std::string& nome) const { return base_ / nome; }

 private:
  affidabilita::Scratch base_;
  std::string err_;
  pid_t pid_ = -1;
  int fd_ = -1, porta_ = 0;
  bool finito_ = false;
  std::string risposte_;
};

std::string Trama(const std::string& dati, const std::string& conta, const std::string& somma) {
  return std::string("\x02@1") + conta + "\x03\x02@3" + somma + "\x03\x02@2" + dati + "\x03";
}

std::string Somma(const std::string& dati) {
  unsigned long s = 0;
  for (unsigned char c : dati) s += c;
  return std::to_string(s);
}

struct Ostile {
  const char* nome;
  std::string (*invio)();
  int attesaMs;         // silence after it, for the reader's timeout
  const char* messaggio;  // what velmo-receive says
};
void PrintTo(const Ostile& o, std::ostream* os) { *os << o.nome; }

const std::string kDati = "X123;2,5\r\n";

class RicezioneOstile : public ::testing::TestWithParam<Ostile> {};

TEST_P(RicezioneOstile, IsRejectedWithAClearMessageInBoundedMemory) {
  const Ostile& o = GetParam();
  Ricevitore r;
  ASSERT_TRUE(r.Pronto()) << "velmo-receive did not listen";
  r.Invia("\x03");  // the terminal asks whether the PC is ready
  r.Raccogli(5000, '?');
  ASSERT_EQ(r.Risposte(), "?");
  r.Invia(o.invio());
  r.Raccogli(o.attesaMs);
  // Still there and listening: the next readiness request is answered.
  r.Invia("\x03");
  r.Raccogli(5000, '?');
  affidabilita::Esito e = r.Fine();
  EXPECT_EQ(e.stato, 130) << e.errori;
  const std::string& risposte = r.Risposte();
  ASSERT_GE(risposte.size(), 3u) << risposte;
  EXPECT_EQ(risposte.substr(1, risposte.size() - 2), "k") << risposte;
  EXPECT_EQ(risposte.back(), '?') << risposte;
  EXPECT_NE(e.errori.find(o.messaggio), std::string::npos) << e.errori;
  if (!kSottoValgrind) {
    EXPECT_LT(e.rssMassimoKb, kMassimoRicezioneKb);
  }
  EXPECT_FALSE(std::filesystem::exists(r.Percorso("out.txt")));
  std::printf("[ receive  ] %s: peak RSS %ld KiB\n", o.nome, e.rssMassimoKb);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, RicezioneOstile,
    ::testing::Values(
        Ostile{"truncated", [] { return Trama(kDati, "10", Somma(kDati)).substr(0, 24); }, 2500,
               "frame incomplete"},
        Ostile{"wrong_count", [] { return Trama(kDati, "11", Somma(kDati)); }, 800,
               "byte count 11 does not match the 10 data bytes"},
        Ostile{"wrong_checksum", [] { return Trama(kDati, "10", "466"); }, 800, "checksum 466 does not match 467"},
        Ostile{"count_2_31", [] { return Trama(kDati, "2147483648", Somma(kDati)); }, 800,
               "declared size is beyond the limit"},
        Ostile{"count_of_20_digits", [] { return Trama(kDati, "99999999999999999999", "1"); }, 800,
               "declared size is beyond the limit"},
        Ostile{"no_etx", [] { return "\x02@110\x03\x02@3467\x03\x02@2" + std::string(kMegabyte, 'A'); }, 800,
               "more data than the byte count 10"},
        Ostile{"no_etx_large_count",
               [] { return "\x02@11000000\x03\x02@31\x03\x02@2" + std::string(kMegabyte + 10, 'A'); }, 800,
               "more data than the byte count 1000000"},
        Ostile{"stx_inside_data", [] { return Trama("A\x02" "B", "3", "133"); }, 800, "STX inside the data"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(RicezioneOstile, OneMegabyteOfRandomBytesNeverCrashesNorHangs) {
  for (uint32_t seme : {1u, 2u, 3u}) {
    Ricevitore r;
    ASSERT_TRUE(r.Pronto());
    r.Invia(Casuali(kMegabyte, "", seme));
    r.Raccogli(1500);
    affidabilita::Esito e = r.Fine();
    // Three rejected frames end it (1); otherwise it waits on and stops at
    // the PC's interruption (130).
    EXPECT_TRUE(e.stato == 1 || e.stato == 130) << e.stato << e.errori.substr(0, 2000);
    if (!kSottoValgrind) {
      EXPECT_LT(e.rssMassimoKb, kMassimoRicezioneKb);
    }
    EXPECT_NE(e.errori.find("velmo-receive: "), std::string::npos);
  }
}

// The largest frame the receiver takes, 64 MiB, is streamed to the output's
// scratch copy while its checksum is made: peak memory stays a fixed amount
// (kMassimoTramaGrandeKb), nowhere near the data's size.
constexpr long kMassimoTramaGrandeKb = 16 * 1024;

TEST(RicezioneOstile, A64MebibyteFrameInBoundedMemory) {
  Ricevitore r({"--timeout", "30s"});
  ASSERT_TRUE(r.Pronto());
  r.Invia("\x03");
  r.Raccogli(5000, '?');
  ASSERT_EQ(r.Risposte(), "?");
  constexpr size_t kDati = 64u << 20;
  std::string riga = "8001234567890;12,5\r\n";
  std::string dati;
  dati.reserve(kDati);
  while (dati.size() + riga.size() <= kDati) dati += riga;
  dati.append(kDati - dati.size(), 'x');
  r.Invia(Trama(dati, std::to_string(dati.size()), Somma(dati)));
  std::string().swap(dati);
  r.Raccogli(60000, 'o');
  affidabilita::Esito e = r.Fine(60000);
  EXPECT_EQ(r.Risposte(), "?o") << e.errori.substr(0, 2000);
  EXPECT_EQ(e.stato, 0) << e.errori.substr(0, 2000);
  EXPECT_EQ(std::filesystem::file_size(r.Percorso("out.txt")), kDati);
  if (!kSottoValgrind) {
    EXPECT_LT(e.rssMassimoKb, kMassimoTramaGrandeKb);
  }
  std::printf("[ receive  ] a 64 MiB frame: peak RSS %ld KiB\n", e.rssMassimoKb);
}

// The reader in this process: a frame that goes on beyond its count passes
// on no more than the count, and STX inside the data is never data.
TEST(LettoreTramaOstile, KeepsNoMoreThanItsLimit) {
  receiver::FrameReader l(1000);
  uint64_t dati = 0;
  l.data = [&](const uint8_t*, size_t n) { dati += n; };
  for (char c : std::string("\x02@11000\x03\x02@31\x03\x02@2")) l.Add(static_cast<uint8_t>(c));
  receiver::FrameEvent e = receiver::FrameEvent::None;
  for (int i = 0; i < 5000 && e != receiver::FrameEvent::Wrong; ++i) e = l.Add('A');
  EXPECT_EQ(e, receiver::FrameEvent::Wrong);
  EXPECT_EQ(dati, 1000u);
  EXPECT_NE(l.Reason().find("more data than the byte count 1000"), std::string::npos);
}

TEST(LettoreTramaOstile, StxInsideTheDataIsNotTakenAsData) {
  receiver::FrameReader l;
  receiver::FrameEvent ultimo = receiver::FrameEvent::None;
  for (char c : Trama("A\x02" "B", "3", "133")) {
    receiver::FrameEvent e = l.Add(static_cast<uint8_t>(c));
    if (e != receiver::FrameEvent::None) ultimo = e;
  }
  EXPECT_EQ(ultimo, receiver::FrameEvent::Wrong);
  EXPECT_NE(l.Reason().find("STX inside the data"), std::string::npos) << l.Reason();
}

}  // namespace
