// Kermit server mode: the line is handed to a Kermit server until the
// client ends the mode or ESC is pressed at the keypad. Without anything
// able to serve it (no client can reach a scripted or unconnected line) the
// mode ends at once.
#include <algorithm>

#include "vi630/terminal.h"

namespace vi630 {

void KermitServer::Run(Terminal& t) {
  t.port.Drain(t);
  if (serve) {
    // What the client sent before the mode started and the program never
    // read is the server's: the receive buffer holds it (and, in a recorded
    // run, the bytes held back for the next poll come after it).
    arrived.assign(t.port.receiveBuffer.begin(), t.port.receiveBuffer.end());
    arrived.insert(arrived.end(), t.port.staged.begin(), t.port.staged.end());
    t.port.staged.clear();
    t.port.receiveBuffer.clear();
    struct Running {
      KermitServer& k;
      Terminal& t;
      Running(KermitServer& s, Terminal& term) : k(s), t(term) {
        k.active = true;
        k.serving = false;
        k.bytes = 0;
        k.silence.reset();
      }
      ~Running() {
        k.active = false;
        k.serving = false;
        k.arrived.clear();
        k.endedAtDisplay = t.display.version;
      }
    } running(*this, t);
    serve(t);
  }
  if (t.clock.realTime) t.CatchUp(t.clock.Wall());
}

bool KermitServer::Turn(Terminal& t) {
  // The clock catches up with the wall clock, or in a recorded run the
  // terminal is held: a replay's hand-over takes no time.
  if (t.clock.realTime) t.CatchUp(t.clock.Wall());
  if (!t.source) return false;
  t.source->PollDuringKermit(t);
  auto esc = std::find(t.keypad.queue.begin(), t.keypad.queue.end(), kKeyEsc);
  if (esc == t.keypad.queue.end()) return false;
  t.keypad.queue.erase(esc);
  t.keypad.reported = false;
  t.source->KeyTaken(t);
  return true;
}

}  // namespace vi630
