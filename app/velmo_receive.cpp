// velmo-receive: the command line of the PC receiver. The work is done by
// the receiver library (receiver/receive.h); this file only reads the
// options, and makes --help, the usage texts and --version from them.
#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/help.h"
#include "common/text.h"
#include "receiver/output.h"
#include "receiver/receive.h"
#include "receiver/recount.h"
#include "receiver/web.h"
#include "serial/line.h"
#include "velmo_version.h"

namespace {

using receiver::kExitUsage;

// What each command is for, and its synopsis.
struct Command {
  // Both the key that Find, Usage and Dispatch compare with and the name of the CLI11 subcommand,
  // so the literals in the Add functions must spell it the same way.
  const char* name;
  const char* synopsis;
  // Written without a closing full stop: the list of commands prints it as it stands, while a
  // command's own help page adds the stop.
  const char* purpose;
};
// The order matters: the Add functions take their purpose text by position, from kCommands[0] for
// frame to kCommands[6] for web. An entry put in the middle shifts the later ones, so the indexes
// there have to move with it. An entry without a subcommand of the same name makes the general
// help throw, because it looks every entry up in the app.
constexpr Command kCommands[] = {
    {"frame", "--serial SPEC (--out FILE | --db FILE) [options]",
     "receive one framed transfer (download choice 3): answer the terminal's ready question, check "
     "the byte count and the checksum, answer \"o\" when they match and \"k\" when they do not"},
    {"raw", "--serial SPEC (--out FILE | --db FILE) [options]",
     "capture one raw paced download (download choice 2) until the line falls idle"},
    {"serve", "--db FILE --serial SPEC [--serial SPEC ...] [--label NAME ...] [options]",
     "listen on every line at once and record every framed transfer that comes, until Ctrl-C or "
     "SIGTERM; one line on standard output per transfer"},
    {"report", "--db FILE [--db FILE ...] [--csv FILE|-] [--json FILE|-] [--expected FILE] [options]",
     "one row per code: the total and one column per label, with the differences from the "
     "expected stock, of one database or several; a summary on standard output (on standard "
     "error when --csv - or --json - write there)"},
    {"transfers", "--db FILE", "list the transfers in the database"},
    {"drop", "--db FILE ID", "remove one transfer and its readings (one sent twice by mistake)"},
    {"web", "--db FILE [--expected FILE] [--listen ADDR:PORT] [--token T]",
     "a live, read-only view of the stock-take in the browser, beside serve: it prints the address "
     "to open and serves until Ctrl-C or SIGTERM"},
};

// Null for a name outside the table. The help formatter uses the result without a test, which
// holds as long as each subcommand registered below has its entry in kCommands.
const Command* Find(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Wraps `text` to `width` columns, every line after the first indented,
// the first starting at column `first`; with its line end.
std::string Wrap(const std::string& text, size_t indent, size_t first, size_t width = 79) {
  // WrapWords takes the first column before the indent, the reverse of this function's own order.
  return common::WrapWords(text, first, indent, width) + "\n";
}

// With an empty name, the synopses of all commands and the line of the global flags; with a
// command's name, its synopsis alone. Run passes the result of Selected, so a mistake made after
// "frame" shows only frame's usage, and one made before any command shows everything.
std::string Usage(const std::string& command) {
  std::string s = "usage:";
  // While the text is still exactly "usage:", no synopsis has been added, so the first follows
  // after one space. Later ones get seven spaces, the width of "usage: ", and line up under it.
  for (const Command& c : kCommands)
    if (command.empty() || command == c.name)
      s += std::string(s == "usage:" ? " " : "       ") + "velmo-receive " + c.name + " " + c.synopsis + "\n";
  if (command.empty()) s += "       velmo-receive --help | --version\n";
  return s;
}

// One command's options, by group, as --help shows them.
std::string Options(const CLI::App* app) {
  common::HelpLayout layout;
  layout.heading = "  ";
  layout.indent = 4;
  layout.noteRequiredAndDefault = true;
  layout.column = 26;
  return common::OptionsHelp(app, layout);
}

// The speeds listed here are plain text, apart from receiver::kBauds and KnownBaud, which decide
// what is accepted; a change to one has to be carried to the other. The same goes for the exit
// statuses, which are returned elsewhere.
const char* const kNotes =
    "DURATION: a number and a unit, ms, s (when none is given), m or h: 500ms, 10s, 2m.\n"
    "SIZE: a number of bytes, or with a unit: 64kb, 16mb (units of 1024).\n"
    "N for --baud: 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 or 57600.\n"
    "\n"
    "Exit status: 0 done; 1 the transfer failed or was stopped, or the work could not be done;\n"
    "2 a usage error, or something wrong found before anything was done (an output that exists\n"
    "or cannot be created, a line or a database that cannot be opened, an unreadable book);\n"
    "130 stopped with Ctrl-C or SIGTERM during a transfer (serve and web then end with 0).\n";

// Replaces CLI11's own help layout for the app and its subcommands. An app without a parent gets
// the full manual; a subcommand gets its usage, purpose and options. Both end with kNotes.
class Help : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    if (app->get_parent() != nullptr) {
      const Command* c = Find(app->get_name());
      std::string s = Usage(app->get_name()) + "\n" + Wrap(std::string(c->purpose) + ".", 0, 0) + "\n" +
                      Options(app);
      // Only frame, raw and serve have --serial; for the other commands the lookup gives null and
      // the SPEC section is left out.
      if (app->get_option_no_throw("--serial"))
        s += "\nSPEC:\n" + serial::LineKindsHelp(4, false, {}, 79);
      return s + "\n" + kNotes;
    }
    std::string s =
        "velmo-receive " VELMO_VERSION
        ": the PC side of the VI630 terminal's downloads. It receives framed\n"
        "transfers and raw downloads, and sums the readings of many terminals in one stock-take\n"
        "database (SQLite; docs/database.md describes it).\n\n" +
        Usage("") + "\nCommands:\n";
    // The commands are gone through twice: first one row each with the purpose, then the options
    // of each in full, taken from the registered subcommands so that the help follows the real
    // options.
    for (const Command& c : kCommands) {
      s += common::HelpRow(std::string("  ") + c.name, c.purpose, 13, 79);
    }
    for (const Command& c : kCommands) {
      s += "\n" + std::string(c.name) + " options:\n";
      s += Options(app->get_subcommand(c.name));
    }
    // Written by hand, because Options is called only for the subcommands: a new flag on the app
    // itself has to be added here too.
    s += "\nOther options:\n"
         "    -h, --help            print this help and exit (after a command: that command's help)\n"
         "    --version             print the version and the build's commit and exit\n";
    s += "\nSPEC, the serial line:\n" + serial::LineKindsHelp(4, false, {}, 79);
    return s + "\n" + kNotes;
  }
};

