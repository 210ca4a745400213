/*
 * Holds the fixed table of symbologies, whose positions serve as indexes.
 */
#include "host/terminal_ui_symbologies.h"


namespace host::ui {

const std::vector<Symbology>& Symbologies() {
  static const std::vector<Symbology> table = {
      {0x13, "EAN-13"},  {0x14, "EAN-8"},     {0x11, "UPC-A"},   {0x12, "UPC-E"},
      {0x01, "Code 39"}, {0x02, "I 2 of 5"},  {0x03, "Codabar"}, {0x05, "Code 128"},
      {0x06, "EAN 128"}, {0x07, "Code 93"},   {0x08, "Code 32"}, {0x09, "MSI/Plessey"},
  };
  return table;
}

// EAN-13 must stay the first entry, or this 0 names another.
int DefaultSymbology() { return 0; }

}  // namespace host::ui
