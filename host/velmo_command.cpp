// The velmo command line: the options (parsed by CLI11, listed by group in
// --help), the checks of their values, and the headless or interactive run.
// Exit status: 0 after the program's own end; 1 when a file could not be
// written; 2 for a usage error or a bad script (nothing run); 3 when the
// script ran out while the program waited for input; 4 when an expectation
// of the script did not hold.
#include "host/velmo_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "host/run.h"
#include "common/help.h"
#include "common/text.h"
#include "host/interactive.h"
#include "host/recorder.h"
#include "host/script.h"
#include "host/serial_scanner.h"
#include "host/text_ui_program.h"
#include "host/wedge.h"
#include "host/writable_dir.h"
#include "platform/dosfile.h"
#include "velmo_version.h"

namespace host {

namespace {

constexpr int kUsageError = 2;

struct Options {
  std::string dir = ".";
  std::string script;
  std::string screens;
  std::string trace;
  bool traceNames = false;
  std::string serial;
  std::string serialOut;
  std::string password;
  std::string scanFifo;
  std::string record;
  bool force = false;
  bool mute = false;
  std::string kermitIdle;
  std::string scanner;
  std::string scannerBaud;
  std::string scannerEnd;
  bool wedge = false;
  std::string wedgeGap;
};

// What the interactive terminal's scanners are, from the options.
struct Scanners {
  SerialScannerOptions serial;  // spec empty: none
  std::optional<uint64_t> wedgeGap;  // --wedge: the gap, in microseconds
};

// --help in the manner of the usual tools: usage, what the program does, then
// every option of the parser by group, with its argument and what it does
// (defaults included), then the footer.
class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    common::HelpLayout layout;
    layout.heading = "\n";
    layout.indent = 2;
    layout.shortNames = true;
    layout.listHelp = true;
    layout.column = 29;
    std::string out = "Usage: " + app->get_name() + " [OPTION]...\n" +
                      common::WrapWords(app->get_description(), 0, 0, layout.width) + "\n" +
                      common::OptionsHelp(app, layout);
    if (!app->get_footer().empty()) out += "\n" + app->get_footer();
    return out;
  }
};

// A usage error: the message, then where to read more.
int Usage(const std::string& message) {
  std::cerr << "velmo: " << message << "\nTry 'velmo --help' for more information.\n";
  return kUsageError;
}

// An error in what an option names (a directory, a file): the message alone.
int Failure(const std::string& message) {
  std::cerr << "velmo: " << message << "\n";
  return kUsageError;
}

// CLI11's words for a missing or unwanted value, in ours.
std::string ParseMessage(const CLI::ParseError& e) {
  std::string m = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    size_t colon = m.find(':');
    if (m.find(" required ") != std::string::npos && colon != std::string::npos)
      return "option " + m.substr(0, colon) + " needs a value";
    size_t was = m.find(" was given a disallowed flag override");
    if (was != std::string::npos) return "option --" + m.substr(0, was) + " takes no value";
  }
  if (dynamic_cast<const CLI::RequiresError*>(&e) != nullptr) {
    size_t needs = m.find(" requires ");
    if (needs != std::string::npos)
      return "option " + m.substr(0, needs) + " needs " + m.substr(needs + 10);
  }
  return m;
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
bool ReadAll(const std::string& name, std::string* text) {
  FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  struct stat st{};
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text->reserve(static_cast<size_t>(st.st_size));
  char block[1 << 16];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) text->append(block, n);
  const bool ok = !std::ferror(f);
  const int error = errno;
  if (f != stdin) std::fclose(f);
  errno = error;
  return ok;
}

constexpr char kDescription[] =
    "Velmo, the stock-taking program of the VI630 hand-held terminal, on a simulated "
    "terminal: interactively in this terminal window, or headless from a script.";

// What --help shows after the options.
std::string Footer() {
  return "SPEC of --serial, what the terminal's RS-232 port is wired to:\n" +
         serial::LineKindsHelp(2, true, {&kScriptLine, 1}, 79) +
         "\n"
         "Exit status:\n"
         "  0  the program's own end (27 at the main menu, or the Tools exit)\n"
         "  1  a file the data depends on could not be written\n"
         "  2  a usage error or a bad script (nothing is run)\n"
         "  3  the script ran out while the program waited for input\n"
         "  4  an expect of the script did not hold\n"
         "\n"
         "The script language, the screen dumps and the trace: man velmo.\n";
}

// The options of one group of the help, added a row each.
struct OptionGroup {
  CLI::App& app;
  const char* name;
  template <typename T>
  CLI::Option* Option(const char* flag, T& into, const char* type, const char* help) {
    return app.add_option(flag, into, help)->type_name(type)->group(name);
  }
  CLI::Option* Flag(const char* flag, bool& into, const char* help) {
    return app.add_flag(flag, into, help)->disable_flag_override()->group(name);
  }
};

void AddTerminalOptions(CLI::App& app, Options* o) {
  OptionGroup g{app, "Terminal"};
  g.Option("--dir", o->dir, "DIR",
           "the terminal's directory, where all its files live (default: the current directory)");
  g.Option("--default-password", o->password, "DIGITS",
           "the installation's default Tools password, four digits (default: the build's "
           "setting, VELMO_DEFAULT_PASSWORD)");
}