// A DURATION option's text as seconds.
CLI::Validator Duration() {
  // CLI11 takes an empty string from a validator as acceptance and any other as the error, which
  // reaches the user through the ParseError handler in Run. The empty second argument is the
  // validator's description, which keeps it out of the help.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // The parsed value is dropped: the option keeps its text, and Seconds parses it again once
        // the command is known.
        double s;
        return receiver::ParseDuration(text, &s) ? "" : "\"" + text + "\" is not a duration such as 500ms, 10s or 2m";
      },
      "");
}

// Gives 0 when the text does not parse. Values from the command line have already passed
// Duration(), but CLI11 does not run the check on a default, so the defaults in Given must be
// valid durations themselves.
double Seconds(const std::string& text) {
  double s = 0;
  receiver::ParseDuration(text, &s);
  return s;
}

CLI::Validator Baud() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        unsigned long v = 0;
        // Fewer than seven characters, all digits, means at most 999999, so neither std::stoul
        // here nor the later one on the accepted text can throw. "9600" becomes 9600 and goes on
        // to KnownBaud; "-1", "9600x" and an empty text stop here with v still 0.
        bool digits = !text.empty() && text.size() < 7 && text.find_first_not_of("0123456789") == std::string::npos;
        if (digits) v = std::stoul(text);
        return digits && receiver::KnownBaud(static_cast<unsigned>(v))
                   ? ""
                   : "must be one of " + std::string(receiver::kBauds);
      },
      "");
}

