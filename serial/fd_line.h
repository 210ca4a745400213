// Shared part of the lines that sit on a file descriptor (pty master, serial
// device, TCP socket): non-blocking reads, and writes whose remainder waits
// in a bounded buffer until the peer takes it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "serial/line.h"

namespace serial {

class LineaFd : public Linea {
 public:
  ~LineaFd() override;
  void Scrivi(const uint8_t* dati, size_t n) override;
  size_t Leggi(uint8_t* dati, size_t max) override;
  int Fd() const override { return fd_; }
  bool Svuota(int millisecondi) override;

 protected:
  // The peer went away (read gave end of file, or a write failed for good).
  // The default closes the descriptor; the line then drops what is sent.
  virtual void PeerAndato(const std::string& perche);
  // Read gave end of file. The default treats it as the peer leaving.
  virtual void FineLettura();
  // No descriptor yet (tcp-listen before a peer): try to get one now.
  virtual void Connetti() {}
  // Whether bytes written while there is no peer wait for one (up to the
  // bound) instead of being dropped.
  virtual bool TrattieniSenzaPeer() const { return false; }
  // Bytes written but not yet taken by the peer, beyond our own buffer.
  virtual size_t InUscitaNelSistema() const { return 0; }
  // Tries to pass the waiting bytes on; never blocks.
  void Spingi();
  size_t InAttesa() const { return attesa_.size() - inizio_; }
  void ScartaInAttesa(const std::string& perche);
  void Chiudi();

  int fd_ = -1;

 private:
  void Perdi(size_t n);
  std::vector<uint8_t> attesa_;
  size_t inizio_ = 0;
  bool perdendo_ = false;
  uint64_t persiEpisodio_ = 0;
};

// A new pseudo-terminal: master non-blocking, slave path readable and
// writable by its owner only, slave in raw mode (bytes pass unchanged) and
// kept open by us, so the master never sees a hang-up when the peer closes.
struct CoppiaPty {
  int master = -1, slave = -1;
  std::string percorso;
};
bool CreaPty(CoppiaPty* pty, std::string* errore);

std::unique_ptr<Linea> ApriPty(std::string* errore);
std::unique_ptr<Linea> ApriDispositivo(const std::string& percorso, std::string* errore);
std::unique_ptr<Linea> ApriTcp(const std::string& host, const std::string& porta,
                               std::string* errore);
std::unique_ptr<Linea> ApriTcpAscolto(const std::string& porta, std::string* errore);

// Sets O_NONBLOCK and FD_CLOEXEC; false on failure.
bool NonBloccante(int fd);
// "what: strerror(errno)".
std::string ErroreSistema(const std::string& cosa);

}  // namespace serial
