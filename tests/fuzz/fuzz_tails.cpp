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
#include "tests/fuzz/fuzz_comune.h"
#include "tests/readings_model.h"

namespace {

namespace model = readings_model;
constexpr const char* kFile = "LETTURE.TXT";

// A code as the acquisition admits it: no [ ] CR LF 1Ah, no NUL, not empty.
std::string Codice(std::string s) {
  std::string c;
  for (char x : s)
    if (model::CodeByte(static_cast<unsigned char>(x))) c.push_back(x);
  return c.empty() ? "C" : c.substr(0, 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  fuzz::Lettore in(dati, n);
  const uint8_t modo = in.Byte();
  std::string disco;
  std::string codice = "NEXT";
  if (modo % 2 == 0) {
    disco = in.Resto();
  } else {
    const uint8_t taglio = in.Byte();
    const uint8_t zeri = in.Byte();
    codice = Codice(in.Pezzo(64));
    const std::string prima = in.Resto();
    const std::string intero = model::Append(prima, "[" + codice + "]1\n");
    if (!model::Hidden(prima).empty()) return 0;  // no append in place there
    const size_t punto = model::AppendPoint(prima);
    const std::string scritti = intero.substr(punto);
    disco = prima.substr(0, punto) + scritti.substr(0, taglio % (scritti.size() + 1)) + std::string(zeri % 40, '\0');
  }

  // How the last bytes are read.
  const auto* d = reinterpret_cast<const uint8_t*>(disco.data());
  if (disco.find('\x1A') == std::string::npos) {
    FineDelFile f = EsaminaFine(d, disco.size());
    model::Tail t = model::ReadTail(disco);
    if (f.fine != t.keep) fuzz::Trovato("the end of the kept bytes differs from the model");
    const bool stessoGenere =
        (f.coda == Coda::Nessuna && t.kind == model::TailKind::None) ||
        (f.coda == Coda::Strappata && t.kind == model::TailKind::Torn) ||
        (f.coda == Coda::InVoloIntera && t.kind == model::TailKind::WholeInFlight && f.fineRecord == t.recordEnd) ||
        (f.coda == Coda::AMano && t.kind == model::TailKind::ByHand);
    if (!stessoGenere) fuzz::Trovato("the kind of end differs from the model");
  }

  fuzz::Svuota();
  fuzz::Metti(kFile, disco);
  const std::string cercato = "[" + codice + "]";
  int16_t conta = -2, trovato = -2;
  fuzz::Corri("", [&] {
    conta = ContaRecordDeiFile(kFile, '\n');
    trovato = CercaRecord(kFile, cercato.c_str());
    return 0;
  });
  if (conta != model::Count(disco)) fuzz::Trovato("the count of a torn file differs from the model");
  if (trovato != model::Search(disco, cercato)) fuzz::Trovato("the search of a torn file differs from the model");

  // The start.
  auto r = fuzz::Corri("", [&] {
    RiparaFileLetture(kFile);
    return 0;
  });
  const std::string riparato = fuzz::Prendi(kFile);
  if (riparato != model::Repair(disco)) fuzz::Trovato("the start's repair differs from the model");
  if (model::Visible(riparato).substr(0, model::Visible(disco).size()) != model::Visible(disco))
    fuzz::Trovato("the repair changed what was seen");
  const bool detto = r.note.find(kFile) != std::string::npos;
  if (detto != (riparato != disco))
    fuzz::Trovato("the repair was not said, or something was said for nothing");

  // The next append.
  int16_t dopo = -2;
  fuzz::Corri("", [&] {
    dopo = AggiungiRecord(kFile, "[NEXT]1\n");
    return 0;
  });
  const std::string atteso = model::Append(riparato, "[NEXT]1\n");
  if (fuzz::Prendi(kFile) != atteso) fuzz::Trovato("the append after the repair differs from the model");
  if (dopo != model::Count(atteso)) fuzz::Trovato("the append's count is not the file's");
  return 0;
}
