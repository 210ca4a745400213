// A serial device (a USB adapter, a built-in port, one end of a pty pair):
// raw termios with the line settings the program programs into its port.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "serial/fd_line.h"

namespace serial {

namespace {

speed_t SpeedOf(unsigned baud) {
  switch (baud) {
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

class DeviceLine final : public FdLine {
 public:
  DeviceLine(int fd, std::string path) : path_(std::move(path)) { fd_ = fd; }
  ~DeviceLine() override {
    if (Pending() > 0) Drain(1000);
    Close();
  }
  std::string Description() const override { return path_; }
  std::string Path() const override { return path_; }

  void Apply(const Settings& s) override {
    if (fd_ < 0) return;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= s.dataBits == 7 ? CS7 : CS8;
    if (s.parity == 'E') t.c_cflag |= PARENB;
    if (s.parity == 'O') t.c_cflag |= PARENB | PARODD;
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.flow == 1) t.c_iflag |= IXON | IXOFF;
    if (s.flow == 2) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t v = SpeedOf(s.baud);
    if (v != B0) {
      ::cfsetispeed(&t, v);
      ::cfsetospeed(&t, v);
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) Note(SystemError("cannot apply " + s.Text()));
  }

 protected:
  size_t InKernelQueue() const override {
    int n = 0;
    if (::ioctl(fd_, TIOCOUTQ, &n) != 0) return 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  // End of file on a terminal device is a hang-up (the adapter was
  // unplugged, the far end of a pty pair closed for good).
  void EndOfFile() override { PeerGone("the line hung up"); }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Line> OpenDevice(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError("cannot open " + path);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    *error = path + " is not a serial device";
    return nullptr;
  }
  auto l = std::make_unique<DeviceLine>(fd, path);
  l->Apply(Settings{});
  return l;
}

}  // namespace serial
