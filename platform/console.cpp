#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/backend.h"
#include "platform/dosfile.h"

void gotoxy(int colonna, int riga) { platform::BackendAttivo().Gotoxy(colonna, riga); }

int putch(int carattere) {
  platform::BackendAttivo().Putch(static_cast<uint8_t>(carattere));
  // The result is the unsigned byte: -1 gives 255.
  return carattere & 0xFF;
}

int cputs(const char* testo) {
  auto& b = platform::BackendAttivo();
  int n = 0;
  for (; testo[n] != 0; ++n) b.Putch(static_cast<uint8_t>(testo[n]));
  return n;
}

int cprintf(const char* formato, ...) {
  char locale[256];
  va_list args;
  va_start(args, formato);
  va_list copia;
  // The first vsnprintf uses up args; copia serves the second pass.
  va_copy(copia, args);
  int n = std::vsnprintf(locale, sizeof locale, formato, args);
  va_end(args);
  std::vector<char> grande;
  const char* testo = locale;
  // The returned length leaves out the terminator: 255 fits in locale, while 256 needs a second
  // pass into 257 bytes.
  if (n >= static_cast<int>(sizeof locale)) {
    grande.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(grande.data(), grande.size(), formato, copia);
    testo = grande.data();
  }
  va_end(copia);
  if (n < 0) return n;
  // Every byte produced goes to the display, a zero byte from "%c" included.
  auto& b = platform::BackendAttivo();
  for (int i = 0; i < n; ++i) b.Putch(static_cast<uint8_t>(testo[i]));
  return n;
}

// The file layer's notes go out before the program waits for the operator.
int getch() {
  dos::ConsegnaNote();
  return platform::BackendAttivo().Getch();
}
