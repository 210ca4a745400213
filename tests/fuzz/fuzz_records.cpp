// The record operations of the line files on arbitrary file contents, each
// checked against a plain model of the text-mode file, and with a disk step
// made to fail at a chosen point: the file is then either as it was or
// wholly as it should become, and a failed rewrite is reported.
//
// Input: operation, fault step, record number (2 bytes), a text (search text
// or record), then the file's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/fuzz/fuzz_comune.h"

namespace {

constexpr const char* kFile = "LETTURE.TXT";

// The file as text-mode reading sees it.
std::string Visibile(const std::string& grezzo) {
  std::string v;
  for (unsigned char c : grezzo) {
    if (c == 0x1A) break;
    if (c != '\r') v.push_back(static_cast<char>(c));
  }
  return v;
}

std::string ModoTesto(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Lines of the visible text, each with its LF when it has one.
std::vector<std::string> Righe(const std::string& v) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < v.size()) {
    size_t lf = v.find('\n', i);
    if (lf == std::string::npos) {
      r.push_back(v.substr(i));
      break;
    }
    r.push_back(v.substr(i, lf - i + 1));
    i = lf + 1;
  }
  return r;
}

int Cerca(const std::string& v, const std::string& testo) {
  int n = 0;
  size_t i = 0;
  for (unsigned char c : v) {
    if (c == static_cast<unsigned char>(testo[i])) {
      if (++i == testo.size()) return n;
    } else {
      i = 0;
      if (c == '\n' && ++n > 32767) return -1;
    }
  }
  return -1;
}

int g_passoGuasto = 0;  // 0: no fault
bool g_discoPieno = false;
int g_passi = 0;
bool Guasto(dos::Passo, const char*) {
  ++g_passi;
  if (g_passoGuasto == 0) return false;
  return g_discoPieno ? g_passi >= g_passoGuasto : g_passi == g_passoGuasto;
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
  const std::string v = Visibile(prima);
  const std::vector<std::string> righe = Righe(v);

  g_passoGuasto = guasto & 0x0F;
  g_discoPieno = (guasto & 0x10) != 0;
  g_passi = 0;
  dos::ImpostaGuasto(Guasto);

  switch (operazione % 5) {
    case 0: {  // count
      int16_t atteso = 0;
      if (!manca) {
        int k = 0;
        for (char c : v) k += c == '\n';
        atteso = static_cast<int16_t>(k > 32767 ? 32767 : k);
      }
      int16_t conta = -2;
      fuzz::Corri("", [&] { conta = ContaRecordDeiFile(kFile, '\n'); return 0; });
      if (conta != atteso) fuzz::Trovato("ContaRecordDeiFile differs from the model");
      break;
    }
    case 1: {  // search
      if (testo.empty()) break;
      int atteso = manca ? -1 : Cerca(v, testo);
      int16_t trovato = -2;
      fuzz::Corri("", [&] { trovato = CercaRecord(kFile, testo.c_str()); return 0; });
      if (trovato != atteso) fuzz::Trovato("CercaRecord differs from the model");
      break;
    }
    case 2: {  // read, into a buffer of exactly the callers' size
      char* buffer = new char[DIMENSIONE_RECORD];
      std::memset(buffer, 0x55, DIMENSIONE_RECORD);
      fuzz::Corri("", [&] { LeggiRecord(kFile, buffer, numero); return 0; });
      std::string atteso;
      bool cambia = !manca && numero >= 0 && static_cast<size_t>(numero) < righe.size();
      if (cambia) {
        std::string riga = righe[static_cast<size_t>(numero)];
        if (!riga.empty() && riga.back() == '\n') riga.pop_back();
        if (riga.size() > LUNGHEZZA_MASSIMA_RIGA) riga.resize(LUNGHEZZA_MASSIMA_RIGA);
        atteso = riga + "\n\r";
        if (std::memcmp(buffer, atteso.data(), atteso.size()) != 0 || buffer[atteso.size()] != 0)
          fuzz::Trovato("LeggiRecord differs from the model");
      } else {
        for (size_t i = 0; i < DIMENSIONE_RECORD; ++i)
          if (buffer[i] != 0x55) fuzz::Trovato("LeggiRecord changed the buffer of a missing line");
      }
      delete[] buffer;
      break;
    }
    case 3: {  // replace or delete
      std::string nuovo = prima;
      bool cambia = !manca && numero >= 0 && static_cast<size_t>(numero) < righe.size();
      if (cambia) {
        std::string corpo;
        for (size_t i = 0; i < righe.size(); ++i)
          corpo += i == static_cast<size_t>(numero) ? testo : righe[i];
        nuovo = ModoTesto(corpo);
      }
      auto r = fuzz::Corri("key ENT\n", [&] { ScriviRecord(kFile, testo.c_str(), numero); return 0; });
      bool esiste;
      std::string dopo = fuzz::Prendi(kFile, &esiste);
      if (manca) {
        if (esiste) fuzz::Trovato("ScriviRecord created a missing file");
        break;
      }
      if (!esiste) fuzz::Trovato("ScriviRecord lost the file");
      if (dopo != prima && dopo != nuovo) fuzz::Trovato("ScriviRecord left a file that is neither old nor new");
      if (g_passoGuasto == 0 && dopo != nuovo) fuzz::Trovato("ScriviRecord differs from the model");
      if (cambia && dopo == prima && nuovo != prima && r.stato != 1)
        fuzz::Trovato("ScriviRecord failed to write and did not say so");
      if (r.stato != 0 && r.stato != 1) fuzz::Trovato("ScriviRecord ended the run oddly");
      if (g_passoGuasto == 0 && fuzz::Prendi("TMP.TXT", &esiste).size() + esiste != 0)
        fuzz::Trovato("TMP.TXT left behind");
      break;
    }
    case 4: {  // append
      std::string corpo = v;
      if (!corpo.empty() && corpo.back() != '\n') corpo.push_back('\n');
      corpo += testo;
      if (testo.empty() || testo.back() != '\n') corpo.push_back('\n');
      const std::string nuovo = ModoTesto(corpo);
      bool ok = false;
      auto r = fuzz::Corri("key ENT\n", [&] { ok = AggiungiRecord(kFile, testo.c_str()); return 0; });
      if (r.stato != 0) fuzz::Trovato("AggiungiRecord ended the program");
      bool esiste;
      std::string dopo = fuzz::Prendi(kFile, &esiste);
      if (ok && dopo != nuovo) fuzz::Trovato("AggiungiRecord reported success but the file differs");
      // A failure may come after the new file took its name (the directory
      // sync): the file is then whole and new, and the failure is still said.
      if (!ok && (esiste ? dopo : std::string("<absent>")) != (manca ? "<absent>" : prima) &&
          dopo != nuovo)
        fuzz::Trovato("AggiungiRecord failed and left a file that is neither old nor new");
      if (g_passoGuasto == 0 && !ok) fuzz::Trovato("AggiungiRecord failed without a fault");
      break;
    }
  }
  dos::ImpostaGuasto(nullptr);
  return 0;
}
