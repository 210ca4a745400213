// Placeholder until this operation is built; it links the program.
#include "shell/velmo_ht.h"

int16_t MenuScarico() { return 50; }
