// Placeholder until this operation is built; it links the program.
#include "input/input.h"

uint8_t VaiConLoScanner(char* Stringa) { Stringa[0] = 0; return 132; }
