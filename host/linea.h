// Serial lines of the PC side: what the simulated terminal's RS-232 port is
// wired to, and what the PC tools (velmo-receive) listen on.
//
//   none              sends are dropped, nothing arrives
//   pty               a new pseudo-terminal; the peer opens its slave path
//   DEVICE-PATH       a serial device (termios with the port's settings)
//   tcp:HOST:PORT     connects to a TCP peer
//   tcp-listen:PORT   listens on 127.0.0.1 only and takes one peer at a time
//                     (PORT 0 picks a free port, shown by Descrizione())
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

#include "vi630/terminale.h"

namespace host {

// Baud rate, data bits, parity (N O E), stop bits, flow control (0 none,
// 1 XON/XOFF, 2 RTS/CTS): the same settings the terminal's port holds.
using ImpostazioniLinea = vi630::ImpostazioniSeriali;

class Linea : public vi630::Collegamento {
 public:
  static constexpr size_t kMassimoInAttesa = 64 * 1024;

  // "pty /dev/pts/3", "tcp 127.0.0.1:5000", "tcp-listen 127.0.0.1:5000",
  // "/dev/ttyUSB0", "none".
  std::string Descrizione() const override = 0;
  // A peer that lives in real time (every line but none).
  bool TempoReale() const override { return true; }
  // Line settings: termios on a device, nothing elsewhere.
  void Applica(const ImpostazioniLinea&) override {}
  void Scrivi(const uint8_t* dati, size_t n) override = 0;
  // Non-blocking: 0 when nothing is waiting.
  size_t Leggi(uint8_t* dati, size_t max) override = 0;
  // For poll(): readable when bytes (or a tcp-listen peer) arrive; -1: none.
  int Fd() const override { return -1; }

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

// Opens the line named by `spec`; nullptr with *errore set when it cannot.
std::unique_ptr<Linea> ApriLinea(const std::string& spec, std::string* errore);

}  // namespace host
