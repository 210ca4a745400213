// The main module: start-up, the main menu loop and the download chooser.
#pragma once
#include <cstdint>

// The installation's default Tools password (4 digits and a zero byte). The
// build setting; the host may replace it before VelmoMain runs.
extern char PasswordPredefinita[5];

// The program: start-up, main menu loop, end with the closing tones.
// Returns the exit status of a normal end (0).
int VelmoMain();

// Download chooser: 51 when clearing is to follow, 132 when not, 50 when
// there is no readings file.
int16_t MenuScarico();
