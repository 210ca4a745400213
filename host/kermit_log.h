// The transaction log of a Kermit hand-over's server, read through a pipe
// and kept only as the list of the files sent whole.
#pragma once
#include <set>
#include <string>
#include <vector>

namespace host::kermit {

// What the transaction log says was sent: "Sending PATH" then
// " complete, size: N" for each file sent whole.
class LogReader {
 public:
  explicit LogReader(const std::vector<std::string>& served) : served_(served.begin(), served.end()) {}
  // Reads what is there (at most 512 KiB a call, so the relay turns on);
  // false at the end of the log.
  bool Read(int fd);
  std::vector<std::string> sent;  // the files sent whole, in order, each once

 private:
  void Line();
  std::set<std::string> served_;
  std::string line_, pending_;
  bool long_ = false;
};

}  // namespace host::kermit
