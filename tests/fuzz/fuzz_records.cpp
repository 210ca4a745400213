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
#include "tests/fuzz/fuzz_comune.h"
#include "tests/readings_model.h"

namespace {

namespace model = readings_model;

constexpr const char* kFile = "LETTURE.TXT";

int g_passoGuasto = 0;  // 0: no fault
bool g_discoPieno = false;
int g_passi = 0;
bool Guasto(dos::Passo, const char*) {
  ++g_passi;
  if (g_passoGuasto == 0) return false;
  return g_discoPieno ? g_passi >= g_passoGuasto : g_passi == g_passoGuasto;
}

// A change: the file is the old one or the new one, never a third; without
// a fault it is the new one; a failure is said (the end-of-program status or
// the result), and a run that ends does so with status 1.
using model::Hidden;

void ControllaCambio(const char* cosa, const std::string& prima, bool manca, const std::string& nuovo,
                     bool cambia, bool fallito, int stato) {
  bool esiste;
  std::string dopo = fuzz::Prendi(kFile, &esiste);
  if (manca && !esiste) dopo = "<absent>";
  const std::string vecchio = manca ? "<absent>" : prima;
  // An append that fails after the file's end that goes (a torn record,
  // zeros, CRs after the last character) was cut, and whose undo failed too,
  // leaves the file cut at the append point: the old file without what the
  // append would have dropped anyway.
  const bool soloTagliato =
      !manca && Hidden(prima).empty() && dopo == prima.substr(0, model::AppendPoint(prima)) && fallito;
  // A file the append created and whose removal failed too is left empty:
  // no readings, as before.
  const bool vuotoRimasto = manca && esiste && dopo.empty() && fallito;
  if (dopo != vecchio && dopo != nuovo && !soloTagliato && !vuotoRimasto) fuzz::Trovato(cosa);
  if (g_passoGuasto == 0 && dopo != nuovo) fuzz::Trovato("a change differs from the model");
  if (g_passoGuasto == 0 && (fallito || stato != 0)) fuzz::Trovato("a change failed without a fault");
  if (cambia && dopo == vecchio && nuovo != vecchio && !fallito && stato != 1)
    fuzz::Trovato("a change was not made and that was not said");
  if (stato != 0 && stato != 1) fuzz::Trovato("a change ended the run oddly");
  if (g_passoGuasto == 0 && fuzz::Prendi("TMP.TXT", &esiste).size() + esiste != 0)
    fuzz::Trovato("TMP.TXT left behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  fuzz::Lettore in(dati, n);
  const uint8_t operazione = in.Byte();
  const uint8_t guasto = in.Byte();
  const int16_t numero = static_cast<int16_t>(in.Parola());
  std::string testo = in.Pezzo(140);
  testo = testo.c_str();  // the operations take C texts
  const std::string grezzo = in.Resto();
  const bool manca = (operazione & 0x80) != 0;

  fuzz::Svuota();
  if (!manca) fuzz::Metti(kFile, grezzo);
  const std::string prima = manca ? std::string() : grezzo;

  g_passoGuasto = guasto & 0x0F;
  g_discoPieno = (guasto & 0x10) != 0;
  g_passi = 0;
  dos::ImpostaGuasto(Guasto);
  // A read-only operation under a fault: the model's answer, or the answer
  // for a file that cannot be opened, or the end of the program.
  const bool guastato = g_passoGuasto != 0;

  switch (operazione % 6) {
    case 0: {  // count
      const int16_t atteso = static_cast<int16_t>(manca ? 0 : model::Count(prima));
      int16_t conta = -2;
      auto r = fuzz::Corri("key ENT\n", [&] { conta = ContaRecordDeiFile(kFile, '\n'); return 0; });
      if (conta != atteso && !(guastato && (conta == 0 || r.status == 1)))
        fuzz::Trovato("ContaRecordDeiFile differs from the model");
      // With the last record, as the acquisition's entry reads them.
      if (!guastato) {
        char ultimo[DIMENSIONE_RECORD + 1] = {};
        fuzz::Corri("key ENT\n", [&] { conta = ContaRecordDeiFile(kFile, '\n', ultimo); return 0; });
        const std::string letto = atteso > 0 ? model::Read(prima, atteso - 1) : std::string();
        // Compared byte for byte: a record may hold zero bytes.
        const bool uguale = atteso == 0 || (std::memcmp(ultimo, letto.data(), letto.size()) == 0 && ultimo[letto.size()] == 0);
        if (conta != atteso || !uguale) fuzz::Trovato("the last record read with the count differs");
      }
      break;
    }
    case 1: {  // search
      if (testo.empty()) break;
      const int atteso = manca ? -1 : model::Search(prima, testo);
      int16_t trovato = -2;
      auto r = fuzz::Corri("key ENT\n", [&] { trovato = CercaRecord(kFile, testo.c_str()); return 0; });
      if (trovato != atteso && !(guastato && (trovato == -1 || r.status == 1)))
        fuzz::Trovato("CercaRecord differs from the model");
      break;
    }
    case 2: {  // read, into a buffer of exactly the callers' size
      char* buffer = new char[DIMENSIONE_RECORD];
      std::memset(buffer, 0x55, DIMENSIONE_RECORD);
      auto r = fuzz::Corri("key ENT\n", [&] { LeggiRecord(kFile, buffer, numero); return 0; });
      const std::string atteso = manca ? "<none>" : model::Read(prima, numero);
      bool intatto = true;
      for (size_t i = 0; i < DIMENSIONE_RECORD; ++i) intatto = intatto && buffer[i] == 0x55;
      bool uguale = atteso != "<none>" && std::memcmp(buffer, atteso.data(), atteso.size()) == 0 &&
                    buffer[atteso.size()] == 0;
      bool giusto = atteso == "<none>" ? intatto : uguale;
      if (!giusto && !(guastato && (intatto || r.status == 1))) fuzz::Trovato("LeggiRecord differs from the model");
      delete[] buffer;
      break;
    }
    case 3: {  // replace or delete
      const std::string nuovo = manca ? "<absent>" : model::Replace(prima, numero, testo);
      const bool cambia = !manca && model::Read(prima, numero) != "<none>";
      auto r = fuzz::Corri("key ENT\n", [&] { ScriviRecord(kFile, testo.c_str(), numero); return 0; });
      ControllaCambio("ScriviRecord left a file that is neither old nor new", prima, manca, nuovo, cambia,
                      false, r.status);
      break;
    }
    case 4: {  // append
      const std::string nuovo = model::Append(prima, testo);
      int16_t conta = -2;
      auto r = fuzz::Corri("key ENT\n", [&] { conta = AggiungiRecord(kFile, testo.c_str()); return 0; });
      ControllaCambio("AggiungiRecord left a file that is neither old nor new", prima, manca, nuovo, true,
                      conta < 0, r.status);
      if (conta >= 0 && conta != model::Count(nuovo)) fuzz::Trovato("AggiungiRecord's count is not the file's");
      break;
    }
    case 5: {  // move to the end
      const std::string nuovo = model::Move(prima, numero, testo);
      int16_t conta = -2;
      auto r = fuzz::Corri("key ENT\n", [&] { conta = SpostaRecordInFondo(kFile, numero, testo.c_str()); return 0; });
      ControllaCambio("SpostaRecordInFondo left a file that is neither old nor new", prima, manca, nuovo, true,
                      conta < 0, r.status);
      if (conta >= 0 && conta != model::Count(nuovo)) fuzz::Trovato("SpostaRecordInFondo's count is not the file's");
      break;
    }
  }
  dos::ImpostaGuasto(nullptr);
  return 0;
}
