#include "input/input.h"
#include "platform/clock.h"

// Six passes of ten counting loops from 0 to Fine: 60 x Fine loop steps.
// The steps are handed to the clock's busy wait, which on the simulated
// terminal advances virtual time instead of burning the processor.
void Ritardo(int16_t Fine) {
  if (Fine <= 0) return;
  AttesaAttiva(60ull * static_cast<uint64_t>(Fine));
}
