// The small settings files read leniently by the program, with any contents:
//  - RITARDO.TXT and FINEREC.TXT through the raw download's start screen and
//    its settings screen (F4), whose fields show the values read, checked
//    against the reading rules;
//  - PASSWORD.TXT through the password check: typing the expected password
//    (the first line, at most 18 characters) must open the Tools;
//  - KEYLOCK.TXT and LETTURE.TXT through the acquisition's entry, which
//    shows the lock notice, counts the records and shows the last one.
// Input: selector, then the file's contents.
#include <cstdio>
#include <cstring>
#include <string>

#include "acquisition/acquisition.h"
#include "download/download.h"
#include "input/input.h"
#include "platform/cp437.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/tools.h"

namespace {

std::string Visible(const std::string& raw) {
  std::string v;
  for (unsigned char c : raw) {
    if (c == 0x1A) break;
    if (c != '\r') v.push_back(static_cast<char>(c));
  }
  return v;
}

std::string Overlay(std::string line, size_t column, const std::string& text) {
  for (size_t i = 0; i < text.size() && column + i < line.size(); ++i) line[column + i] = text[i];
  return line;
}

// Rows 4 to 6 of a screen dump (the last one in `screens`).
std::string DumpRow(const std::string& screens, int line) {
  size_t start = screens.rfind("--- screen");
  if (start == std::string::npos) return {};
  size_t p = start;
  for (int r = 0; r < line; ++r) {
    p = screens.find('\n', p);
    if (p == std::string::npos) return {};
    ++p;
  }
  size_t end = screens.find('\n', p);
  if (end == std::string::npos || end < p + 2) return {};
  return screens.substr(p + 1, end - p - 2);  // without the bars
}

void Delays(const std::string& delay, const std::string& recEnd, bool withDelay, bool withEnd) {
  fuzz::Put("RITARDO.TXT", delay);
  if (!withDelay) std::remove((fuzz::Dirs().dir + "/RITARDO.TXT").c_str());
  fuzz::Put("FINEREC.TXT", recEnd);
  if (!withEnd) std::remove((fuzz::Dirs().dir + "/FINEREC.TXT").c_str());

  // The reading rules.
  int16_t character = 50, record = 22000, end = 13;
  if (withDelay) {
    char digits[6] = {};
    int k = 0;
    for (char c : Visible(delay)) {
      if (c >= '0' && c <= '9') {
        if (k < 5) digits[k++] = c;
      } else if (c == ';' || c == ':') {
        digits[k] = 0;
        (c == ';' ? character : record) = InteroDaStringa(digits);
        k = 0;
      }
    }
  }
  if (withEnd) {
    char digits[5] = {};
    int k = 0;
    for (char c : Visible(recEnd)) {
      if (k == 4) break;
      if (c >= '0' && c <= '9') digits[k++] = c;
    }
    int16_t v = InteroDaStringa(digits);
    end = v >= 0 && v <= 255 ? v : 13;
  }

  auto r = fuzz::RunOnTerminal("key F4\nscreen\nkey ESC\nkey ESC\nkey ESC\nkey ENT\nkey ENT\n",
                       [] { ScaricaDatiNuova("LETTURE1.TXT"); return 0; });
  if (r.status != 0 && r.status != 3) fuzz::Finding("the raw download ended the run oddly");
  if (DumpRow(r.screens, 2).find("Personalizzazione") == std::string::npos)
    fuzz::Finding("F4 on the raw download's start screen did not open the settings");
  char text[16];
  std::snprintf(text, sizeof text, "%d", character);
  std::string expected = Overlay(" Delay Caratt._____ ", 14, text);
  if (DumpRow(r.screens, 4) != expected) fuzz::Finding("Delay Caratt. differs from RITARDO.TXT");
  std::snprintf(text, sizeof text, "%d", record);
  expected = Overlay(" Delay Record _____ ", 14, text);
  if (DumpRow(r.screens, 5) != expected) fuzz::Finding("Delay Record differs from RITARDO.TXT");
  std::snprintf(text, sizeof text, "%03d", end);
  expected = Overlay(" Fine Record  ___   ", 14, text);
  if (DumpRow(r.screens, 6) != expected) fuzz::Finding("Fine Record differs from FINEREC.TXT");
  // Every field cancelled: the settings files are as they were.
  bool exists;
  if (withDelay && fuzz::Contents("RITARDO.TXT", &exists) != delay) fuzz::Finding("RITARDO.TXT changed");
  if (withEnd && fuzz::Contents("FINEREC.TXT", &exists) != recEnd) fuzz::Finding("FINEREC.TXT changed");
}

void Password(const std::string& contents) {
  fuzz::Put("PASSWORD.TXT", contents);
  // The expected password: the first line, at most 18 characters, as a C text.
  std::string v = Visible(contents);
  std::string wait;
  if (v.empty()) {
    wait = "1234";
  } else {
    for (size_t i = 0; i < v.size() && i < 18; ++i) {
      if (v[i] == '\n') break;
      wait.push_back(v[i]);
    }
    wait = wait.c_str();
  }
  std::string script = "pace 0\n";
  bool writable = true;
  for (unsigned char c : wait) {
    if (c == 137) writable = false;  // F4 would cancel the entry
    script += "key #" + std::to_string(c) + "\n";
  }
  script += "key ENT\n";
  int16_t result = -1;
  char buffer[DIMENSIONE_PASSWORD] = "1234";
  auto r = fuzz::RunOnTerminal(script, [&] {
    result = PasswordOk(buffer);
    return 0;
  });
  if (r.status != 0 && r.status != 3) fuzz::Finding("the password check ended the run oddly");
  if (std::memchr(buffer, 0, sizeof buffer) == nullptr) fuzz::Finding("the password buffer lost its end");
  if (r.rows[3].find("Password") == std::string::npos) fuzz::Finding("no password screen");
  if (r.status == 0 && writable && result != 1)
    fuzz::Finding("the first line of PASSWORD.TXT does not open the Tools");
}

void EnterAndLeaveTheAcquisition(const std::string& keylock, const std::string& readings) {
  if (!keylock.empty()) fuzz::Put("KEYLOCK.TXT", keylock.substr(1));
  fuzz::Put("LETTURE.TXT", readings);
  auto r = fuzz::RunOnTerminal("key ENT\nkey ENT\nkey ESC\nkey ESC\nkey ESC\n", [] { return LeggiBarcode(); });
  if (r.status != 0 && r.status != 3) fuzz::Finding("the acquisition's entry ended the run oddly");
  bool exists;
  if (fuzz::Contents("LETTURE.TXT", &exists) != readings || !exists)
    fuzz::Finding("entering and leaving the acquisition changed LETTURE.TXT");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n > 8192) return 0;
  fuzz::Reader in(data, n);
  const uint8_t pick = in.Byte();
  fuzz::EmptyDir();
  switch (pick % 3) {
    case 0: {
      std::string delay = in.Piece(64);
      std::string recEnd = in.Rest();
      Delays(delay, recEnd, (pick & 0x10) == 0, (pick & 0x20) == 0);
      break;
    }
    case 1:
      Password(in.Rest());
      break;
    case 2: {
      std::string keylock = in.Piece(8);
      EnterAndLeaveTheAcquisition(keylock, in.Rest());
      break;
    }
  }
  return 0;
}
