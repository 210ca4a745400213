// Placeholder until this operation is built; it links the program.
#include "download/download.h"

int16_t InviaFileAllaSeriale(const char*, int16_t, int16_t, uint8_t, uint8_t) { return -1; }
