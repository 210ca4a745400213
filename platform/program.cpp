/*
 * Hands the file name to the active back-end, whose FileNonScrivibile must not return.
 */
#include "platform/program.h"

#include "platform/backend.h"

void TerminaProgrammaFileNonScrivibile(const char* NomeDelFile) {
  platform::BackendAttivo().FileNonScrivibile(NomeDelFile);
  __builtin_unreachable();
}
