// Placeholder until this operation is built; it links the program.
#include "tools/tools.h"

int16_t PasswordOk(char*) { return 0; }
int16_t MenuTools() { return 0; }
