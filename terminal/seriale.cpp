// The serial port: line set-up and the byte-level calls.
#include <cstring>

#include "terminal/funzioni.h"

namespace {

struct Velocita {
  uint16_t baud;
  uint8_t codice;
};
constexpr Velocita kVelocita[] = {{150, 1},   {300, 2},   {600, 3},    {1200, 4},
                                  {2400, 5},  {4800, 6},  {9600, 7},   {19200, 8},
                                  {38400, 9}, {57600, 10}};

}  // namespace

uint8_t ByteImpostazioniSeriale(uint16_t BaudRate, uint8_t DataBit, const char* Parity,
                                uint8_t StopBit) {
  uint8_t impostazioni = 0;
  for (const auto& v : kVelocita)
    if (v.baud == BaudRate) impostazioni += static_cast<uint8_t>(v.codice * 0x10);
  if (DataBit == 8) impostazioni += 0x01;
  if (std::strcmp(Parity, "PARI") == 0) impostazioni += 0x0C;
  else if (std::strcmp(Parity, "DISPARI") == 0) impostazioni += 0x04;
  if (StopBit == 2) impostazioni += 0x02;
  return impostazioni;
}

void ImpostaSeriale(uint16_t BaudRate, uint8_t DataBit, const char* Parity, uint8_t StopBit,
                    const char* FlowControl) {
  // One block for the whole set-up: what each call returns is what the next
  // one starts from.
  REGS r{};
  r.h.ah = 0x1C;
  r.h.bh = 0x01;
  r.h.al = ByteImpostazioniSeriale(BaudRate, DataBit, Parity, StopBit);
  int86(0x21, &r, &r);

  int flusso = -1;
  if (std::strcmp(FlowControl, "NULL") == 0) flusso = 0;
  else if (std::strcmp(FlowControl, "XON/XOFF") == 0) flusso = 1;
  else if (std::strcmp(FlowControl, "RTS/CTS") == 0) flusso = 2;
  if (flusso >= 0) {
    REGS f = r;
    f.h.ah = 0x1C;
    f.h.bh = 0x02;
    f.h.al = static_cast<uint8_t>(flusso);
    REGS fuori{};
    int86(0x21, &f, &fuori);
  }

  r.h.ah = 0x1C;
  r.h.bh = 0x04;
  r.h.al = 0x03;
  int86(0x21, &r, &r);

  r.h.ah = 0x03;  // ApriSeriale, on the block as step 4 left it
  int86(0x33, &r, &r);
}

void ImpostaSerialeStandard() { ImpostaSeriale(57600, 8, "NONE", 1, "NULL"); }
void ImpostaSerialeScaricoDiretto() { ImpostaSeriale(19200, 8, "NONE", 1, "NULL"); }

// The byte-level calls: INT 33h, the function in AH, the byte in AL, one
// block going in and coming back.
namespace {
REGS ChiamaPorta(uint8_t funzione, uint8_t byte = 0) {
  REGS r{};
  r.h.ah = funzione;
  r.h.al = byte;
  int86(0x33, &r, &r);
  return r;
}
}  // namespace

void ApriSeriale() { ChiamaPorta(0x03); }
void InviaCarattere(uint8_t byte) { ChiamaPorta(0x02, byte); }
REGS RiceviCarattere() { return ChiamaPorta(0x01); }
void ChiudiSeriale() { ChiamaPorta(0x04); }
