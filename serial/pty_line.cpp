// A pseudo-terminal line: the peer (a terminal program, velmo-receive, a
// Kermit client) opens the slave path.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "serial/fd_line.h"

namespace serial {

// Fills *pty only once everything has succeeded; each failure after the master is opened closes
// the descriptors opened so far.
bool CreatePty(PtyPair* pty, std::string* error) {
  int m = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) {
    *error = SystemError("cannot create a pseudo-terminal");
    return false;
  }
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    *error = SystemError("cannot set up the pseudo-terminal");
    ::close(m);
    return false;
  }
  ::chmod(name, 0600);
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    *error = SystemError(std::string("cannot open ") + name);
    ::close(m);
    return false;
  }
  termios t{};
  // Without raw mode the terminal layer would echo and translate bytes. A failure here is not
  // fatal.
  if (::tcgetattr(s, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(s, TCSANOW, &t);
  }
  // The master was opened without the non-blocking flag, so it is set here, before a line reads or
  // writes it.
  if (!MakeNonBlocking(m)) {
    *error = SystemError("cannot set up the pseudo-terminal");
    ::close(m);
    ::close(s);
    return false;
  }
  pty->master = m;
  pty->slave = s;
  pty->path = name;
  return true;
}

namespace {

class PtyLine final : public FdLine {
 public:
  explicit PtyLine(const PtyPair& p) : slave_(p.slave), path_(p.path) {
    fd_ = p.master;
  }
  ~PtyLine() override {
    // The slave must stay open until the drain is over: InKernelQueue asks it for the unread
    // count, and on a closed descriptor that would come back as 0, as if the peer had read
    // everything.
    DrainAndClose();
    ::close(slave_);
  }
  std::string Description() const override { return "pty " + path_; }
  std::string Path() const override { return path_; }

 protected:
  // What waits in the slave's input queue has not been read by the peer.
  size_t InKernelQueue() const override {
    int n = 0;
    // A failed query counts as an empty queue.
    if (::ioctl(slave_, FIONREAD, &n) != 0) return 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

 private:
  int slave_;
  std::string path_;
};

}  // namespace

std::unique_ptr<Line> OpenPty(const std::string&, std::string* error) {
  PtyPair p;
  if (!CreatePty(&p, error)) return nullptr;
  // The line takes over both descriptors and closes them in its destructor.
  return std::make_unique<PtyLine>(p);
}

}  // namespace serial
