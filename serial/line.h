// Serial lines of the PC side: what the simulated terminal's RS-232 port is
// wired to, and what the PC receiver listens on. kLineKinds below is the one
// list of the kinds a --serial argument can name; usage texts and errors are
// made from it.
//
// Writes never block for long and never lose bytes silently: what the peer
// cannot take at once waits in a buffer of kMaxPending bytes (also while
// a tcp-listen line has no peer yet); beyond that the bytes are dropped,
// counted in Dropped() and reported through `note`.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace serial {

class Line;

// The openers of the kinds, each given what follows the kind's word in the
// --serial argument (the whole argument for a device path). nullptr with
// *error set when the line cannot be opened.
std::unique_ptr<Line> OpenNull(const std::string& argument, std::string* error);      // line.cpp
std::unique_ptr<Line> OpenPty(const std::string& argument, std::string* error);       // pty_line.cpp
std::unique_ptr<Line> OpenDevice(const std::string& path, std::string* error);        // device_line.cpp
std::unique_ptr<Line> OpenTcp(const std::string& hostAndPort, std::string* error);    // tcp_line.cpp
std::unique_ptr<Line> OpenTcpListen(const std::string& port, std::string* error);     // tcp_line.cpp

// One kind of line: how usage texts name it, what it is, how a --serial
// argument names it and how it is opened. A new kind is one entry here
// (and its opener); OpenLine, the usage texts, the errors and the check of
// the manual pages all go by this table.
struct LineKind {
  const char* spec;     // as usage texts name it
  const char* meaning;  // for --help and the manual pages
  // The word a --serial argument names the kind by; one that ends in ':' is
  // a prefix, what follows it goes to `open`. Null: the device path, what
  // any other argument is.
  const char* word;
  std::unique_ptr<Line> (*open)(const std::string& argument, std::string* error);
};
inline constexpr LineKind kLineKinds[] = {
    {"none", "nothing: what is sent is dropped, nothing arrives", "none", OpenNull},
    {"pty", "a new pseudo-terminal; its path is shown, the peer opens it", "pty", OpenPty},
    {"DEVICE", "any other SPEC: the path of a serial device, such as /dev/ttyUSB0 or ./pc1 (termios, raw)",
     nullptr, OpenDevice},
    {"tcp:HOST:PORT", "connects to a TCP peer", "tcp:", OpenTcp},
    {"tcp-listen:PORT", "listens for one TCP peer at a time, on 127.0.0.1 only (PORT 0: any free port)",
     "tcp-listen:", OpenTcpListen},
};
// The kind words a program's --serial takes, for errors: "none, pty,
// tcp:HOST:PORT or tcp-listen:PORT", `none` left out unless `withNone`, the
// program's own `extra` kinds (such as velmo's script) right after it. The
// device path is not among them: it is what any other SPEC is.
std::string LineKindsInWords(bool withNone = true, std::span<const LineKind> extra = {});
// The kinds one to a line, indented by `indent`, for --help and checked
// against the manual pages: `none` left out unless `withNone`, the kinds of
// `extra` (a program's own, such as velmo's script) right after it, and each
// meaning wrapped to `width` columns (0: not wrapped).
std::string LineKindsHelp(size_t indent, bool withNone = true,
                          std::span<const LineKind> extra = {}, size_t width = 0);

// Baud rate, data bits, parity (N O E), stop bits, flow control (0 none,
// 1 XON/XOFF, 2 RTS/CTS).
struct Settings {
  unsigned baud = 57600;
  int dataBits = 8;
  char parity = 'N';  // N, O, E
  int stopBits = 1;
  int flow = 0;     // 0 none, 1 XON/XOFF, 2 RTS/CTS
  std::string Text() const;  // "57600,8,N,1"
  // Microseconds one byte takes on the line (start, data, parity, stop bits).
  double ByteDuration() const;
};

class Line {
 public:
  static constexpr size_t kMaxPending = 64 * 1024;

  virtual ~Line() = default;
  // "pty /dev/pts/3", "tcp 127.0.0.1:5000", "tcp-listen 127.0.0.1:5000",
  // "/dev/ttyUSB0", "none".
  virtual std::string Description() const = 0;
  // A peer that lives in real time (every line but the null one).
  virtual bool IsRealTime() const { return true; }
  // Line settings: termios on a device, nothing elsewhere.
  virtual void Apply(const Settings&) {}
  virtual void Write(const uint8_t* data, size_t n) = 0;
  // Non-blocking: 0 when nothing is waiting.
  virtual size_t Read(uint8_t* data, size_t max) = 0;
  // For poll(): readable when bytes (or a tcp-listen peer) arrive; -1: none.
  virtual int Fd() const { return -1; }

  // The path a local peer opens: the slave of a pty, the device itself;
  // empty for the other kinds.
  virtual std::string Path() const { return ""; }
  // Waits up to `timeoutMs` until every byte written has left this side
  // (and, on a pty, has been read by the peer). True when nothing is left.
  virtual bool Drain(int timeoutMs) {
    (void)timeoutMs;
    return true;
  }
  // Bytes dropped because the peer did not take them or was gone.
  uint64_t Dropped() const { return dropped_; }

  // Notes for the person at the PC (bytes dropped, peer connected or gone).
  std::function<void(const std::string&)> note;

 protected:
  void Note(const std::string& text) const {
    if (note) note(Description() + ": " + text);
  }
  uint64_t dropped_ = 0;
};

// A line with nothing on it: sends are dropped, nothing arrives. Named
// `description` ("none", or "script" when a script feeds the port).
class NullLine final : public Line {
 public:
  explicit NullLine(std::string description = "none") : description_(std::move(description)) {}
  std::string Description() const override { return description_; }
  bool IsRealTime() const override { return false; }
  void Write(const uint8_t*, size_t) override {}
  size_t Read(uint8_t*, size_t) override { return 0; }

 private:
  std::string description_;
};

// Opens the line named by `spec`: a kind word of kLineKinds or of the
// program's own `extra` kinds, or else the path of a serial device,
// relative or absolute (pc1, ./pc1, /dev/ttyUSB0). nullptr with *error set
// when it cannot; a path that does not exist is said to be one, with the
// kinds there are, worded by `kinds` (what LineKindsInWords gives for the
// program).
std::unique_ptr<Line> OpenLine(const std::string& spec, std::string* error,
                               const std::string& kinds = LineKindsInWords(),
                               std::span<const LineKind> extra = {});

}  // namespace serial