// Options several commands share.
void Line(CLI::App* c, std::string* spec, std::string* baud) {
  // CLI11 keeps references to the two strings and fills them during the parse, so they must
  // outlive it; they are members of Given. serve does not come through here, since it takes
  // --serial more than once.
  c->add_option("--serial", *spec, "the line the terminal is on")->type_name("SPEC")->required()->group("Line");
  c->add_option("--baud", *baud, "the line's speed in baud, 8N1 with no flow control")
      ->type_name("N")
      ->check(Baud())
      ->capture_default_str()
      ->group("Line");
}

// The CSV dialect of a command's CSV output: --delimiter, --decimal-comma
// and --raw-csv (formulas left as they are).
void CsvDialectOptions(CLI::App* c, receiver::CsvDialect* dialect, std::string* delimiter, const char* group) {
  // Kept as a string because IsMember compares strings; the commands then take its first character
  // as the separator.
  c->add_option("--delimiter", *delimiter, "the CSV's field separator, , or ; (as the terminal's export)")
      ->type_name("C")
      ->check(CLI::IsMember({",", ";"}).description(""))
      ->capture_default_str()
      ->group(group);
  c->add_flag("--decimal-comma", dialect->decimalComma, "write numbers with a decimal comma (3,5)")->group(group);
  // This flag turns a setting off, so it needs a callback instead of a bound bool: neutralise
  // stays as the dialect has it unless --raw-csv is given.
  c->add_flag(
       "--raw-csv", [dialect](int64_t) { dialect->neutralise = false; },
       "write text fields as they are, for a machine import: by default a code or label that a "
       "spreadsheet would take for a formula (=, +, -, @, TAB, CR, LF) is quoted with a leading '")
      ->group(group);
}

// Every command's options as the command line gives them; durations and
// rates stay text until the command is known.
struct Given {
  // The options are bound to these members by reference, so the object must stay in place from
  // AddCommands to the end of the parse.
  receiver::FrameOptions frame;
  receiver::RawOptions raw;
  receiver::ServeOptions serve;
  receiver::ReportOptions report;
  receiver::WebOptions web;
  std::string transfersDb, dropDb;
  int64_t dropId = 0;
  // Each command has its own strings because the defaults differ: 57600 baud for the framed
  // transfers of frame and serve, 19200 for raw. The help shows them through capture_default_str,
  // which reads them when the option is added, so they must be set before that.
  std::string frameBaud = "57600", frameTimeout = "10s";
  std::string rawBaud = "19200", rawIdle = "5s", rawMaxTime = "24h";
  std::string serveBaud = "57600", serveTimeout = "10s";
  std::string frameDelimiter = ",", reportDelimiter = ",";
};

CLI::App* AddFrame(CLI::App& app, Given& g) {
  CLI::App* f = app.add_subcommand("frame", kCommands[0].purpose);
  Line(f, &g.frame.serial, &g.frameBaud);
  f->add_option("--timeout", g.frameTimeout,
                "the longest silence inside a frame, and the margin of its deadline: a frame must "
                "end within this plus 24 ms a byte (at 57 600 baud), twice the terminal's slowest pace")
      ->type_name("DURATION")
      ->check(Duration())
      ->capture_default_str()
      ->group("Line");
  // Neither --out nor --db is marked required, since either one is enough; Frame checks that at
  // least one was given.
  f->add_option("--out", g.frame.out, "write the data, as the terminal sent it, to FILE")
      ->type_name("FILE")
      ->group("Where the transfer goes");
  f->add_option("--csv", g.frame.csv, "also write its readings as CSV: code,quantity, UTF-8, decimal point")
      ->type_name("FILE")
      ->group("Where the transfer goes");
  f->add_option("--db", g.frame.db, "record it in the stock-take database FILE (made when missing)")
      ->type_name("FILE")
      ->group("Where the transfer goes");
  f->add_option("--label", g.frame.label, "its label in the database (default: the line's SPEC, or the pty's path)")
      ->type_name("NAME")
      ->group("Where the transfer goes");
  CsvDialectOptions(f, &g.frame.dialect, &g.frameDelimiter, "Where the transfer goes");
  f->add_flag("--force", g.frame.force, "replace an existing --out or --csv (refused otherwise)")
      ->group("Where the transfer goes");
  // The empty description keeps the range out of the help; a number outside 0 to 1000 is still a
  // usage error.
  f->add_option("--reject", g.frame.reject, "reject the first N good frames on purpose, to try the terminal's retries")
      ->type_name("N")
      ->check(CLI::Range(0, 1000).description(""))
      ->capture_default_str()
      ->group("Testing");
  return f;
}

