// Placeholder until this operation is built; it links the program.
#include "download/download.h"

int16_t VAVuzirud2(const char*) { return 132; }
