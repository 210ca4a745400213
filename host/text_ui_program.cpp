/*
 * Replaces the process with the interactive program, looked for beside this executable and then in
 * a directory named relative to it. OwnDirectory gives both candidates their base; if it is empty,
 * neither is tried.
 */
#include "host/text_ui_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {

namespace {

constexpr const char* kProgram = "velmo-interactive";

// The directory of this program's executable, or empty.
std::string OwnDirectory() {
  char path[4096];
  // readlink adds no terminating zero, so one byte is held back for it.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  std::string p(path);
  const size_t bar = p.rfind('/');
  return bar == std::string::npos ? "" : p.substr(0, bar);
}

}  // namespace

int RunTextUiProgram(char** argv) {
  const std::string dir = OwnDirectory();
  // Found by this program's own place, never through PATH.
  const std::string candidates[] = {dir + "/" + kProgram,
                                    dir + "/" + VELMO_TEXT_UI_DIR + "/" + kProgram};
  // Stays ENOENT when no candidate gets as far as execv.
  int error = ENOENT;
  for (const std::string& c : candidates) {
    if (dir.empty() || ::access(c.c_str(), X_OK) != 0) continue;
    ::execv(c.c_str(), argv);
    // execv returns only on failure; the last error is the one reported.
    error = errno;
  }
  const std::string said = std::string("velmo: the interactive terminal (") + kProgram + ", beside velmo or in " +
                           dir + "/" + VELMO_TEXT_UI_DIR + ") cannot be started: " + std::strerror(error) + "\n";
  std::fwrite(said.data(), 1, said.size(), stderr);
  return 1;
}

}  // namespace host
