/*
 * Turns the command line of the host program into a filled Options struct, or into an exit status
 * that ends the run. ParseCommandLine builds a CLI11 parser, lets one function per help group bind
 * its options to fields of that struct, and parses. Values land in the struct during the parse, so
 * the caller goes on with it only after a result of -1. Help text is laid out by a formatter of
 * its own, while parse failures are reworded first and then handed to Usage. Leftover words are
 * looked at last, once the parse itself has succeeded.
 */
#include "host/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/help.h"
#include "common/text.h"
#include "host/run.h"
#include "velmo_version.h"

namespace host {

namespace {

// --help in the manner of the usual tools: usage, what the program does, then
// every option of the parser by group, with its argument and what it does
// (defaults included), then the footer.
class HelpFormatter final : public CLI::Formatter {
 public:
  // CLI11 calls this from app.help(). The name and mode arguments are ignored, so the usage line
  // is always built from the parser's own name.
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
    // The newline put before the footer sets it off from the option list; without a footer no
    // stray blank line is left at the end.
    if (!app->get_footer().empty()) out += "\n" + app->get_footer();
    return out;
  }
};

// CLI11's words for a missing or unwanted value, in ours.
std::string ParseMessage(const CLI::ParseError& e) {
  // The rewording works by searching the library's message text, so it depends on CLI11's
  // phrasing. A message that fits none of the patterns falls through to the end and is returned as
  // it came.
  std::string m = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    // The option's name is what stands before the colon: "--dir: 1 required DIR missing" becomes
    // "option --dir needs a value".
    size_t colon = m.find(':');
    if (m.find(" required ") != std::string::npos && colon != std::string::npos)
      return "option " + m.substr(0, colon) + " needs a value";
    // This message names the flag without its dashes, so they are put back: --mute=false gives
    // "option --mute takes no value".
    size_t was = m.find(" was given a disallowed flag override");
    if (was != std::string::npos) return "option --" + m.substr(0, was) + " takes no value";
  }
  if (dynamic_cast<const CLI::RequiresError*>(&e) != nullptr) {
    // The 10 skipped is the length of " requires " with both blanks: "--force requires --record"
    // becomes "option --force needs --record".
    size_t needs = m.find(" requires ");
    if (needs != std::string::npos)
      return "option " + m.substr(0, needs) + " needs " + m.substr(needs + 10);
  }
  return m;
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
    // `into` is bound by reference and written during the parse, so it must live until then; an
    // option not given leaves the field's earlier value. `type` is only the placeholder shown to
    // the user and checks nothing about the value.
    return app.add_option(flag, into, help)->type_name(type)->group(name);
  }
  CLI::Option* Flag(const char* flag, bool& into, const char* help) {
    // Without disable_flag_override CLI11 would accept --mute=false as a way to switch a flag off;
    // here it is a usage error that ParseMessage rewords.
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
  // The returned Option pointer is what ties the two together: --trace-names without --trace fails
  // the parse instead of being ignored.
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

}  // namespace

// Parses the command line into `o`. Returns -1 to go on, or the exit status
// (0 after --help and --version).
int ParseCommandLine(int argc, char** argv, Options* o) {
  CLI::App app(kDescription, "velmo");
  app.formatter(std::make_shared<HelpFormatter>());
  // Options take over these defaults when they are added, so this must come before the Add
  // functions. Of a repeated option the last value counts: --dir a --dir b gives b.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Unknown words are collected instead of raising CLI11's own error, which lets the check after
  // the parse choose the wording.
  app.allow_extras();
  app.footer(Footer());
  AddTerminalOptions(app, o);
  AddHeadlessOptions(app, o);
  AddSerialOptions(app, o);
  AddInteractiveOptions(app, o);
  AddGeneralOptions(app);

  try {
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before the general one, or --help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    return Usage(ParseMessage(e));
  }
  // The first word left over is the one named.
  if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
    const std::string& extra = extras.front();
    // "-x" is reported as an unknown option and "foo" as an unexpected argument; a lone "-" or
    // "--" counts as an argument, since neither names an option.
    if (extra.size() > 1 && extra[0] == '-' && extra != "--")
      return Usage("unknown option '" + extra + "'");
    return Usage("unexpected argument '" + extra + "'");
  }
  return -1;
}

}  // namespace host
