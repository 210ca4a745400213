/*
 * Forwards both calls to the installed back-end; without one they abort.
 */
#include "platform/clock.h"

#include "platform/backend.h"

std::tm OraLocale() { return platform::BackendAttivo().OraLocale(); }
void AttesaAttiva(uint64_t passi) { platform::BackendAttivo().AttesaAttiva(passi); }
