#include "platform/backend.h"

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
Backend* g_backend = nullptr;
}

void InstallaBackend(Backend* backend) { g_backend = backend; }

Backend& BackendAttivo() {
  if (g_backend == nullptr) {
    std::fputs("velmo: no terminal back-end installed\n", stderr);
    std::abort();
  }
  return *g_backend;
}

}  // namespace platform