CLI::App* AddRaw(CLI::App& app, Given& g) {
  CLI::App* r = app.add_subcommand("raw", kCommands[1].purpose);
  Line(r, &g.raw.serial, &g.rawBaud);
  // One byte's value as a decimal number, hence the range 0 to 255.
  r->add_option("--end-byte", g.raw.endByte, "the byte that ends each record (the terminal's FINEREC.TXT)")
      ->type_name("N")
      ->check(CLI::Range(0, 255).description(""))
      ->capture_default_str()
      ->group("Line");
  r->add_option("--idle", g.rawIdle, "the download is over once the line is silent this long")
      ->type_name("DURATION")
      ->check(Duration())
      ->capture_default_str()
      ->group("Line");
  // The transform turns the text into a number of bytes before it is stored, with units of 1024:
  // "64kb" becomes 65536. default_str sets only the text shown in the help; the value used when
  // the option is absent is the initial one of maxBytes, so the two must be changed together.
  r->add_option("--max-bytes", g.raw.maxBytes, "cut the capture (and record nothing) beyond this size")
      ->type_name("SIZE")
      ->transform(CLI::AsSizeValue(false).description(""))
      ->default_str("64mb")
      ->group("Line");
  // At about 1.4 s a record, a file with the terminal's limit of 32767 records takes some 45874 s,
  // or 12.7 hours, so the default of 24h leaves room for a full one.
  r->add_option("--max-time", g.rawMaxTime,
                "cut the capture (and record nothing) this long after its first byte; the "
                "terminal's default pacing sends about one record in 1.4 s")
      ->type_name("DURATION")
      ->check(Duration())
      ->capture_default_str()
      ->group("Line");
  r->add_option("--out", g.raw.out, "write the capture, as it came, to FILE")
      ->type_name("FILE")
      ->group("Where the capture goes");
  r->add_option("--db", g.raw.db, "record it in the stock-take database FILE (made when missing)")
      ->type_name("FILE")
      ->group("Where the capture goes");
  r->add_option("--label", g.raw.label, "its label in the database (default: the line's SPEC, or the pty's path)")
      ->type_name("NAME")
      ->group("Where the capture goes");
  r->add_flag("--force", g.raw.force, "replace an existing --out (refused otherwise)")
      ->group("Where the capture goes");
  return r;
}

CLI::App* AddServe(CLI::App& app, Given& g) {
  CLI::App* s = app.add_subcommand("serve", kCommands[2].purpose);
  s->add_option("--serial", g.serve.serials, "a line a terminal may come on; one --serial for each")
      ->type_name("SPEC")
      ->required()
      ->group("Lines");
  // Labels pair with lines by position, so a line can go without a label only if those after it do
  // too. Serve checks the count once all options are read.
  s->add_option("--label", g.serve.labels,
                "the label of each line's transfers, in the order of --serial (default: the "
                "line's SPEC, or the pty's path)")
      ->type_name("NAME")
      ->group("Lines");
  s->add_option("--baud", g.serveBaud, "the lines' speed in baud, 8N1 with no flow control")
      ->type_name("N")
      ->check(Baud())
      ->capture_default_str()
      ->group("Lines");
  s->add_option("--timeout", g.serveTimeout, "as for frame")
      ->type_name("DURATION")
      ->check(Duration())
      ->capture_default_str()
      ->group("Lines");
  s->add_option("--db", g.serve.db, "the stock-take database (made when missing)")
      ->type_name("FILE")
      ->required()
      ->group("Database");
  return s;
}

