// The Tools: password, menu, clock and volume, battery test, barcode
// analysis, serial terminal test.
#pragma once
#include <cstdint>

#include "platform/regs.h"

// The Tools password buffer: 18 characters and a terminating zero.
inline constexpr int DIMENSIONE_PASSWORD = 19;

int16_t PasswordOk(char* Password);
int16_t MenuTools();
void TestBatteria();
void VisualizzaBarcodeType();
int16_t TipoBarcode(REGS regOut);
void MyHyperTerminal();

extern const char* const TipiBarcode[14];
