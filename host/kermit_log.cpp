/*
 * Cuts the bytes of a pipe into lines, which may span several reads, and pairs a line naming a
 * served file with the completion line after it to collect `sent`.
 */
#include "host/kermit_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host::kermit {

namespace {

constexpr size_t kMaxLogLine = 4096;

}  // namespace

bool LogReader::Read(int fd) {
  char buf[8192];
  for (int reads = 0; reads < 64; ++reads) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return false;
    if (r < 0) return true;
    for (ssize_t i = 0; i < r; ++i) {
      if (buf[i] == '\n') {
        Line();
        line_.clear();
        long_ = false;
      } else if (line_.size() < kMaxLogLine) {
        line_.push_back(buf[i]);
      } else {
        // Line() skips an overlong line whole, so a cut-off path yields no name.
        long_ = true;
      }
    }
  }
  return true;
}

void LogReader::Line() {
  if (long_) return;
  if (line_.rfind("Sending ", 0) == 0) {
    std::string name = line_.substr(line_.rfind('/') + 1);
    // An unserved name clears pending_, so its completion line adds nothing.
    pending_ = served_.count(name) ? name : "";
  } else if (line_.rfind(" complete", 0) == 0 && !pending_.empty()) {
    if (std::find(sent.begin(), sent.end(), pending_) == sent.end()) sent.push_back(pending_);
    pending_.clear();
  }
}

}  // namespace host::kermit
