// The commands of velmo-receive, each one function from its options to the
// exit status: messages on standard error, results on standard output.
//
// Exit status: 0 done; 1 the transfer failed or was stopped, or the work
// could not be done; 2 a usage error, or something found wrong before
// anything was done (an output that exists or cannot be created, a line or
// a database that cannot be opened, a book that cannot be read); 130 stopped
// at the PC (Ctrl-C, SIGTERM) in the middle of a transfer. serve ends with 0
// when it is stopped.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "receiver/session.h"

namespace receiver {

inline constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130;

struct FrameOptions {
  std::string serial, out, csv, db, label;
  CsvDialect dialect;  // of --csv
  bool force = false;
  int reject = 0;
  unsigned baud = 57600;
  double timeout = 10;
};

struct RawOptions {
  std::string serial, out, db, label;
  bool force = false;
  int endByte = 13;
  double idle = 5;
  unsigned baud = 19200;
  uint64_t maxBytes = 64ull << 20;
  double maxTime = 24 * 3600;
};

struct ServeOptions {
  std::string db;
  std::vector<std::string> serials, labels;
  unsigned baud = 57600;
  double timeout = 10;
};

struct ReportOptions {
  std::vector<std::string> dbs;  // one report of them all
  std::string csv, json;         // "-": standard output (the summary then goes to standard error)
  std::string expected;
  std::string recount;  // a threshold such as "2" or "10%": the rows are the codes beyond it
  bool table = false;   // an aligned table on standard output
  CsvDialect dialect;   // of the CSV (and the table's decimal separator)
  bool force = false;
};

int ReceiveFrame(const FrameOptions& o);
int ReceiveRaw(const RawOptions& o);
int Serve(const ServeOptions& o);
int MakeReport(const ReportOptions& o);
int ListTransfers(const std::string& db);
int DropTransfer(const std::string& db, int64_t id);

// The rates a line can be set to.
bool KnownBaud(unsigned baud);
inline constexpr const char* kBauds = "150 300 600 1200 2400 4800 9600 19200 38400 57600";

}  // namespace receiver
