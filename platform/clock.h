// The terminal's clock and its busy wait.
#pragma once
#include <cstdint>
#include <ctime>

// The current local date and time, broken down.
std::tm OraLocale();

// A busy wait of `passi` empty loop steps (the delay loops count in steps).
void AttesaAttiva(uint64_t passi);
