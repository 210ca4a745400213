// Placeholder until this operation is built; it links the program.
#include "acquisition/acquisition.h"

int16_t LeggiBarcode() { return 0; }
