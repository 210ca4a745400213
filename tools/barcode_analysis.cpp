// Placeholder until this operation is built; it links the program.
#include "tools/tools.h"

void VisualizzaBarcodeType() {}
int16_t TipoBarcode(REGS) { return 0; }
const char* const TipiBarcode[14] = {};
