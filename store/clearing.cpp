// Placeholder until this operation is built; it links the program.
#include "store/store.h"

int16_t CancellaDatiMagazzino(const char*) { return 0; }
