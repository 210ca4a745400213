// One Kermit hand-over: everything it made (the signal handlers, the private
// copy, the pty and its lock, the server's process, the log's pipe), undone
// in its destructor on every way out.
#pragma once
#include <sys/types.h>

#include <string>

namespace host::kermit {

class Handover {
 public:
  Handover() = default;
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;
  ~Handover() { Close(); }

  // Ends the child: SIGTERM to its group, SIGKILL after the grace time.
  void StopChild();
  // The child was waited for.
  void Reaped();
  // Undoes everything.
  void Close();

  void SetChild(pid_t pid);
  pid_t Child() const { return pid_; }
  void SignalsInstalled() { signals_ = true; }

  std::string base, name;  // the private directory: base/name
  std::string lock;
  int master = -1, slave = -1, log = -1;

 private:
  pid_t pid_ = -1;
  bool signals_ = false;
};

}  // namespace host::kermit
