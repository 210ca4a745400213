// The interrupt entry point and far addresses of the firmware seam.
#include <array>

#include "platform/backend.h"
#include "platform/regs.h"

void int86x(int numero, REGS* in, REGS* out, SREGS* seg) {
  platform::BackendAttivo().Interrupt(numero, *in, *out, *seg);
}

void int86(int numero, REGS* in, REGS* out) {
  SREGS seg{};
  int86x(numero, in, out, &seg);
}

namespace {
// Buffers handed to the firmware, named by DS = kSegmentoDati and DX =
// 0100h x (slot + 1). The same buffer keeps its slot, so traces are stable.
constexpr uint16_t kSegmentoDati = 0x1000;
struct Voce {
  void* buffer = nullptr;
  size_t dimensione = 0;
};
std::array<Voce, 8> g_indirizzi;
size_t g_prossimo = 0;
size_t g_ultimo = 0;  // the slot named last: a polling loop names the same buffer every time
}  // namespace

namespace platform {
// A new back-end starts with no buffers registered, so a run's far
// addresses do not depend on what ran before it in the same process.
void AzzeraIndirizziLontani() {
  g_indirizzi = {};
  g_prossimo = 0;
  g_ultimo = 0;
}
}  // namespace platform

void IndirizzoLontano(void* buffer, size_t dimensione, uint16_t* segmento, uint16_t* offset) {
  // A buffer other than none holds one slot at most: the last one named is
  // looked at first, and when it is named again as it was, the table stays
  // as it is (a polling loop names it thousands of times a second).
  size_t slot = g_indirizzi.size();
  if (buffer != nullptr && g_indirizzi[g_ultimo].buffer == buffer) slot = g_ultimo;
  else
    for (size_t i = 0; i < g_indirizzi.size(); ++i)
      if (g_indirizzi[i].buffer == buffer) slot = i;
  if (slot == g_indirizzi.size()) {
    slot = g_prossimo;
    g_prossimo = (g_prossimo + 1) % g_indirizzi.size();
  }
  if (slot != g_ultimo || g_indirizzi[slot].buffer != buffer || g_indirizzi[slot].dimensione != dimensione) {
    g_indirizzi[slot] = {buffer, dimensione};
    g_ultimo = slot;
  }
  *segmento = kSegmentoDati;
  *offset = static_cast<uint16_t>(0x100 * (slot + 1));
}

uint8_t* RisolviIndirizzo(uint16_t segmento, uint16_t offset, size_t* dimensione) {
  if (segmento != kSegmentoDati || offset == 0 || offset % 0x100 != 0) return nullptr;
  size_t slot = offset / 0x100 - 1;
  if (slot >= g_indirizzi.size() || g_indirizzi[slot].buffer == nullptr) return nullptr;
  *dimensione = g_indirizzi[slot].dimensione;
  return static_cast<uint8_t*>(g_indirizzi[slot].buffer);
}
