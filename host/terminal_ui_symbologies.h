// The symbologies a scan typed at the interactive terminal can be given.
#pragma once
#include <cstdint>
#include <vector>

namespace host::ui {

// A symbology a scan can be delivered with: the scanner's BL code and a name.
struct Symbology {
  uint8_t bl;
  const char* name;
};
const std::vector<Symbology>& Symbologies();
// Index of the default (EAN-13, the scanner's own default code 13h).
int DefaultSymbology();

}  // namespace host::ui