// The database's commands: report, transfers and drop.
std::vector<CLI::App*> AddDatabaseCommands(CLI::App& app, Given& g) {
  CLI::App* p = app.add_subcommand("report", kCommands[3].purpose);
  // TakeAll sets aside the rule made in Run that a repeated option takes its last value: here each
  // --db adds a database to the report.
  p->add_option("--db", g.report.dbs,
                "the stock-take database; one --db for each when several make one report (a label "
                "that two of them have becomes one column each, FILE:LABEL, named by the file)")
      ->type_name("FILE")
      ->required()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group("Database");
  p->add_option("--csv", g.report.csv,
                "write the report as CSV: code, total, one column per label (and expected, "
                "difference with --expected, and cost, value when the book has unit costs); UTF-8; - "
                "for standard output (the summary then goes to standard error)")
      ->type_name("FILE|-")
      ->group("Report");
  p->add_option("--json", g.report.json,
                "write the rows and the summary as one JSON document; - for standard output (the "
                "summary then goes to standard error)")
      ->type_name("FILE|-")
      ->group("Report");
  p->add_option("--expected", g.report.expected,
                "the book stock: CSV code,quantity with a decimal point, or code;quantity with a "
                "decimal comma, and optionally a unit cost in a third column (a header row is "
                "optional): the variance, and the codes counted over, under, not counted and not "
                "expected")
      ->type_name("FILE")
      ->group("Report");
  // Kept as text here; Report checks its form and that --expected came with it.
  p->add_option("--recount", g.report.recount,
                "only the codes whose difference from the book is beyond ABS, a quantity, or ABS%, a "
                "share of the book's quantity: listed after the summary and written by --csv, --json "
                "and --table, largest value (or difference) first; needs --expected")
      ->type_name("ABS[%]")
      ->group("Report");
  p->add_flag("--table", g.report.table,
              "print the rows on standard output as an aligned table with a total row, before the summary")
      ->group("Report");
  CsvDialectOptions(p, &g.report.dialect, &g.reportDelimiter, "Report");
  p->add_flag("--force", g.report.force, "replace an existing --csv or --json (refused otherwise)")->group("Report");

  CLI::App* t = app.add_subcommand("transfers", kCommands[4].purpose);
  t->add_option("--db", g.transfersDb, "the stock-take database")->type_name("FILE")->required()->group("Database");

  CLI::App* d = app.add_subcommand("drop", kCommands[5].purpose);
  d->add_option("--db", g.dropDb, "the stock-take database")->type_name("FILE")->required()->group("Database");
  // A name without dashes makes it a positional argument. Text that is not a whole number fails in
  // CLI11's conversion and ends as a usage error.
  d->add_option("ID", g.dropId, "the transfer's id, as transfers lists it")->required()->group("Database");
  // In the order of kCommands, which AddCommands keeps when it appends them.
  return {p, t, d};
}

CLI::App* AddWeb(CLI::App& app, Given& g) {
  CLI::App* w = app.add_subcommand("web", kCommands[6].purpose);
  w->add_option("--db", g.web.db, "the stock-take database, opened read-only")
      ->type_name("FILE")
      ->required()
      ->group("Database");
  w->add_option("--expected", g.web.expected, "the book stock, as for report: show the count against it")
      ->type_name("FILE")
      ->group("Database");
  w->add_option("--listen", g.web.listen,
                "where to listen: an IPv4 address, [IPv6] or localhost, and the port (0: any free one); "
                "an address other than loopback needs the token")
      ->type_name("ADDR:PORT")
      ->capture_default_str()
      ->group("Web");
  w->add_option("--token", g.web.token,
                "the token every request must carry (16 or more letters, digits, - . _ ~); off loopback "
                "one is made when none is given")
      ->type_name("T")
      ->group("Web");
  return w;
}

// The commands, in the order of kCommands, with their options bound to `g`.
std::vector<CLI::App*> AddCommands(CLI::App& app, Given& g) {
  // The elements of a braced list are evaluated from left to right, so the subcommands are
  // registered in this order too.
  std::vector<CLI::App*> commands = {AddFrame(app, g), AddRaw(app, g), AddServe(app, g)};
  for (CLI::App* c : AddDatabaseCommands(app, g)) commands.push_back(c);
  commands.push_back(AddWeb(app, g));
  for (CLI::App* c : commands) {
    // A subcommand starts with a copy of its parent's help flag, with CLI11's own wording; this
    // replaces the text.
    c->set_help_flag("-h,--help", "print this command's help and exit");
    // Unknown words are then collected in remaining() instead of raising an error in the parse,
    // and Leftover reports them.
    c->allow_extras();  // said below in our own words
  }
  return commands;
}