void AddHeadlessOptions(CLI::App& app, Options* o) {
  OptionGroup g{app, "Headless run"};
  g.Option("--script", o->script, "FILE|-",
           "run headless, in virtual time, driven by the script FILE (- for standard input); "
           "without it velmo runs interactively in this terminal window");
  g.Option("--screens", o->screens, "FILE", "where the script's screen dumps go (default: standard output)");
  CLI::Option* trace = g.Option("--trace", o->trace, "FILE",
                                "write one line for every firmware interrupt the program issues "
                                "(empty polls left out) to FILE");
  g.Flag("--trace-names", o->traceNames,
         "end each line of the trace with the name of the operation (\"; serial send\")")
      ->needs(trace);
}

void AddSerialOptions(CLI::App& app, Options* o) {
  OptionGroup g{app, "Serial line"};
  g.Option("--serial", o->serial, "SPEC",
           "what the terminal's RS-232 port is wired to, one of the SPECs below (default: "
           "script with --script, pty without)");
  g.Option("--serial-out", o->serialOut, "FILE",
           "write every byte the terminal transmits, raw and in order, to FILE");
  g.Option("--kermit-idle", o->kermitIdle, "DURATION",
           "end a Kermit hand-over when the PC's client has sent nothing for this long, such "
           "as 90s or 10m; 0: no limit (default: 10m)");
}

void AddInteractiveOptions(CLI::App& app, Options* o) {
  OptionGroup g{app, "Interactive terminal"};
  g.Option("--scan-fifo", o->scanFifo, "PATH",
           "make every line written to the named pipe PATH a scan (created when missing, "
           "removed at the end)");
  g.Flag("--mute", o->mute, "keep the PC's bell quiet when the terminal beeps");
  CLI::Option* record = g.Option("--record", o->record, "FILE",
                                 "write the session to FILE as a script that replays it headless "
                                 "(velmo --script FILE); FILE must lie outside the terminal's "
                                 "directory and must not exist yet");
  g.Flag("--force", o->force,
         "let --record replace an existing FILE (by a new file; never one with other hard links)")
      ->needs(record);
  CLI::Option* scanner =
      g.Option("--scanner", o->scanner, "SPEC",
               "take every code a barcode scanner on the serial line SPEC sends as a scan (a "
               "device such as /dev/ttyACM0, or another SPEC of --serial below)");
  g.Option("--scanner-baud", o->scannerBaud, "BAUD",
           "the scanner line's rate, 8N1 (default: 9600; a device only)")
      ->needs(scanner);
  g.Option("--scanner-end", o->scannerEnd, "CR|LF|CRLF",
           "what ends each code the scanner sends (default: CR; with CR or LF alone, CR LF "
           "works too)")
      ->needs(scanner);
  CLI::Option* wedge =
      g.Flag("--wedge", o->wedge,
             "take 4 or more printable keys typed faster than a person can and ended by Enter "
             "(a keyboard-wedge scanner) as one scan");
  g.Option("--wedge-gap", o->wedgeGap, "DURATION",
           "the longest gap between a wedge scanner's keys (default: 30ms); slower keys are "
           "keys")
      ->needs(wedge);
}

void AddGeneralOptions(CLI::App& app) {
  app.set_help_flag("-h,--help", "show this help and exit")->group("General");
  app.set_version_flag("--version", std::string("velmo ") + VELMO_VERSION + " (commit " + VELMO_COMMIT + ")",
                       "show the version and the commit it was built from, and exit")
      ->group("General");
}

// Parses the command line into `o`. Returns -1 to go on, or the exit status
// (0 after --help and --version).
int ParseCommandLine(int argc, char** argv, Options* o) {
  CLI::App app(kDescription, "velmo");
  app.formatter(std::make_shared<HelpFormatter>());
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.allow_extras();
  app.footer(Footer());
  AddTerminalOptions(app, o);
  AddHeadlessOptions(app, o);
  AddSerialOptions(app, o);
  AddInteractiveOptions(app, o);
  AddGeneralOptions(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    return Usage(ParseMessage(e));
  }
  // The first word left over is the one named.
  if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
    const std::string& extra = extras.front();
    if (extra.size() > 1 && extra[0] == '-' && extra != "--")
      return Usage("unknown option '" + extra + "'");
    return Usage("unexpected argument '" + extra + "'");
  }
  return -1;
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
      for (const auto& e : errors) std::cerr << "velmo: bad script: " << e << "\n";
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
  wiring.note = [](const std::string& n) { std::cerr << "velmo: " << n << "\n"; };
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

int VelmoCommand(int argc, char** argv, InteractiveRun interactive) {
  Options o;
  if (int status = ParseCommandLine(argc, argv, &o); status >= 0) return status;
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
  if (line->IsRealTime()) std::cerr << "velmo: serial line: " << line->Description() << "\n";
  SerialScanner scanner;
  if (!scanners.serial.spec.empty()) {
    if (!scanner.Open(scanners.serial, &error)) return Failure("--scanner: " + error);
    std::cerr << "velmo: scanner line: " << scanner.Description() << "\n";
  }
  // Said now rather than at the first reading, which would end the program.
  const std::string unwritable = UnwritableDirectoryNote(o.dir);
  if (!unwritable.empty()) std::cerr << "velmo: " << unwritable << "\n";

  ::signal(SIGPIPE, SIG_IGN);

  vi630::Terminal t;
  WireTerminal(t, line.get(), o, out, kermitIdle);
  std::string message;
  const int status = RunTerminal(t, o, std::move(script), out, recorder, unwritable, scanners,
                                 scanners.serial.spec.empty() ? nullptr : &scanner, interactive, &message);
  out.Close();
  if (status >= 1 && status <= 4 && !message.empty()) std::cerr << "velmo: " << message << "\n";
  return status;
}

}  // namespace host
