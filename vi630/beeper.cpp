// Beeper, buzzer and volume. A tone blocks the caller for its length, so
// successive tones are heard one after another.
#include "vi630/terminal.h"

namespace vi630 {

void Sound::Beep(Terminal& t, const REGS& in) {
  Tone tone;
  tone.pitch = in.x.ax;
  tone.length = in.x.bx;
  tone.at = t.clock.now;
  tone.audible = buzzerOn;
  lastTone = tone;
  ++tones;
  if (onTone && tone.audible) onTone(tone);
  t.Advance(static_cast<uint64_t>(tone.length) * kToneStep);
}

}  // namespace vi630
