// The velmo command: the checks of the options' values, and the headless or
// interactive run (the options are read by host/plain_command_line.h in
// velmo, by host/command_line.h in velmo-interactive).
// Exit status: 0 after the program's own end; 1 when a file could not be
// written; 2 for a usage error or a bad script (nothing run); 3 when the
// script ran out while the program waited for input; 4 when an expectation
// of the script did not hold.
#include "host/velmo_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "host/run.h"
#include "host/interactive.h"
#include "host/plain_command_line.h"
#include "host/recorder.h"
#include "host/script.h"
#include "host/serial_scanner.h"
#include "host/text_ui_program.h"
#include "host/wedge.h"
#include "host/writable_dir.h"
#include "platform/dosfile.h"

namespace host {

namespace {

// One line on standard error, "velmo: " first, written at once (standard
// error is unbuffered: one write).
void Say(const std::string& text) {
  const std::string line = "velmo: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// What the interactive terminal's scanners are, from the options.
struct Scanners {
  SerialScannerOptions serial;  // spec empty: none
  std::optional<uint64_t> wedgeGap;  // --wedge: the gap, in microseconds
};

// An error in what an option names (a directory, a file): the message alone.
int Failure(const std::string& message) {
  Say(message);
  return kUsageError;
}

// A file of the run's outputs, written as it goes.
class Output {
 public:
  bool Open(const std::string& name) {
    if (name.empty() || name == "-") {
      f_ = stdout;
      return true;
    }
    f_ = std::fopen(name.c_str(), "wb");
    owned_ = true;
    return f_ != nullptr;
  }
  ~Output() {
    if (owned_ && f_) std::fclose(f_);
    else if (f_) std::fflush(f_);
  }
  void Write(const std::string& s) {
    if (f_) std::fwrite(s.data(), 1, s.size(), f_);
  }
  void Byte(uint8_t b) {
    if (f_) std::fputc(b, f_);
  }
  bool Close() {
    bool ok = true;
    if (f_) ok = std::fflush(f_) == 0 && !std::ferror(f_);
    if (owned_ && f_) ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    return ok;
  }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  FILE* f_ = nullptr;
  bool owned_ = false;
};

// The whole of a file, a pipe or standard input ("-").
// Read straight into the text, a file's size at a time: no stdio buffer
// (which would look at the file again to size itself).
bool ReadAll(const std::string& name, std::string* text) {
  const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  size_t want = 1 << 16;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) want = static_cast<size_t>(st.st_size) + 1;
  bool ok = true;
  for (;;) {
    const size_t had = text->size();
    text->resize(had + want);
    const ssize_t n = ::read(fd, text->data() + had, want);
    text->resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    ok = n == 0;
    break;
  }
  const int error = errno;
  if (fd != STDIN_FILENO) ::close(fd);
  errno = error;
  return ok;
}

// Whether `dir` is a directory; otherwise says what it is.
bool IsDirectory(const std::string& dir, std::string* what) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    *what = errno == ENOENT ? "no such directory" : std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *what = "not a directory";
    return false;
  }
  return true;
}

// The checks of the options' values, in order, and the defaults that
// depend on others; the directory is locked for this run. Returns -1 to go
// on, or the exit status.
// The scanner options' values; -1 to go on, or the exit status.
int CheckScanners(const Options& o, Scanners* s) {
  const bool withScript = !o.script.empty();
  if (withScript && (!o.scanner.empty() || o.wedge))
    return Usage(std::string(o.wedge ? "--wedge" : "--scanner") +
                 " is for the interactive terminal; it cannot be used with --script");
  s->serial.spec = o.scanner;
  if (!o.scannerBaud.empty()) {
    char* end = nullptr;
    unsigned long baud = std::strtoul(o.scannerBaud.c_str(), &end, 10);
    if (end == o.scannerBaud.c_str() || *end != 0 || baud > 1'000'000 ||
        !IsSupportedBaud(static_cast<unsigned>(baud)))
      return Usage("--scanner-baud takes one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
                   "115200 (and 150 to 600)");
    s->serial.baud = static_cast<unsigned>(baud);
  }
  if (!o.scannerEnd.empty() && !ParseScanEnd(o.scannerEnd, &s->serial.end))
    return Usage("--scanner-end takes CR, LF or CRLF");
  if (o.wedge) {
    uint64_t gap = kWedgeGapDefault;
    if (!o.wedgeGap.empty() &&
        (!ParseDuration(o.wedgeGap, &gap) || gap < 1'000 || gap > 500'000))
      return Usage("--wedge-gap takes a duration from 1ms to 500ms, such as 30ms");
    s->wedgeGap = gap;
  }
  return -1;
}

int CheckOptions(Options& o, uint64_t* kermitIdle) {
  const bool withScript = !o.script.empty();
  std::string what;
  if (!IsDirectory(o.dir, &what)) return Failure("--dir " + o.dir + ": " + what);
  // One program at a time on a terminal directory.
  dos::ImpostaDirectory(o.dir);
  std::string busy;
  if (!dos::BloccaDirectory(&busy)) return Failure(busy);
  if (!o.password.empty() && !SetDefaultPassword(o.password))
    return Usage("--default-password must be exactly four digits");
  if (o.serial.empty()) o.serial = withScript ? "script" : "pty";
  if (o.serial == "script" && !withScript) return Usage("--serial script needs --script");
  if (!o.record.empty() && withScript)
    return Usage("--record records an interactive session; it cannot be used with --script");
  *kermitIdle = kKermitIdleDefault;
  if (!o.kermitIdle.empty() && !ParseDuration(o.kermitIdle, kermitIdle))
    return Usage("--kermit-idle takes a duration such as 90s or 10m (0: no limit)");
  return -1;
}

