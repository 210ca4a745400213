// Placeholder until this operation is built; it links the program.
#include "download/download.h"

void ScaricaDatiNuova(const char*) {}