// The name of the command given, or empty.
std::string Selected(const std::vector<CLI::App*>& commands) {
  // At most one can be parsed, because Run allows no more than one subcommand, so the first match
  // is the answer.
  for (CLI::App* c : commands)
    if (c->parsed()) return c->get_name();
  return "";
}

// What is wrong with the words CLI11 left over (no command, an unknown one,
// an unknown option or argument), or empty.
std::string Leftover(const CLI::App& app, const std::vector<CLI::App*>& commands) {
  const char* const kWhich = "frame, raw, serve, report, transfers, drop or web";
  // With no command recognised, the first word left over is taken for a mistyped one: "fram" gives
  // unknown command "fram". With no word left either, the message asks for a command.
  if (Selected(commands).empty()) {
    if (!app.remaining().empty())
      return "unknown command \"" + app.remaining()[0] + "\" (" + kWhich + ")";
    return std::string("which command? ") + kWhich;
  }
  for (CLI::App* c : commands) {
    if (!c->parsed() || c->remaining().empty()) continue;
    std::string extra = c->remaining()[0];
    // A lone "-" is reported as an argument, not as an option, because it has no name after the
    // dash.
    if (extra.size() > 1 && extra[0] == '-') return "unknown option " + extra + " for " + c->get_name();
    return "unexpected argument \"" + extra + "\"";
  }
  return "";
}

// The web view's token, once read, is blotted out of the command line, so
// that `ps` and /proc show other users of the PC no more than its length.
void HideToken(int argc, char** argv) {
  // The characters are overwritten in place up to the closing zero, so "--token abc" becomes
  // "--token xxx". It must run after the parse, when CLI11 has copied the value into Given. The
  // loop does not stop at the first match, so a repeated option is covered as well.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    char* value = nullptr;
    // The bound on i keeps a final "--token" without a value from reaching past the last argument.
    // In the joined form the value starts after the 8 characters of "--token=".
    if (a == "--token" && i + 1 < argc) value = argv[i + 1];
    else if (a.rfind("--token=", 0) == 0) value = argv[i] + 8;
    for (; value && *value; ++value) *value = 'x';
  }
}

using UsageError = std::function<int(const std::string&)>;

int Frame(Given& g, const UsageError& usageError) {
  receiver::FrameOptions& frame = g.frame;
  // These rules join several options, which the validators, seeing one value at a time, cannot
  // check. They come before ReceiveFrame, so a refused command line has not touched the line or a
  // file.
  if (frame.out.empty() && frame.db.empty()) return usageError("frame needs --out FILE or --db FILE");
  if (!frame.csv.empty() && frame.csv == frame.out) return usageError("--csv and --out name the same file");
  if (!frame.label.empty() && frame.db.empty()) return usageError("--label names the transfer in the database: it needs --db");
  frame.dialect.delimiter = g.frameDelimiter[0];
  frame.baud = static_cast<unsigned>(std::stoul(g.frameBaud));
  frame.timeout = Seconds(g.frameTimeout);
  return receiver::ReceiveFrame(frame);
}

int Raw(Given& g, const UsageError& usageError) {
  receiver::RawOptions& raw = g.raw;
  if (raw.out.empty() && raw.db.empty()) return usageError("raw needs --out FILE or --db FILE");
  if (!raw.label.empty() && raw.db.empty()) return usageError("--label names the capture in the database: it needs --db");
  // Zero passes the size conversion as a valid number, so it is refused here.
  if (raw.maxBytes == 0) return usageError("--max-bytes must be more than 0");
  raw.baud = static_cast<unsigned>(std::stoul(g.rawBaud));
  raw.idle = Seconds(g.rawIdle);
  raw.maxTime = Seconds(g.rawMaxTime);
  return receiver::ReceiveRaw(raw);
}

int Serve(Given& g, const UsageError& usageError) {
  receiver::ServeOptions& serve = g.serve;
  // Fewer labels than lines is allowed, and the lines left over take the default label; three
  // labels for two lines are refused.
  if (serve.labels.size() > serve.serials.size())
    return usageError(std::to_string(serve.labels.size()) + " labels for " + std::to_string(serve.serials.size()) +
                      " lines: at most one --label for each --serial");
  serve.baud = static_cast<unsigned>(std::stoul(g.serveBaud));
  serve.timeout = Seconds(g.serveTimeout);
  return receiver::Serve(serve);
}

