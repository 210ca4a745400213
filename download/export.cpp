// Placeholder until this operation is built; it links the program.
#include "download/download.h"

void FiltraLetture(const char*, const char*) {}
