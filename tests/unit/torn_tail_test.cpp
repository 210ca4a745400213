// A crash or a power cut during an append in place: the readings file ends
// with any first part of the append's bytes, or with zeros where they did
// not reach the disk. For every such end, cut at every byte of the append:
//  - every operation reads it by the rule (the count, the search);
//  - the start sets it right: every earlier record intact and counted, the
//    record in flight whole or absent, never part of a code counted;
//  - the next append after the start stores its reading after all of them.
// Plus the block-wise search against the search done one character at a
// time, on random files and texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/scansione.h"
#include "store/store.h"
#include "tests/readings_model.h"
#include "tests/unit/store_helpers.h"
#include "tests/unit/terminal_dir.h"

namespace {

namespace model = readings_model;
constexpr const char* L = "LETTURE.TXT";

using TornTail = TerminalDir;

// The complete lines of a file's visible text.
std::vector<std::string> Counted(const std::string& f) {
  std::vector<std::string> out;
  for (const auto& l : model::Lines(f))
    if (!l.empty() && l.back() == '\n') out.push_back(l);
  return out;
}

TEST_F(TornTail, AnAppendCutAtEveryByteIsReadByTheRuleAndSetRightAtStart) {
  BackendMuto::Installa();
  const std::string bases[] = {
      "",
      "[A]1\r\n[B]2\r\n",
      "[A]1\r\n[B]2",       // a last line made by hand, without line end
      "[A]1\r\n[B]1",       // the same, looking like a whole append
      "[A]1\r\n\x1A",       // the old end-of-file mark
      "[A]1\r\n[B]2\r\r",   // CRs after the last character
  };
  for (const std::string& base : bases) {
    for (const std::string codice : {"NEW", "8001234567890", "X"}) {
      const std::string record = "[" + codice + "]1\n";
      // What the append writes: the file before it is cut to the append
      // point, then these bytes.
      Metti(L, base);
      ASSERT_GE(AggiungiRecord(L, record.c_str()), 0);
      const std::string intero = Prendi(L);
      const size_t punto = model::AppendPoint(base);
      ASSERT_EQ(intero.substr(0, punto), base.substr(0, punto));
      const std::string scritti = intero.substr(punto);
      const std::string prima = base.substr(0, punto);
      const std::vector<std::string> contati = Counted(base);

      for (size_t k = 0; k <= scritti.size(); ++k) {
        for (size_t zeri : {size_t{0}, scritti.size() - k, size_t{3}}) {
          const std::string disco = prima + scritti.substr(0, k) + std::string(zeri, '\0');
          SCOPED_TRACE(testing::Message() << "base " << testing::PrintToString(base) << " code " << codice
                                          << " cut at " << k << " + " << zeri << " zeros");
          // Operations on the torn file read it by the rule.
          Metti(L, disco);
          EXPECT_EQ(ContaRecordDeiFile(L, '\n'), model::Count(disco));
          const bool intera = k >= scritti.size() - 2;  // "]1" written: the record is whole
          EXPECT_EQ(CercaRecord(L, ("[" + codice + "]").c_str()) >= 0, intera);

          // The start sets it right.
          RiparaFileLetture(L);
          const std::string riparato = Prendi(L);
          EXPECT_EQ(riparato, model::Repair(disco));
          const std::vector<std::string> ora = Counted(riparato);
          ASSERT_GE(ora.size(), contati.size());
          for (size_t i = 0; i < contati.size(); ++i) EXPECT_EQ(ora[i], contati[i]);
          // Beyond the earlier records: a hand-made last line completed by
          // the line end in flight, and the record in flight, whole.
          for (size_t i = contati.size(); i < ora.size(); ++i)
            EXPECT_TRUE(ora[i] == "[" + codice + "]1\n" || base.find(ora[i].substr(0, ora[i].size() - 1)) != std::string::npos)
                << testing::PrintToString(ora[i]);
          EXPECT_EQ(CercaRecord(L, ("[" + codice + "]").c_str()) >= 0, intera);
          EXPECT_EQ(ContaRecordDeiFile(L, '\n'), static_cast<int>(ora.size()));
          // Nothing left for a second start to do.
          RiparaFileLetture(L);
          EXPECT_EQ(Prendi(L), riparato);

          // The next reading goes after all of them.
          EXPECT_EQ(AggiungiRecord(L, "[NEXT]1\n"), model::CountAfterAppend(riparato, "[NEXT]1\n"));
          EXPECT_EQ(Prendi(L), model::Append(riparato, "[NEXT]1\n"));
        }
      }
    }
  }
}

// Through the real executable: the start repairs silently on the terminal's
// screen, with one line on standard error.
TEST(TornTailAtStart, OneLineOnStandardErrorAndNothingOnTheScreen) {
  store_test::Root r;
  affidabilita::Scrivi(r.In("LETTURE.TXT"), std::string("[A]1\r\n[8001234") + std::string(5, '\0'));
  auto run = r.Velmo("pace 10ms\nscreen\nkey 1\nkey ENT\nscreen\nkey ESC\nkey #27\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(affidabilita::Leggi(r.In("LETTURE.TXT")), "[A]1\r\n");
  EXPECT_EQ(run.err, "velmo: LETTURE.TXT in " + r.Dir() +
                         " ended with the start of a record that was never finished (\"[8001234\" and 5 zero "
                         "bytes), as a crash or power cut during a stored reading leaves it: taken out\n");
  EXPECT_TRUE(store_test::Has(run.screens, "Record #:001 di 001")) << run.screens;
  // The screens are those of a file that was never torn.
  auto pulita = r.Velmo("pace 10ms\nscreen\nkey 1\nkey ENT\nscreen\nkey ESC\nkey #27\n");
  EXPECT_EQ(pulita.err, "");
  EXPECT_EQ(run.screens, pulita.screens);
}

// The block-wise search finds what the search one character at a time
// finds, on files built to trip it: shared prefixes, partial matches broken
// by the text's own characters, matches across what would be block edges.
TEST(BlockSearch, MatchesTheSearchOneCharacterAtATime) {
  std::mt19937 g(20261223);
  std::uniform_int_distribution<int> lunghezza(0, 3000), testo(1, 12), alfabeto(0, 5);
  const char simboli[] = {'[', ']', 'a', 'b', '\n', '1'};
  long trovati = 0;
  for (int prova = 0; prova < 4000; ++prova) {
    std::string dati;
    const int n = lunghezza(g);
    for (int i = 0; i < n; ++i) dati.push_back(simboli[alfabeto(g)]);
    // CR only before LF, as the block-wise search requires.
    std::string conCr;
    for (char c : dati) {
      if (c == '\n' && alfabeto(g) < 3) conCr.push_back('\r');
      conCr.push_back(c);
    }
    std::string cercato;
    const int m = testo(g);
    if (!dati.empty() && alfabeto(g) < 3) {
      // A piece of the file, so that there are matches.
      size_t da = std::uniform_int_distribution<size_t>(0, dati.size() - 1)(g);
      cercato = dati.substr(da, static_cast<size_t>(m));
    } else {
      for (int i = 0; i < m; ++i) cercato.push_back(simboli[alfabeto(g)]);
    }
    if (cercato.find('\n') != std::string::npos) cercato.erase(cercato.find('\n'));
    if (cercato.empty()) continue;
    const auto* d = reinterpret_cast<const uint8_t*>(conCr.data());
    const auto* t = reinterpret_cast<const uint8_t*>(cercato.data());
    std::string visto;
    for (char c : conCr)
      if (c != '\r') visto.push_back(c);
    const long atteso = CercaPerCarattere(reinterpret_cast<const uint8_t*>(visto.data()), visto.size(), t,
                                          cercato.size(), 1L << 40);
    size_t inizio = 0;
    const long blocchi = CercaABlocchi(d, conCr.size(), t, cercato.size(), &inizio);
    ASSERT_EQ(blocchi, atteso) << testing::PrintToString(conCr) << " " << testing::PrintToString(cercato);
    if (blocchi >= 0) {
      ++trovati;
      // The line start given is that of the line counted.
      EXPECT_EQ(static_cast<long>(ContaLF(d, inizio)), blocchi);
      EXPECT_TRUE(inizio == 0 || conCr[inizio - 1] == '\n');
    }
    // The same search done in the pass that counts the lines, also with a
    // 1Ah somewhere that ends what is searched.
    for (bool fineTesto : {false, true}) {
      std::string conFine = conCr;
      if (fineTesto) conFine.insert(std::uniform_int_distribution<size_t>(0, conFine.size())(g), 1, '\x1A');
      const std::string primaDellaFine = conFine.substr(0, conFine.find('\x1A'));
      std::string vista;
      for (char c : primaDellaFine)
        if (c != '\r') vista.push_back(c);
      const long attesa = CercaPerCarattere(reinterpret_cast<const uint8_t*>(vista.data()), vista.size(), t,
                                            cercato.size(), 1L << 40);
      const auto* df = reinterpret_cast<const uint8_t*>(conFine.data());
      size_t dove = 0;
      AnalisiTesto a = AnalizzaECerca(df, conFine.size(), t, cercato.size(), &dove);
      EXPECT_EQ(a.fine, primaDellaFine.size());
      EXPECT_EQ(a.righe, ContaLF(df, primaDellaFine.size()));
      long riga = -1;
      if (dove != SIZE_MAX) {
        size_t lf = primaDellaFine.rfind('\n', dove == 0 ? 0 : dove - 1);
        riga = static_cast<long>(ContaLF(df, dove == 0 || lf == std::string::npos ? 0 : lf + 1));
      }
      ASSERT_EQ(riga, attesa) << testing::PrintToString(conFine) << " " << testing::PrintToString(cercato);
    }
  }
  EXPECT_GT(trovati, 500);
}

// The rule's own quirk: the character that breaks a partial match is not
// tried again as the start of a new one.
TEST(BlockSearch, TheCharacterThatBreaksAMatchIsNotTriedAgain) {
  struct Caso {
    std::string dati, testo;
    long riga;
  };
  const Caso casi[] = {
      {"[[1]1\r\n", "[1]", -1},
      {"[1[1]1\r\n", "[1]", -1},
      {"x\r\n[[1]1\r\n[1]2\r\n", "[1]", 2},
      {"[123]1\r\n[12]3\r\n", "[12]", 1},
      {"aab\n", "ab", -1},
      {"abab\n", "ab", 0},
  };
  for (const auto& c : casi) {
    const auto* d = reinterpret_cast<const uint8_t*>(c.dati.data());
    const auto* t = reinterpret_cast<const uint8_t*>(c.testo.data());
    EXPECT_EQ(CercaABlocchi(d, c.dati.size(), t, c.testo.size(), nullptr), c.riga) << c.dati;
  }
}

}  // namespace
