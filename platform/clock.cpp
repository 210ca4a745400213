/*
 * Passes the busy wait's step count unchanged to the active back-end.
 */
#include "platform/clock.h"

#include "platform/backend.h"

void AttesaAttiva(uint64_t passi) { platform::BackendAttivo().AttesaAttiva(passi); }
