// The RS-232 port: the line-settings byte, flow control, open and closed, a
// 16-byte transmit buffer that empties at the line's speed, and a receive
// buffer that keeps what arrives until the program polls for it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "vi630/terminal.h"

namespace vi630 {

namespace {
constexpr unsigned kBaud[16] = {0,     150,   300,   600,   1200, 2400, 4800, 9600,
                                19200, 38400, 57600, 0,     0,    0,    0,    0};
}

// INT 21h function 1Ch: BH 01h line settings (AL), 02h flow control (AL),
// 04h with AL 03h programs the port with them.
void PortaSeriale::Comando(Terminale& t, REGS& in, REGS& out) {
  out = in;
  switch (in.h.bh) {
    case 0x01: {
      uint8_t b = in.h.al;
      impostazioni.byte = b;
      // A rate code the firmware does not know leaves the rate as it was.
      if (kBaud[b >> 4] != 0) impostazioni.baud = kBaud[b >> 4];
      switch ((b >> 2) & 3) {
        case 1: impostazioni.parita = 'O'; break;
        case 3: impostazioni.parita = 'E'; break;
        default: impostazioni.parita = 'N'; break;
      }
      impostazioni.bitStop = (b & 0x02) ? 2 : 1;
      impostazioni.bitDati = (b & 0x01) ? 8 : 7;
      break;
    }
    case 0x02:
      impostazioni.flusso = in.h.al <= 2 ? in.h.al : 0;
      break;
    case 0x04:
      Svuota(t);
      if (linea) linea->Applica(impostazioni);
      break;
    default:
      break;
  }
}

void PortaSeriale::Invia(Terminale& t, uint8_t b) {
  if (!aperta) return;  // a closed port drops what is sent to it
  Scarica(t);
  while (trasmissione.size() >= kBufferTrasmissione) {
    t.AvanzaFinoA(trasmissione.front().second);
    Scarica(t);
  }
  // Back-to-back bytes follow each other at the exact line rate; the
  // clock sees each leave at the first whole microsecond after it has.
  double inizio = std::max(static_cast<double>(t.orologio.adesso), fineUltimo);
  fineUltimo = inizio + impostazioni.DurataByte();
  trasmissione.emplace_back(b, static_cast<uint64_t>(std::ceil(fineUltimo - 1e-6)));
}

void PortaSeriale::Scarica(Terminale& t) {
  uint8_t blocco[64];
  size_t n = 0;
  while (!trasmissione.empty() && trasmissione.front().second <= t.orologio.adesso) {
    blocco[n++] = trasmissione.front().first;
    trasmissione.pop_front();
    if (n == sizeof blocco) {
      for (size_t i = 0; i < n; ++i) if (registraInviato) registraInviato(blocco[i]);
      if (linea) linea->Scrivi(blocco, n);
      inviati += n;
      n = 0;
    }
  }
  if (n > 0) {
    for (size_t i = 0; i < n; ++i) if (registraInviato) registraInviato(blocco[i]);
    if (linea) linea->Scrivi(blocco, n);
    inviati += n;
  }
}

void PortaSeriale::Svuota(Terminale& t) {
  if (!trasmissione.empty()) {
    if (t.orologio.tempoReale) t.AvanzaFinoA(trasmissione.back().second);
    else t.orologio.adesso = std::max(t.orologio.adesso, trasmissione.back().second);
  }
  Scarica(t);
}

std::optional<uint64_t> PortaSeriale::ProssimaUscita() const {
  if (trasmissione.empty()) return std::nullopt;
  return trasmissione.front().second;
}

void PortaSeriale::Arrivo(Terminale& t, const uint8_t* dati, size_t n) {
  if (!aperta) {
    persi += n;
    t.Nota("serial port closed: " + std::to_string(n) + " received byte(s) dropped");
    return;
  }
  size_t spazio = kBufferRicezione - ricezione.size();
  size_t presi = std::min(spazio, n);
  ricezione.insert(ricezione.end(), dati, dati + presi);
  ricevuti += presi;
  if (presi > 0 && recordReceived) recordReceived(dati, presi);
  if (presi < n) {
    persi += n - presi;
    t.Nota("serial receive buffer full: " + std::to_string(n - presi) + " byte(s) lost");
  }
}

void PortaSeriale::LeggiLinea(Terminale& t) {
  if (!linea) return;
  uint8_t blocco[4096];
  for (;;) {
    size_t spazio =
        aperta ? kBufferRicezione - ricezione.size() - staged.size() : sizeof blocco;
    if (spazio == 0) return;  // the line keeps the rest until there is room
    size_t n = linea->Leggi(blocco, std::min(spazio, sizeof blocco));
    if (n == 0) return;
    if (!aperta) {
      persi += n;
    } else if (t.replayable) {
      staged.insert(staged.end(), blocco, blocco + n);
    } else {
      ricezione.insert(ricezione.end(), blocco, blocco + n);
      ricevuti += n;
      if (recordReceived) recordReceived(blocco, n);
    }
  }
}

void PortaSeriale::Admit() {
  if (!aperta || staged.empty()) return;
  std::vector<uint8_t> blocco(staged.begin(), staged.end());
  staged.clear();
  ricezione.insert(ricezione.end(), blocco.begin(), blocco.end());
  ricevuti += blocco.size();
  if (recordReceived) recordReceived(blocco.data(), blocco.size());
}

// INT 33h: AH 01h receive, 02h send, 03h open, 04h close.
void PortaSeriale::Servizio(Terminale& t, REGS& in, REGS& out) {
  out = in;
  switch (in.h.ah) {
    case 0x01:
      t.sorgente->Aggiorna(t);
      t.sorgente->Poll(t);
      LeggiLinea(t);
      if (t.replayable) Admit();
      if (aperta && !ricezione.empty()) {
        out.h.ah = 0x00;
        out.h.al = ricezione.front();
        ricezione.pop_front();
      } else {
        out.h.ah = 0x01;
        out.h.al = 0x00;
      }
      t.Avanza(kCostoPoll);
      break;
    case 0x02:
      Invia(t, in.h.al);
      break;
    case 0x03:
      aperta = true;
      break;
    case 0x04:
      Svuota(t);
      aperta = false;
      break;
    default:
      break;
  }
}

}  // namespace vi630
