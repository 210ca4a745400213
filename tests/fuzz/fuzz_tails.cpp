// The end of a readings file, odd or torn, against the plain model of the
// rule (tests/readings_model.h): how the last bytes are read, what every
// operation sees, what the start makes of them, and where the next append
// goes.
//
// Input: a mode byte, then
//   mode even: the file's bytes as they are;
//   mode odd:  a cut byte, a zeros byte, a code (its length from the next
//              byte), then the file before an append: the file becomes that
//              file cut to its append point, plus the first bytes of the
//              append of that code (as many as the cut byte says, modulo its
//              length plus one), plus that many zero bytes.
#include <cstring>
#include <string>

#include "store/scansione.h"
#include "store/store.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/readings_model.h"

namespace {

namespace model = readings_model;
constexpr const char* kFile = "LETTURE.TXT";

// A code as the acquisition admits it: no [ ] CR LF 1Ah, no NUL, not empty.
std::string Code(std::string s) {
  std::string c;
  for (char x : s)
    if (model::CodeByte(static_cast<unsigned char>(x))) c.push_back(x);
  return c.empty() ? "C" : c.substr(0, 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  fuzz::Reader in(data, n);
  const uint8_t mode = in.Byte();
  std::string disk;
  std::string code = "NEXT";
  if (mode % 2 == 0) {
    disk = in.Rest();
  } else {
    const uint8_t cut = in.Byte();
    const uint8_t zeros = in.Byte();
    code = Code(in.Piece(64));
    const std::string before = in.Rest();
    const std::string whole = model::Append(before, "[" + code + "]1\n");
    if (!model::Hidden(before).empty()) return 0;  // no append in place there
    const size_t point = model::AppendPoint(before);
    const std::string written = whole.substr(point);
    disk = before.substr(0, point) + written.substr(0, cut % (written.size() + 1)) + std::string(zeros % 40, '\0');
  }

  // How the last bytes are read.
  const auto* d = reinterpret_cast<const uint8_t*>(disk.data());
  if (disk.find('\x1A') == std::string::npos) {
    FineDelFile f = EsaminaFine(d, disk.size());
    model::Tail t = model::ReadTail(disk);
    if (f.fine != t.keep) fuzz::Finding("the end of the kept bytes differs from the model");
    const bool sameKind =
        (f.coda == Coda::Nessuna && t.kind == model::TailKind::None) ||
        (f.coda == Coda::Strappata && t.kind == model::TailKind::Torn) ||
        (f.coda == Coda::InVoloIntera && t.kind == model::TailKind::WholeInFlight && f.fineRecord == t.recordEnd) ||
        (f.coda == Coda::AMano && t.kind == model::TailKind::ByHand);
    if (!sameKind) fuzz::Finding("the kind of end differs from the model");
  }

  fuzz::EmptyDir();
  fuzz::Put(kFile, disk);
  const std::string sought = "[" + code + "]";
  int16_t count = -2, found = -2;
  fuzz::RunOnTerminal("", [&] {
    count = ContaRecordDeiFile(kFile, '\n');
    found = CercaRecord(kFile, sought.c_str());
    return 0;
  });
  if (count != model::Count(disk)) fuzz::Finding("the count of a torn file differs from the model");
  if (found != model::Search(disk, sought)) fuzz::Finding("the search of a torn file differs from the model");

  // The start.
  auto r = fuzz::RunOnTerminal("", [&] {
    RiparaFileLetture(kFile);
    return 0;
  });
  const std::string repaired = fuzz::Contents(kFile);
  if (repaired != model::Repair(disk)) fuzz::Finding("the start's repair differs from the model");
  if (model::Visible(repaired).substr(0, model::Visible(disk).size()) != model::Visible(disk))
    fuzz::Finding("the repair changed what was seen");
  const bool said = r.note.find(kFile) != std::string::npos;
  if (said != (repaired != disk))
    fuzz::Finding("the repair was not said, or something was said for nothing");

  // The next append.
  int16_t after = -2;
  fuzz::RunOnTerminal("", [&] {
    after = AggiungiRecord(kFile, "[NEXT]1\n");
    return 0;
  });
  const std::string expected = model::Append(repaired, "[NEXT]1\n");
  if (fuzz::Contents(kFile) != expected) fuzz::Finding("the append after the repair differs from the model");
  if (after != model::Count(expected)) fuzz::Finding("the append's count is not the file's");
  return 0;
}
