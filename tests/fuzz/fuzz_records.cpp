// The record operations of the line files on arbitrary file contents, each
// checked against the plain model of tests/readings_model.h, and with a disk
// step (open, read, write, sync, cut, rename...) made to fail at a chosen
// point: a read that fails ends the program and changes nothing; a change is
// either not made at all or made whole, and a failure is reported.
//
// Input: operation, fault step, record number (2 bytes), a text (search text
// or record), then the file's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/readings_model.h"

namespace {

namespace model = readings_model;

constexpr const char* kFile = "LETTURE.TXT";

int g_faultyStep = 0;  // 0: no fault
bool g_diskFull = false;
int g_steps = 0;
bool Fault(dos::Passo, const char*) {
  ++g_steps;
  if (g_faultyStep == 0) return false;
  return g_diskFull ? g_steps >= g_faultyStep : g_steps == g_faultyStep;
}

// A change: the file is the old one or the new one, never a third; without
// a fault it is the new one; a failure is said (the end-of-program status or
// the result), and a run that ends does so with status 1.
using model::Hidden;

void CheckChange(const char* what, const std::string& before, bool missing, const std::string& updated,
                     bool change, bool failed, int state) {
  bool exists;
  std::string after = fuzz::Contents(kFile, &exists);
  if (missing && !exists) after = "<absent>";
  const std::string old = missing ? "<absent>" : before;
  // An append that fails after the file's end that goes (a torn record,
  // zeros, CRs after the last character) was cut, and whose undo failed too,
  // leaves the file cut at the append point: the old file without what the
  // append would have dropped anyway.
  const bool cutOnly =
      !missing && Hidden(before).empty() && after == before.substr(0, model::AppendPoint(before)) && failed;
  // A file the append created and whose removal failed too is left empty:
  // no readings, as before.
  const bool leftEmpty = missing && exists && after.empty() && failed;
  if (after != old && after != updated && !cutOnly && !leftEmpty) fuzz::Finding(what);
  if (g_faultyStep == 0 && after != updated) fuzz::Finding("a change differs from the model");
  if (g_faultyStep == 0 && (failed || state != 0)) fuzz::Finding("a change failed without a fault");
  if (change && after == old && updated != old && !failed && state != 1)
    fuzz::Finding("a change was not made and that was not said");
  if (state != 0 && state != 1) fuzz::Finding("a change ended the run oddly");
  if (g_faultyStep == 0 && fuzz::Contents("TMP.TXT", &exists).size() + exists != 0)
    fuzz::Finding("TMP.TXT left behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  fuzz::Reader in(data, n);
  const uint8_t operation = in.Byte();
  const uint8_t fault = in.Byte();
  const int16_t number = static_cast<int16_t>(in.Word());
  std::string text = in.Piece(140);
  text = text.c_str();  // the operations take C texts
  const std::string raw = in.Rest();
  const bool missing = (operation & 0x80) != 0;

  fuzz::EmptyDir();
  if (!missing) fuzz::Put(kFile, raw);
  const std::string before = missing ? std::string() : raw;

  g_faultyStep = fault & 0x0F;
  g_diskFull = (fault & 0x10) != 0;
  g_steps = 0;
  dos::ImpostaGuasto(Fault);
  // A read-only operation under a fault: the model's answer, or the answer
  // for a file that cannot be opened, or the end of the program.
  const bool broken = g_faultyStep != 0;

  switch (operation % 6) {
    case 0: {  // count
      const int16_t expected = static_cast<int16_t>(missing ? 0 : model::Count(before));
      int16_t count = -2;
      auto r = fuzz::RunOnTerminal("key ENT\n", [&] { count = ContaRecordDeiFile(kFile, '\n'); return 0; });
      if (count != expected && !(broken && (count == 0 || r.status == 1)))
        fuzz::Finding("ContaRecordDeiFile differs from the model");
      // With the last record, as the acquisition's entry reads them.
      if (!broken) {
        char last[DIMENSIONE_RECORD + 1] = {};
        fuzz::RunOnTerminal("key ENT\n", [&] { count = ContaRecordDeiFile(kFile, '\n', last); return 0; });
        const std::string got = expected > 0 ? model::Read(before, expected - 1) : std::string();
        // Compared byte for byte: a record may hold zero bytes.
        const bool same = expected == 0 || (std::memcmp(last, got.data(), got.size()) == 0 && last[got.size()] == 0);
        if (count != expected || !same) fuzz::Finding("the last record read with the count differs");
      }
      break;
    }
    case 1: {  // search
      if (text.empty()) break;
      const int expected = missing ? -1 : model::Search(before, text);
      int16_t found = -2;
      auto r = fuzz::RunOnTerminal("key ENT\n", [&] { found = CercaRecord(kFile, text.c_str()); return 0; });
      if (found != expected && !(broken && (found == -1 || r.status == 1)))
        fuzz::Finding("CercaRecord differs from the model");
      break;
    }
    case 2: {  // read, into a buffer of exactly the callers' size
      char* buffer = new char[DIMENSIONE_RECORD];
      std::memset(buffer, 0x55, DIMENSIONE_RECORD);
      auto r = fuzz::RunOnTerminal("key ENT\n", [&] { LeggiRecord(kFile, buffer, number); return 0; });
      const std::string expected = missing ? "<none>" : model::Read(before, number);
      bool intact = true;
      for (size_t i = 0; i < DIMENSIONE_RECORD; ++i) intact = intact && buffer[i] == 0x55;
      bool same = expected != "<none>" && std::memcmp(buffer, expected.data(), expected.size()) == 0 &&
                    buffer[expected.size()] == 0;
      bool right = expected == "<none>" ? intact : same;
      if (!right && !(broken && (intact || r.status == 1))) fuzz::Finding("LeggiRecord differs from the model");
      delete[] buffer;
      break;
    }
    case 3: {  // replace or delete
      const std::string updated = missing ? "<absent>" : model::Replace(before, number, text);
      const bool change = !missing && model::Read(before, number) != "<none>";
      auto r = fuzz::RunOnTerminal("key ENT\n", [&] { ScriviRecord(kFile, text.c_str(), number); return 0; });
      CheckChange("ScriviRecord left a file that is neither old nor new", before, missing, updated, change,
                      false, r.status);
      break;
    }
    case 4: {  // append
      const std::string updated = model::Append(before, text);
      int16_t count = -2;
      auto r = fuzz::RunOnTerminal("key ENT\n", [&] { count = AggiungiRecord(kFile, text.c_str()); return 0; });
      CheckChange("AggiungiRecord left a file that is neither old nor new", before, missing, updated, true,
                      count < 0, r.status);
      if (count >= 0 && count != model::Count(updated)) fuzz::Finding("AggiungiRecord's count is not the file's");
      break;
    }
    case 5: {  // move to the end
      const std::string updated = model::Move(before, number, text);
      int16_t count = -2;
      auto r = fuzz::RunOnTerminal("key ENT\n", [&] { count = SpostaRecordInFondo(kFile, number, text.c_str()); return 0; });
      CheckChange("SpostaRecordInFondo left a file that is neither old nor new", before, missing, updated, true,
                      count < 0, r.status);
      if (count >= 0 && count != model::Count(updated)) fuzz::Finding("SpostaRecordInFondo's count is not the file's");
      break;
    }
  }
  dos::ImpostaGuasto(nullptr);
  return 0;
}