// The script of a headless run, read and parsed; for an interactive run,
// the check that there is a terminal to run in. Returns -1 to go on, or the
// exit status.
int LoadScript(const Options& o, Script* script) {
  if (!o.script.empty()) {
    std::string text;
    if (!ReadAll(o.script, &text))
      return Failure("--script " + o.script + ": cannot read it: " + std::strerror(errno));
    std::vector<std::string> errors;
    if (!ParseScript(text, o.script == "-" ? "stdin" : o.script, script, &errors)) {
      for (const auto& e : errors) Say("bad script: " + e);
      return kUsageError;
    }
  } else if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return Failure(
        "the interactive terminal needs a terminal on standard input and output; for a "
        "headless run give a script: velmo --script FILE (or - for standard input)");
  }
  return -1;
}

// The files the run writes as it goes.
struct Outputs {
  Output screens, trace, sent;

  // Creates the ones the options name; false after saying which could not be.
  bool Open(const Options& o) {
    auto Create = [](Output& out, const char* option, const std::string& name) {
      if (out.Open(name)) return true;
      Failure(std::string(option) + " " + name + ": cannot create it: " + std::strerror(errno));
      return false;
    };
    if (!o.script.empty() && !Create(screens, "--screens", o.screens)) return false;
    if (!o.trace.empty() && !Create(trace, "--trace", o.trace)) return false;
    if (!o.serialOut.empty() && !Create(sent, "--serial-out", o.serialOut)) return false;
    return true;
  }
  void Close() {
    screens.Close();
    trace.Close();
    sent.Close();
  }
};

// The terminal's devices wired to the line, the notes, and the outputs.
void WireTerminal(vi630::Terminal& t, vi630::Connection* line, const Options& o, Outputs& out,
                  uint64_t kermitIdle) {
  RunWiring wiring;
  wiring.line = line;
  wiring.note = [](const std::string& n) { Say(n); };
  if (out.trace) {
    wiring.traceNames = o.traceNames;
    wiring.trace = [&out](const std::string& l) {
      out.trace.Write(l);
      out.trace.Write("\n");
    };
  }
  if (out.sent) wiring.sent = [&out](uint8_t b) { out.sent.Byte(b); };
  Wire(t, wiring);
  SetUpKermit(t, line, kermitIdle);
}

// The run itself, headless from the script or interactive; its exit status.
int RunTerminal(vi630::Terminal& t, const Options& o, Script script, Outputs& out,
                Recorder& recorder, const std::string& unwritable, const Scanners& scanners,
                SerialScanner* scanner, InteractiveRun interactive, std::string* message) {
  if (!o.script.empty())
    return RunScript(t, std::move(script), o.serial == "script",
                     [&out](const std::string& s) { out.screens.Write(s); }, {}, message);
  InteractiveOptions oi;
  oi.scanFifo = o.scanFifo;
  oi.scanner = scanner;
  oi.wedgeGap = scanners.wedgeGap;
  oi.mute = o.mute;
  if (!unwritable.empty()) oi.warnings.push_back(unwritable);
  oi.recorder = o.record.empty() ? nullptr : &recorder;
  const int status = interactive(t, oi, message);
  return recorder.Finish(t, status);
}

}  // namespace

int Usage(const std::string& message) {
  Say(message + "\nTry 'velmo --help' for more information.");
  return kUsageError;
}

int VelmoCommand(int argc, char** argv, InteractiveRun interactive, CommandLineParser parse) {
  Options o;
  if (!parse) {
    // velmo itself: a headless command line in its plain form is read here;
    // any other goes to velmo-interactive, which reads every form.
    if (!ParsePlainCommandLine(argc, argv, &o)) return RunTextUiProgram(argv);
  } else if (int status = parse(argc, argv, &o); status >= 0) {
    return status;
  }
  if (o.script.empty() && !interactive) return RunTextUiProgram(argv);
  uint64_t kermitIdle = 0;
  if (int status = CheckOptions(o, &kermitIdle); status >= 0) return status;
  Scanners scanners;
  if (int status = CheckScanners(o, &scanners); status >= 0) return status;
  Script script;
  if (int status = LoadScript(o, &script); status >= 0) return status;

  Outputs out;
  if (!out.Open(o)) return kUsageError;
  Recorder recorder;
  std::string error;
  if (!o.record.empty() &&
      !recorder.Open(o.record, dos::DescrittoreDirectory(), o.force, CommandLineText(argc, argv), &error))
    return Failure("--record " + o.record + ": " + error);

  std::unique_ptr<vi630::Connection> line = OpenConnection(o.serial, &error);
  if (!line) return Failure("--serial: " + error);
  if (line->IsRealTime()) Say("serial line: " + line->Description());
  SerialScanner scanner;
  if (!scanners.serial.spec.empty()) {
    if (!scanner.Open(scanners.serial, &error)) return Failure("--scanner: " + error);
    Say("scanner line: " + scanner.Description());
  }
  // Said now rather than at the first reading, which would end the program.
  const std::string unwritable = UnwritableDirectoryNote(o.dir, dos::DescrittoreDirectory());
  if (!unwritable.empty()) Say(unwritable);

  ::signal(SIGPIPE, SIG_IGN);

  vi630::Terminal t;
  WireTerminal(t, line.get(), o, out, kermitIdle);
  std::string message;
  const int status = RunTerminal(t, o, std::move(script), out, recorder, unwritable, scanners,
                                 scanners.serial.spec.empty() ? nullptr : &scanner, interactive, &message);
  out.Close();
  if (status >= 1 && status <= 4 && !message.empty()) Say(message);
  return status;
}

}  // namespace host
