// Serial lines of the PC side: what the simulated terminal's RS-232 port is
// wired to, and what the PC receiver listens on. kLineKinds below is the one
// list of the kinds a SPEC can name; usage texts and errors are made from it.
//
// Writes never block for long and never lose bytes silently: what the peer
// cannot take at once waits in a buffer of kMassimoInAttesa bytes (also while
// a tcp-listen line has no peer yet); beyond that the bytes are dropped,
// counted in Persi() and reported through `nota`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace serial {

// One kind of line: how a SPEC names it and what it is.
struct LineKind {
  const char* spec;
  const char* meaning;
};
inline constexpr LineKind kLineKinds[] = {
    {"none", "nothing: what is sent is dropped, nothing arrives"},
    {"pty", "a new pseudo-terminal; its path is shown, the peer opens it"},
    {"DEVICE", "a serial device path such as /dev/ttyUSB0 (termios, raw)"},
    {"tcp:HOST:PORT", "connects to a TCP peer"},
    {"tcp-listen:PORT", "listens for one TCP peer at a time, on 127.0.0.1 only (PORT 0: any free port)"},
};
// "none, pty, a device path, tcp:HOST:PORT or tcp-listen:PORT", for errors.
std::string LineKindsInWords();
// The kinds one to a line, indented by `indent`, for --help; `none` left
// out unless `withNone`.
std::string LineKindsHelp(size_t indent, bool withNone = true);

// Baud rate, data bits, parity (N O E), stop bits, flow control (0 none,
// 1 XON/XOFF, 2 RTS/CTS).
struct Impostazioni {
  unsigned baud = 57600;
  int bitDati = 8;
  char parita = 'N';  // N, O, E
  int bitStop = 1;
  int flusso = 0;     // 0 none, 1 XON/XOFF, 2 RTS/CTS
  std::string Testo() const;  // "57600,8,N,1"
  // Microseconds one byte takes on the line (start, data, parity, stop bits).
  double DurataByte() const;
};

class Linea {
 public:
  static constexpr size_t kMassimoInAttesa = 64 * 1024;

  virtual ~Linea() = default;
  // "pty /dev/pts/3", "tcp 127.0.0.1:5000", "tcp-listen 127.0.0.1:5000",
  // "/dev/ttyUSB0", "none".
  virtual std::string Descrizione() const = 0;
  // A peer that lives in real time (every line but the null one).
  virtual bool TempoReale() const { return true; }
  // Line settings: termios on a device, nothing elsewhere.
  virtual void Applica(const Impostazioni&) {}
  virtual void Scrivi(const uint8_t* dati, size_t n) = 0;
  // Non-blocking: 0 when nothing is waiting.
  virtual size_t Leggi(uint8_t* dati, size_t max) = 0;
  // For poll(): readable when bytes (or a tcp-listen peer) arrive; -1: none.
  virtual int Fd() const { return -1; }

  // The path a local peer opens: the slave of a pty, the device itself;
  // empty for the other kinds.
  virtual std::string Percorso() const { return ""; }
  // Waits up to `millisecondi` until every byte written has left this side
  // (and, on a pty, has been read by the peer). True when nothing is left.
  virtual bool Svuota(int millisecondi) {
    (void)millisecondi;
    return true;
  }
  // Bytes dropped because the peer did not take them or was gone.
  uint64_t Persi() const { return persi_; }

  // Notes for the person at the PC (bytes dropped, peer connected or gone).
  std::function<void(const std::string&)> nota;

 protected:
  void Nota(const std::string& testo) const {
    if (nota) nota(Descrizione() + ": " + testo);
  }
  uint64_t persi_ = 0;
};

// A line with nothing on it: sends are dropped, nothing arrives. Named
// `descrizione` ("none", or "script" when a script feeds the port).
class LineaNulla final : public Linea {
 public:
  explicit LineaNulla(std::string descrizione = "none") : descrizione_(std::move(descrizione)) {}
  std::string Descrizione() const override { return descrizione_; }
  bool TempoReale() const override { return false; }
  void Scrivi(const uint8_t*, size_t) override {}
  size_t Leggi(uint8_t*, size_t) override { return 0; }

 private:
  std::string descrizione_;
};

// Opens the line named by `spec` (one of kLineKinds); nullptr with *errore
// set when it cannot.
std::unique_ptr<Linea> ApriLinea(const std::string& spec, std::string* errore);

}  // namespace serial
