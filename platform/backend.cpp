/*
 * Holds the one back-end pointer, which is not owned here, behind the console and clock calls;
 * InstallaBackend must come before them.
 */
#include "platform/backend.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
Backend* g_backend = nullptr;
}

void AzzeraIndirizziLontani();  // firmware.cpp

void InstallaBackend(Backend* backend) {
  g_backend = backend;
  AzzeraIndirizziLontani();
}

Backend& BackendAttivo() {
  if (g_backend == nullptr) {
    std::fputs("velmo: no terminal back-end installed\n", stderr);
    std::abort();
  }
  return *g_backend;
}

void Nota(const std::string& testo) {
  // Without a back-end the note is dropped rather than fatal.
  if (g_backend != nullptr) g_backend->Nota(testo);
}

}  // namespace platform
