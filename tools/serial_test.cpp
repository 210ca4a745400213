// Placeholder until this operation is built; it links the program.
#include "tools/tools.h"

void MyHyperTerminal() {}
