// Placeholder until this operation is built; it links the program.
#include "input/input.h"

double FloatDaStringa(const char*) { return 0; }
int16_t InteroDaStringa(const char*) { return 0; }
