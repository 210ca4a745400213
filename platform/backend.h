// What serves the platform seams. On a PC the simulated VI630 does; on a real
// terminal this is where its firmware and console would plug in. The
// application installs one back-end before it runs the program logic.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/regs.h"

namespace platform {

class Backend {
 public:
  virtual ~Backend() = default;
  // Firmware software interrupt. `in` and `out` may be one block (the
  // program's calls reuse theirs): what is read of `in` must be read before
  // `out` is written.
  virtual void Interrupt(int numero, REGS& in, REGS& out, SREGS& seg) = 0;
  // Console.
  virtual void Gotoxy(int colonna, int riga) = 0;
  virtual void Putch(uint8_t carattere) = 0;
  virtual int Getch() = 0;
  virtual int Kbhit() = 0;
  // Clock. The date and time now, held by the back-end until its next call
  // (the caller copies what it keeps): a polling loop reads the clock
  // thousands of times a second, and a date handed back by reference leaves
  // the caller nothing of its own on the stack to fill in or to guard.
  virtual const std::tm& OraLocale() = 0;
  virtual void AttesaAttiva(uint64_t passi) = 0;
  // The program ends because a file could not be written (after the
  // end-of-program screen). Must not return.
  [[noreturn]] virtual void FileNonScrivibile(const std::string& nome) = 0;
  // A note for the person running the program, outside the terminal (on the
  // PC: a line on standard error). Nothing by default.
  virtual void Nota(const std::string&) {}
};

void InstallaBackend(Backend* backend);
Backend& BackendAttivo();
// Hands a note to the back-end when one is installed.
void Nota(const std::string& testo);

}  // namespace platform
