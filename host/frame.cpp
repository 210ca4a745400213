/*
 * Decodes the terminal's framed transfer one byte at a time, with a state machine that checks
 * syntax, size and checksum as the bytes arrive. Aggiungi moves through the three blocks, and Fine
 * compares the declared numbers with the data once the last ETX comes. Failures pass through
 * Errore, which either makes the reader ready for a new frame or leaves it discarding input. The
 * caller must report pauses on the line through Silenzio, the only way out of discarding.
 */
#include "host/frame.h"

namespace host {

namespace {
// Indexed by blocco_, in order of arrival: the checksum, labelled '3', comes before the data,
// labelled '2'.
constexpr char kEtichetta[3] = {'1', '3', '2'};  // count, checksum, data
constexpr const char* kNomeBlocco[3] = {"count", "checksum", "data"};
// The largest 19-digit number, 9999999999999999999, is below 2^64 (about 1.8e19); a twentieth
// digit could overflow. Leading zeros count too.
constexpr int kMassimoCifre = 19;  // fits in 64 bits
}  // namespace

// With scarta the rest of the bad frame is still to come and must be skipped, or its ETX bytes
// would be taken for requests. Without it the frame is already over and the next one may start at
// once.
EventoTrama LettoreTrama::Errore(const std::string& motivo, bool scarta) {
  motivo_ = motivo;
  stato_ = scarta ? Stato::Scarta : Stato::Attesa;
  return EventoTrama::Sbagliata;
}

EventoTrama LettoreTrama::Fine() {
  stato_ = Stato::Attesa;
  if (dati_.size() != numero_[0])
    return Errore("byte count " + std::to_string(numero_[0]) + " does not match the " +
                      std::to_string(dati_.size()) + " data bytes received",
                  false);
  if (somma_ != numero_[1])
    return Errore("checksum " + std::to_string(numero_[1]) + " does not match " +
                      std::to_string(somma_) + " computed from the data",
                  false);
  motivo_.clear();
  return EventoTrama::Completa;
}

// For the data "A" CR LF the count block carries "3" and the checksum block "88" (65 + 13 + 10).
EventoTrama LettoreTrama::Aggiungi(uint8_t b) {
  switch (stato_) {
    case Stato::Attesa:
      if (b == kEtx) return EventoTrama::Richiesta;
      if (b == kTastoEscTerminale) return EventoTrama::EscTerminale;
      if (b == kStx) {
        blocco_ = 0;
        numero_[0] = numero_[1] = 0;
        somma_ = 0;
        dati_.clear();
        motivo_.clear();
        stato_ = Stato::Chiocciola;
      }
      return EventoTrama::Nessuno;  // anything else before a frame is skipped
    case Stato::Chiocciola:
      if (b != '@')
        return Errore(std::string("malformed frame: expected \"@") + kEtichetta[blocco_] +
                          "\" after STX",
                      true);
      stato_ = Stato::Etichetta;
      return EventoTrama::Nessuno;
    case Stato::Etichetta:
      if (b != static_cast<uint8_t>(kEtichetta[blocco_]))
        return Errore(std::string("malformed frame: expected \"@") + kEtichetta[blocco_] +
                          "\" after STX",
                      true);
      cifre_ = 0;
      stato_ = blocco_ == 2 ? Stato::Dati : Stato::Numero;
      return EventoTrama::Nessuno;
    case Stato::Numero:
      if (b >= '0' && b <= '9') {
        if (++cifre_ > kMassimoCifre)
          return Errore(std::string("malformed frame: the ") + kNomeBlocco[blocco_] +
                            " has too many digits",
                        true);
        numero_[blocco_] = numero_[blocco_] * 10 + (b - '0');
        // Checked at each digit, so an oversized frame is refused before any of its data is
        // stored.
        if (blocco_ == 0 && numero_[0] > massimo_)
          return Errore("the declared size is beyond the limit of " +
                            std::to_string(massimo_) + " bytes",
                        true);
        return EventoTrama::Nessuno;
      }
      // At least one digit is required, so an empty number is an error and not zero.
      if (b == kEtx && cifre_ > 0) {
        ++blocco_;
        stato_ = Stato::Stx;
        return EventoTrama::Nessuno;
      }
      return Errore(std::string("malformed frame: the ") + kNomeBlocco[blocco_] +
                        " is not a decimal number",
                    true);
    case Stato::Stx:
      if (b != kStx)
        return Errore(std::string("malformed frame: expected STX before the ") +
                          kNomeBlocco[blocco_],
                      true);
      stato_ = Stato::Chiocciola;
      return EventoTrama::Nessuno;
    case Stato::Dati:
      if (b == kEtx) return Fine();
      // The terminal never sends STX inside the data: one there means the
      // frame was cut and something else began.
      if (b == kStx) return Errore("malformed frame: STX inside the data", true);
      // Tested before storing: with a count of 3 the fourth byte is refused, and dati_ never
      // outgrows the declared size.
      if (dati_.size() >= numero_[0])
        return Errore("more data than the byte count " + std::to_string(numero_[0]) +
                          " declared",
                      true);
      dati_.push_back(b);
      somma_ += b;
      return EventoTrama::Nessuno;
    // Even STX is swallowed here, since it may belong to the broken frame.
    case Stato::Scarta:
      return EventoTrama::Nessuno;
  }
  return EventoTrama::Nessuno;
}

EventoTrama LettoreTrama::Silenzio() {
  if (stato_ == Stato::Scarta) {
    stato_ = Stato::Attesa;
    return EventoTrama::Nessuno;
  }
  if (!InTrama()) return EventoTrama::Nessuno;
  if (stato_ == Stato::Dati)
    return Errore("frame incomplete: " + std::to_string(dati_.size()) + " of " +
                      std::to_string(numero_[0]) + " data bytes came",
                  false);
  return Errore(std::string("frame incomplete: it ended in the ") + kNomeBlocco[blocco_] +
                    " block",
                false);
}

}  // namespace host
