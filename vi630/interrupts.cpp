// The firmware entry point: the table of interrupts and functions the
// simulated VI630 serves, the interrupt log, and the clock's pace.
#include <poll.h>

#include <algorithm>
#include <cstdio>

#include "vi630/terminal.h"

namespace vi630 {

namespace {

bool Vuoto(int numero, const REGS& in, const REGS& out) {
  // Polls that come back empty are not logged.
  if (numero == 0x21 && in.h.ah == 0x50) return out.h.al != 0;
  if (numero == 0x33 && in.h.ah == 0x01) return out.h.ah != 0;
  return false;
}

bool Consegnato(int numero, const REGS& in) {
  return (numero == 0x21 && in.h.ah == 0x50) || (numero == 0x33 && in.h.ah == 0x01);
}

}  // namespace

const char* OperationName(int number, const REGS& in) {
  const bool on = in.h.al == 1;
  switch (number) {
    case 0x21:
      switch (in.h.ah) {
        case 0x50: return "scanner read";
        case 0x51: return on ? "scanner on" : "scanner off";
        case 0x1A:
          switch (in.h.bh) {
            case 0x01: return on ? "buzzer on" : "buzzer off";
            case 0x03: return "beeper volume";
            case 0x0B: return "buzzer sound";
            default: return "sound: unknown sub-function";
          }
        case 0x1C:
          switch (in.h.bh) {
            case 0x01: return "serial line settings";
            case 0x02: return "serial flow control";
            case 0x04: return "serial port programmed";
            default: return "serial set-up: unknown sub-function";
          }
        case 0x1F: return on ? "barcode function on" : "barcode function off";
        default: return "unknown firmware call";
      }
    case 0x10:
      if (in.h.ah == 0x05) return on ? "cursor shown" : "cursor hidden";
      if (in.h.ah == 0x06) return "cursor type";
      return "unknown firmware call";
    case 0x09:
      if (in.h.ah == 0x00) return "large font loaded";
      if (in.h.ah == 0x01) return "small font loaded";
      if (in.h.ah == 0x02) return on ? "small font selected" : "large font selected";
      return "unknown firmware call";
    case 0x1F: return in.h.ah == 0x00 ? "Kermit server mode" : "unknown firmware call";
    case 0x31: return "beeper tone";
    case 0x33:
      switch (in.h.ah) {
        case 0x01: return "serial receive";
        case 0x02: return "serial send";
        case 0x03: return "serial open";
        case 0x04: return "serial close";
        default: return "unknown firmware call";
      }
    default: return "unknown firmware call";
  }
}

void Terminale::Traccia(uint64_t quando, int numero, const REGS& in, const REGS* out) {
  if (!traccia) return;
  char riga[160];
  int n = std::snprintf(riga, sizeof riga, "t=%.6f INT %02X AX=%04X BX=%04X CX=%04X DX=%04X",
                        static_cast<double>(quando) / 1e6, numero, in.x.ax, in.x.bx,
                        in.x.cx, in.x.dx);
  if (out != nullptr)
    n += std::snprintf(riga + n, sizeof riga - n, " => AX=%04X BX=%04X", out->x.ax, out->x.bx);
  if (traceNames) std::snprintf(riga + n, sizeof riga - n, " ; %s", OperationName(numero, in));
  traccia(riga);
}

void Terminale::Interrupt(int numero, REGS& in, REGS& out, SREGS& seg) {
  uint64_t inizio = orologio.adesso;
  REGS ingresso = in;
  Servizi();
  bool noto = true;
  // The entry is logged before the call, with the time it was issued, so a
  // call that takes time (a tone, a full transmit buffer) is logged where it
  // starts; polls are logged after, once it is known they delivered.
  bool poll = Consegnato(numero, in);
  if (!poll) Traccia(inizio, numero, ingresso, nullptr);
  switch (numero) {
    case 0x21:
      switch (in.h.ah) {
        case 0x50: scanner.Leggi(*this, in, out, seg); break;
        case 0x51: out = in; scanner.Accendi(*this, in.h.al == 1); break;
        case 0x1A:
          out = in;
          if (in.h.bh == 0x01) suono.buzzerAcceso = in.h.al == 1;
          else if (in.h.bh == 0x03) suono.volume = in.h.al <= 2 ? in.h.al : 0;
          else if (in.h.bh == 0x0B) suono.Beep(*this, REGS{});
          else noto = false;
          break;
        case 0x1C: seriale.Comando(*this, in, out); break;
        case 0x1F: out = in; break;  // barcode function switch: accepted, nothing to simulate
        default: noto = false; break;
      }
      break;
    case 0x10:
      out = in;
      if (in.h.ah == 0x05) { display.cursoreVisibile = in.h.al == 1; ++display.versione; }
      else if (in.h.ah != 0x06) noto = false;
      break;
    case 0x09:
      out = in;
      if (in.h.ah == 0x00 || in.h.ah == 0x01) display.fontCaricato = in.h.ah;
      else if (in.h.ah == 0x02) { display.fontPiccolo = in.h.al == 1; ++display.versione; }
      else noto = false;
      break;
    case 0x1F:
      out = in;
      if (in.h.ah == 0x00) kermit.Attiva(*this);
      else noto = false;
      break;
    case 0x31:
      out = in;
      suono.Beep(*this, in);
      break;
    case 0x33:
      seriale.Servizio(*this, in, out);
      if (in.h.ah < 0x01 || in.h.ah > 0x04) noto = false;
      break;
    default:
      out = in;
      noto = false;
      break;
  }
  if (poll && !Vuoto(numero, ingresso, out)) Traccia(inizio, numero, ingresso, &out);
  if (!noto && sconosciuti_.insert({numero, ingresso.h.ah}).second) {
    char s[96];
    std::snprintf(s, sizeof s, "unknown firmware call INT %02Xh AH=%02Xh ignored", numero,
                  ingresso.h.ah);
    Nota(s);
  }
}

std::tm Terminale::OraLocale() {
  sorgente->Aggiorna(*this);
  return orologio.DataOra();
}

void Terminale::AttesaAttiva(uint64_t passi) { Avanza(passi * kMicrosecondiPerPasso); }

void Terminale::Servizi() {
  seriale.Scarica(*this);
  if (orologio.tempoReale) seriale.LeggiLinea(*this);
}

void Terminale::Avanza(uint64_t us) { AvanzaFinoA(orologio.adesso + us); }

void Terminale::CatchUp(uint64_t muro) {
  if (muro <= orologio.adesso) return;
  if (replayable) orologio.Hold(muro - orologio.adesso);
  else orologio.adesso = muro;
}

void Terminale::AvanzaFinoA(uint64_t istante) {
  if (istante < orologio.adesso) return;
  if (!orologio.tempoReale) {
    // Bytes leave the transmit buffer on the way, in order.
    orologio.adesso = istante;
    return;
  }
  orologio.adesso = istante;
  uint64_t muro = orologio.Muro();
  // Behind the wall clock by more than a few milliseconds: catch up. Ahead
  // by more: sleep until the wall clock is there. A sleep ends up to a
  // millisecond late; catching up that little would lengthen every paced
  // wait by it, so a small lag is left for the next waits to take back.
  constexpr uint64_t kAnticipo = 4000;
  if (muro > orologio.adesso + kAnticipo) CatchUp(muro);
  else if (orologio.adesso > muro + kAnticipo) {
    // Input that wakes the sleep is brought in and the sleep goes on: a wait
    // lasts its whole length, and unread input cannot turn it into a spin.
    for (;;) {
      Dormi(orologio.adesso, fdIngresso);
      if (!ingressoPronto || !sorgente || orologio.Muro() >= orologio.adesso) break;
      sorgente->Aggiorna(*this);
      if (ingressoPronto) break;
    }
  }
}

void Terminale::Dormi(std::optional<uint64_t> istante, const std::vector<int>& fds) {
  if (sorgente) sorgente->PrimaDiDormire(*this, istante);
  for (;;) {
    uint64_t muro = orologio.Muro();
    if (istante && muro >= *istante) break;
    // Wake for the deadline, for the next byte that leaves the transmit
    // buffer, and for input on `fds`.
    std::optional<uint64_t> sveglia = istante;
    if (auto uscita = seriale.ProssimaUscita())
      sveglia = sveglia ? std::min(*sveglia, *uscita) : *uscita;
    int attesa = -1;
    if (sveglia) attesa = *sveglia > muro ? static_cast<int>((*sveglia - muro + 999) / 1000) : 0;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    int r = ::poll(p.data(), p.size(), attesa);
    muro = orologio.Muro();
    orologio.adesso = std::max(orologio.adesso, istante ? std::min(muro, *istante) : muro);
    Servizi();
    if (r > 0) {
      ingressoPronto = true;
      return;
    }
  }
  orologio.adesso = std::max(orologio.adesso, *istante);
  Servizi();
}

}  // namespace vi630
