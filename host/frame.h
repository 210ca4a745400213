// The PC side's reader of the terminal's framed transfer. The terminal asks
// whether the PC is ready with ETX bytes and then sends one frame:
//
//   STX "@1" count ETX  STX "@3" checksum ETX  STX "@2" data ETX
//
// count and checksum in decimal digits; the checksum is the sum of the byte
// values (0..255) of the data, CR LF included. The data never holds STX or
// ETX. The reader takes the line's bytes one at a time and says what the PC
// must do; it keeps at most `massimo` data bytes, so no input can make it
// grow without bound.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

inline constexpr uint8_t kStx = 2, kEtx = 3;
inline constexpr uint8_t kPronto = '?', kAccettata = 'o', kRifiutata = 'k';
inline constexpr uint8_t kTastoEscTerminale = 132;  // the terminal's ESC key, sent as typed
inline constexpr uint64_t kMassimoDatiTrama = 64ull << 20;

enum class EventoTrama {
  Nessuno,
  Richiesta,     // ETX while waiting for a frame: answer '?'
  EscTerminale,  // the operator pressed ESC at the terminal while it waited
  Completa,      // a frame whose count and checksum match: Dati() holds it
  Sbagliata,     // a frame that does not check out (Motivo() says why): answer 'k'
};

class LettoreTrama {
 public:
  explicit LettoreTrama(uint64_t massimo = kMassimoDatiTrama) : massimo_(massimo) {}

  EventoTrama Aggiungi(uint8_t b);
  // No byte came for a while. In the middle of a frame the frame is
  // incomplete (Sbagliata); while skipping the rest of a malformed frame the
  // skipping ends. Otherwise nothing happens.
  EventoTrama Silenzio();

  // Between the STX that opens a frame and the frame's end.
  bool InTrama() const { return stato_ != Stato::Attesa && stato_ != Stato::Scarta; }
  // Skipping the rest of a malformed frame, until the line falls silent.
  bool Scartando() const { return stato_ == Stato::Scarta; }

  const std::vector<uint8_t>& Dati() const { return dati_; }
  uint64_t NumeroByte() const { return numero_[0]; }  // as declared
  uint64_t Checksum() const { return numero_[1]; }    // as declared
  uint64_t Ricevuti() const { return dati_.size(); }  // data bytes of this frame so far
  const std::string& Motivo() const { return motivo_; }

 private:
  enum class Stato { Attesa, Chiocciola, Etichetta, Numero, Stx, Dati, Scarta };
  EventoTrama Errore(const std::string& motivo, bool scarta);
  EventoTrama Fine();

  uint64_t massimo_;
  Stato stato_ = Stato::Attesa;
  int blocco_ = 0;  // 0 count, 1 checksum, 2 data
  int cifre_ = 0;
  uint64_t numero_[2] = {0, 0};
  uint64_t somma_ = 0;
  std::vector<uint8_t> dati_;
  std::string motivo_;
};

}  // namespace host
