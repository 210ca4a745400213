// A barcode scanner on a serial line of the PC (a USB CDC-ACM or RS-232
// scanner's device, a pty, a TCP peer: any kind of serial::OpenLine): each
// code it sends, ended by its end byte or bytes, is a scan for the
// interactive terminal, delivered with the terminal's scanner timing as a
// line of --scan-fifo is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/line.h"

namespace host {

// How the scanner ends each code (its suffix).
enum class ScanEnd { Cr, Lf, CrLf };

// "CR", "LF" or "CRLF" ("CR LF" and "CR-LF" too), in any letter case.
bool ParseScanEnd(const std::string& word, ScanEnd* end);
const char* ScanEndName(ScanEnd end);

// The codes in a serial scanner's bytes. A code ends at the end chosen;
// with CR alone an LF right after the CR is dropped, with LF alone a CR
// right before the LF, so that a scanner sending CR LF works with either.
// Empty codes are none. A code longer than kMaxCode is cut there (the rest
// becomes the next one), so no amount of noise without an end grows it.
class ScanSplitter {
 public:
  static constexpr size_t kMaxCode = 4096;
  explicit ScanSplitter(ScanEnd end) : end_(end) {}
  // The codes completed by `data`, in order.
  std::vector<std::string> Feed(const uint8_t* data, size_t n);

 private:
  void Finish(std::vector<std::string>& out);
  ScanEnd end_;
  std::string code_;
  bool afterCr_ = false;  // the last byte was a CR
};

struct SerialScannerOptions {
  std::string spec;       // as for --serial: a device path, pty, tcp:HOST:PORT, ...
  unsigned baud = 9600;   // most serial scanners' factory setting (8N1)
  ScanEnd end = ScanEnd::Cr;
};

class SerialScanner {
 public:
  // Opens the line and applies the settings (a device only: the others
  // have none); false with *error set when it cannot be opened.
  bool Open(const SerialScannerOptions& o, std::string* error);
  // For poll(): readable when bytes arrive (-1: none). It may change as a
  // TCP peer comes and goes.
  int Fd() const { return line_ ? line_->Fd() : -1; }
  // "pty /dev/pts/4  9600 8N1, codes end with CR".
  std::string Description() const;
  // The line alone: "pty /dev/pts/4", "/dev/ttyACM0", "tcp 127.0.0.1:5000".
  std::string LineDescription() const { return line_ ? line_->Description() : ""; }
  // The codes that have arrived since the last call (never blocks).
  std::vector<std::string> ReadCodes();
  // Notes of the line (a TCP peer came or went).
  void OnNote(std::function<void(const std::string&)> note) {
    if (line_) line_->note = std::move(note);
  }

 private:
  std::unique_ptr<serial::Line> line_;
  SerialScannerOptions options_;
  ScanSplitter split_{ScanEnd::Cr};
};

// The baud rates a serial line can be set to (serial::Settings).
bool IsSupportedBaud(unsigned baud);

}  // namespace host
