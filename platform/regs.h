// Register blocks of the VI630 firmware calls and the one interrupt entry
// point through which every firmware operation reaches the terminal.
#pragma once
#include <cstddef>
#include <cstdint>

struct WORDREGS {
  uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};

// Byte view: al..dh overlay ax..dx, low byte first.
struct BYTEREGS {
  uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};

union REGS {
  WORDREGS x;
  BYTEREGS h;
};

struct SREGS {
  uint16_t es, cs, ss, ds;
};

static_assert(sizeof(BYTEREGS) == 8 && offsetof(WORDREGS, dx) == 6,
              "the byte view must overlay ax..dx");

// Issue software interrupt `numero` with the registers of `in`; the registers
// that come back are stored in `out` (which may be the same block as `in`).
void int86(int numero, REGS* in, REGS* out);
void int86x(int numero, REGS* in, REGS* out, SREGS* seg);

// A far address for the firmware: the terminal's firmware reads and writes
// caller buffers by segment:offset. On the PC a buffer is registered in a
// small table and named by a segment value and an offset; the firmware side
// resolves them back with RisolviIndirizzo. `dimensione` is the buffer's size,
// so that the firmware never writes past it.
void IndirizzoLontano(void* buffer, size_t dimensione, uint16_t* segmento,
                      uint16_t* offset);
// The buffer registered under segment:offset, or nullptr; its size in
// *dimensione.
uint8_t* RisolviIndirizzo(uint16_t segmento, uint16_t offset, size_t* dimensione);
