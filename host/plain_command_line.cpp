#include "host/plain_command_line.h"

#include <cstring>

namespace host {

namespace {

// The options of a headless run that take a value, and where each goes.
std::string* ValueOption(const char* name, Options* o) {
  struct Entry {
    const char* name;
    std::string Options::*field;
  };
  static constexpr Entry kOptions[] = {
      {"--dir", &Options::dir},         {"--default-password", &Options::password},
      {"--script", &Options::script},   {"--screens", &Options::screens},
      {"--trace", &Options::trace},     {"--serial", &Options::serial},
      {"--serial-out", &Options::serialOut}, {"--kermit-idle", &Options::kermitIdle},
  };
  for (const Entry& e : kOptions)
    if (std::strcmp(name, e.name) == 0) return &(o->*e.field);
  return nullptr;
}

}  // namespace

bool ParsePlainCommandLine(int argc, char** argv, Options* o) {
  Options read;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--trace-names") == 0) {
      read.traceNames = true;
      continue;
    }
    std::string* into = ValueOption(argv[i], &read);
    if (into == nullptr || i + 1 >= argc) return false;
    const char* value = argv[++i];
    // An empty value, or one that may be an option, is the full reader's.
    if (value[0] == 0 || (value[0] == '-' && value[1] != 0)) return false;
    *into = value;  // a repeated option: the last one holds
  }
  if (read.script.empty() || (read.traceNames && read.trace.empty())) return false;
  *o = std::move(read);
  return true;
}

}  // namespace host
