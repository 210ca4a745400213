// The terminal's console: cursor positioning by column and row (both from 1),
// formatted output at the cursor (wrapping after column 20, scrolling past row
// 8), a blocking key read and a non-blocking key test. One code per key: the
// character code for character keys, the TASTO_ codes for the others.
#pragma once
#include "platform/backend.h"
#include "platform/dosfile.h"

void gotoxy(int colonna, int riga);
int cprintf(const char* formato, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* testo);     // prints the text unchanged
int putch(int carattere);         // prints one byte
int getch();                      // blocks until a key is pressed
// Non-zero when a key is waiting. Inline: the polling loops test the keypad
// thousands of times a second, and the quiet answer is a few instructions.
inline int kbhit() {
  dos::ConsegnaNote();  // the file layer's notes go out before the program waits
  return platform::BackendAttivo().Kbhit();
}