int Report(Given& g, const UsageError& usageError) {
  receiver::ReportOptions& r = g.report;
  r.dialect.delimiter = g.reportDelimiter[0];
  if (!r.recount.empty() && r.expected.empty()) return usageError("--recount compares with the book: it needs --expected");
  // The threshold parsed into t is thrown away: the call only tests the form early, and MakeReport
  // receives the text. An absent --recount skips the test.
  if (receiver::RecountThreshold t; !r.recount.empty() && !receiver::ParseRecountThreshold(r.recount, &t))
    return usageError("--recount " + r.recount + ": expected a quantity or a percentage of the book, such as 2 or 10%");
  if (r.table && (r.csv == "-" || r.json == "-"))
    return usageError("--table and --" + std::string(r.csv == "-" ? "csv" : "json") +
                      " - cannot both write to standard output");
  // With --force, an output under the book's name would replace the book itself. Unset outputs are
  // skipped, as an empty name would equal an absent --expected.
  for (const std::string* out : {&r.csv, &r.json})
    if (!out->empty() && *out == r.expected) return usageError("--csv or --json and --expected name the same file");
  // Without the test for empty, two unset outputs would count as the same file. Two "-" are equal
  // as well, but they mean standard output and get their own message.
  if (!r.csv.empty() && r.csv == r.json)
    return usageError(r.csv == "-" ? "--csv - and --json - cannot both write to standard output"
                                   : "--csv and --json name the same file");
  return receiver::MakeReport(g.report);
}

// Runs the command given, named `name`, once its options are checked.
int Dispatch(const std::string& name, Given& g, const UsageError& usageError) {
  // The name is one of kCommands by now, since Leftover has turned back a missing or unknown
  // command. drop has no test of its own and takes whatever is left, so a new command needs its
  // line above that last return.
  if (name == "frame") return Frame(g, usageError);
  if (name == "raw") return Raw(g, usageError);
  if (name == "serve") return Serve(g, usageError);
  if (name == "report") return Report(g, usageError);
  if (name == "transfers") return receiver::ListTransfers(g.transfersDb);
  if (name == "web") return receiver::ServeWebView(g.web);
  return receiver::DropTransfer(g.dropDb, g.dropId);
}

int Run(int argc, char** argv) {
  // The standard streams buffered by the streams themselves: a report on
  // standard output is written in blocks, not a write per row.
  std::ios::sync_with_stdio(false);
  CLI::App app("velmo-receive", "velmo-receive");
  // Set before AddCommands, like the option defaults below, because a CLI11 subcommand copies both
  // from its parent when it is created.
  app.formatter(std::make_shared<Help>());
  // An option given twice takes its last value, as in most tools.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // None is allowed as well, so that --version works alone and a missing command is reported by
  // Leftover.
  app.require_subcommand(0, 1);
  bool version = false;
  app.add_flag("--version", version, "print the version and the build's commit and exit");
  Given given;
  const std::vector<CLI::App*> commands = AddCommands(app, given);
  app.allow_extras();
  app.set_help_flag("-h,--help", "print this help and exit");

  // Prints to standard error and returns the usage status for the caller to pass on. Selected is
  // asked at the time of the error, so the usage shown fits the command reached by then, even when
  // the parse stopped halfway.
  const UsageError usageError = [&](const std::string& message) {
    std::cerr << "velmo-receive: " << message << "\n" << Usage(Selected(commands));
    return kExitUsage;
  };
  try {
    // CallForHelp derives from ParseError in CLI11, so its handler must come first, or a request
    // for help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CLI11 passes this on to the subcommand when one was parsed, so -h after a command prints
    // that command's page.
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  // Comes before the check for a command, which would refuse --version given alone; when a command
  // is given too, the version wins and the command does not run.
  if (version) {
    std::cout << "velmo-receive " VELMO_VERSION " (commit " VELMO_COMMIT ")\n";
    return 0;
  }
  if (std::string wrong = Leftover(app, commands); !wrong.empty()) return usageError(wrong);
  HideToken(argc, argv);
  return Dispatch(Selected(commands), given, usageError);
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
