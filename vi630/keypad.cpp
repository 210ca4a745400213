// The keypad: a queue of key codes, a blocking read and a key test.
#include "vi630/terminal.h"

namespace vi630 {

int Terminal::Getch() {
  quietUntil = 0;
  source->Update(*this);
  while (keypad.queue.empty()) source->WaitForKey(*this);
  int key = keypad.queue.front();
  keypad.queue.pop_front();
  keypad.reported = false;
  source->KeyTaken(*this);
  return key;
}

// Out of line: the back-end's quiet key test, which every polling loop
// calls, stays a few instructions.
[[gnu::noinline]] int Terminal::Kbhit() {
  source->Update(*this);
  source->Poll(*this);
  bool c = !keypad.queue.empty();
  Advance(kPollCost);
  RefreshQuiet();
  return c ? 1 : 0;
}

}  // namespace vi630
