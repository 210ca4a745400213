// Placeholder until this operation is built; it links the program.
#include "input/input.h"

uint8_t VaiConLaTastiera(int16_t, char* s, uint8_t, int16_t, int16_t, int16_t) { s[0] = 0; return 132; }
