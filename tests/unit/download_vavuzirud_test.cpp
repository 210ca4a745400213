// The framed transfer: frame bytes, connection phase, verdict, attempts.
#include <gtest/gtest.h>

#include "tests/unit/golden.h"
#include "download/download.h"
#include "platform/dosfile.h"
#include "terminal/funzioni.h"
#include "tests/unit/download_prova.h"

using namespace prova_scarico;

namespace {

constexpr double kPoll = 28e-6;
constexpr double kUnita = 60e-6;

std::string Frame(const std::string& conteggio, const std::string& somma, const std::string& dati) {
  return "\x02@1" + conteggio + "\x03\x02@3" + somma + "\x03\x02@2" + dati + "\x03";
}

struct Trasferimento {
  int16_t esito = -1;
  host::SessionResult r;
};

Trasferimento Trasferisci(const Cartella& c, const std::string& script) {
  Trasferimento t;
  t.r = Corri(c, script, [&] {
    ImpostaSeriale(57600, 8, "NONE", 1, "NULL");
    t.esito = VAVuzirud2("LETTURE1.TXT");
  });
  return t;
}

struct Conteggio {
  const char* nome;
  std::string export_;
  std::string frame;
};

class FrameSullaLinea : public ::testing::TestWithParam<Conteggio> {};

TEST_P(FrameSullaLinea, ConteggioESommaContanoCrLf) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", GetParam().export_);
  auto t = Trasferisci(c, "serial ?\nwait 5s\nserial o\nkey ENT\n");
  EXPECT_EQ(t.esito, 111) << t.r.note;
  EXPECT_EQ(Testo(t.r.sent), "\x03" + GetParam().frame);
  EXPECT_FALSE(c.Esiste("KVSCARIC.TXT"));
  EXPECT_EQ(c.Leggi("LETTURE1.TXT"), GetParam().export_);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, FrameSullaLinea,
    ::testing::Values(
        Conteggio{"vuoto", "", Frame("0", "0", "")},
        Conteggio{"una_riga", "X123;2,5\r\n", Frame("10", "467", "X123;2,5\r\n")},
        Conteggio{"due_righe", "X123;2,5\r\nX124;3\r\n",
                  Frame("18", "839", "X123;2,5\r\nX124;3\r\n")},
        Conteggio{"byte_alti", "\xFF;1\r\n", Frame("5", "386", "\xFF;1\r\n")}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(VAVuzirud2, SuccessoMostraLoSchermoEChiudeLaPorta) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c, "serial ?\nwait 5s\nserial o\nscreen\nkey ENT\n");
  EXPECT_EQ(t.esito, 111);
  EXPECT_NE(t.r.screens.find("|  Positivo dal PC!  |"), std::string::npos) << t.r.screens;
  EXPECT_NE(t.r.trace.find("INT 33 AX=04"), std::string::npos);
  EXPECT_NE(t.r.trace.find("INT 33 AX=0100 BX=0000 CX=0000 DX=0000 => AX=006F"),
            std::string::npos);
}

TEST(VAVuzirud2, TreTentativiConPauseCrescenti) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c,
                       "serial ?\nwait 5s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial o\nkey ENT\n");
  EXPECT_EQ(t.esito, 111) << t.r.note;
  const std::string frame = Frame("5", "196", "A;1\r\n");
  EXPECT_EQ(Testo(t.r.sent), "\x03" + frame + "\x03" + frame + "\x03" + frame);
  auto v = Invii(t.r.trace);
  ASSERT_EQ(v.size(), 3 * (frame.size() + 1));
  for (int tentativo = 0; tentativo < 3; ++tentativo) {
    size_t inizio = tentativo * (frame.size() + 1) + 1;  // after the ETX of the connection
    double attesa = tentativo * 66 * kUnita + kPoll;     // between two data bytes
    EXPECT_NEAR(v[inizio + 2].t - v[inizio + 1].t, attesa, 2e-6) << tentativo;
  }
  EXPECT_EQ(Conta(t.r.trace, "INT 33 AX=04"), 1);
}

TEST(VAVuzirud2, TreRifiutiFinisconoConIlFallimento) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c,
                       "serial ?\nwait 5s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial k\nwait 2s\n"
                       "serial ?\nwait 6s\nserial k\nscreen\nkey ENT\n");
  EXPECT_EQ(t.esito, 132);
  EXPECT_TRUE(test::GoldenDumps(t.r));  // the failure screen
  EXPECT_FALSE(c.Esiste("KVSCARIC.TXT"));
}

TEST(VAVuzirud2, SchermiDeiTentativi) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c, "screen\nserial ?\nwait 5s\nserial k\nscreen\nwait 5s\nserial \\x1b\n");
  EXPECT_EQ(t.esito, 132);
  EXPECT_TRUE(test::GoldenDumps(t.r));  // attempt 1, then attempt 2
  EXPECT_TRUE(test::Golden(t.r));       // " Ricevuto:[] [027]" on row 6
  // The two-tone run after the rejection, then the abort run.
  EXPECT_NE(t.r.trace.find("INT 31 AX=0008 BX=0001"), std::string::npos);
}

TEST(VAVuzirud2, EscNellaConnessioneInvia132SenzaChiudere) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c, "key 5\nkey ESC\n");
  EXPECT_EQ(t.esito, 132);
  EXPECT_EQ(Testo(t.r.sent), "\x03" "5\x84");
  EXPECT_EQ(t.r.trace.find("INT 33 AX=04"), std::string::npos);
  EXPECT_EQ(Conta(t.r.trace, " INT 31 "), 1 + 16);
  EXPECT_FALSE(c.Esiste("KVSCARIC.TXT"));
}

TEST(VAVuzirud2, Il27DelPcNellaConnessione) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c, "serial x\nwait 2s\nserial \\x1b\n");
  EXPECT_EQ(t.esito, 132);
  // "x" only starts a new cycle: another ETX.
  EXPECT_EQ(Testo(t.r.sent).substr(0, 2), "\x03\x03");
  EXPECT_EQ(t.r.trace.find("INT 33 AX=04"), std::string::npos);
  EXPECT_FALSE(c.Esiste("KVSCARIC.TXT"));
}

TEST(VAVuzirud2, Il27DelPcNellAttesaDellEsitoChiudeLaPorta) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c, "serial ?\nwait 5s\nserial \\x1b\n");
  EXPECT_EQ(t.esito, 132);
  EXPECT_EQ(Conta(t.r.trace, "INT 33 AX=04"), 1);
  EXPECT_TRUE(test::Golden(t.r));  // "Ricevuto:[] [027]" on row 4
  EXPECT_FALSE(c.Esiste("KVSCARIC.TXT"));
}

TEST(VAVuzirud2, UnaOTipizzataNonEIlVerdetto) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c, "serial ?\nwait 5s\nkey o\nwait 1s\nscreen\nserial o\nkey ENT\n");
  EXPECT_EQ(t.esito, 111);
  EXPECT_EQ(Testo(t.r.sent), "\x03" + Frame("5", "196", "A;1\r\n") + "o");
  EXPECT_TRUE(test::GoldenDumps(t.r));  // "Inviato:[o] [111]" on row 5
}

TEST(VAVuzirud2, EscNellAttesaDellEsito) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  auto t = Trasferisci(c, "serial ?\nwait 5s\nkey ESC\n");
  EXPECT_EQ(t.esito, 132);
  EXPECT_EQ(Testo(t.r.sent).back(), '\x84');
  EXPECT_EQ(Conta(t.r.trace, "INT 33 AX=04"), 1);
}

TEST(VAVuzirud2, EscDuranteLInvio) {
  Cartella c;
  std::string dati;
  for (int i = 0; i < 50; ++i) dati += "0123456789;1\r\n";
  c.Scrivi("LETTURE1.TXT", dati);
  // Attempt 2 sends at 66 units a byte; ESC comes in the middle.
  auto t = Trasferisci(c, "serial ?\nwait 5s\nserial k\nwait 2s\nserial ?\nwait 1s\nkey ESC\n");
  EXPECT_EQ(t.esito, 132);
  EXPECT_EQ(Conta(t.r.trace, "INT 33 AX=04"), 1);
  EXPECT_FALSE(c.Esiste("KVSCARIC.TXT"));
  EXPECT_LT(t.r.sent.size(), 2 * dati.size());
}

TEST(VAVuzirud2, SorgenteMancanteNonRimandaUnVecchioFrame) {
  Cartella c;
  c.Scrivi("KVSCARIC.TXT", Frame("5", "196", "A;1\r\n"));
  auto t = Trasferisci(c, "serial ?\nscreen\nkey ENT\nwait 3s\nserial o\nkey ENT\n");
  EXPECT_EQ(t.esito, 111);
  EXPECT_EQ(Testo(t.r.sent), "\x03");
  EXPECT_TRUE(test::GoldenDumps(t.r));  // "File KVSCARIC.TXT non presente!!"
}

bool GuastoFrame(dos::Passo passo, const char* nome) {
  return passo == dos::Passo::Scrittura && std::string(nome) == "KVSCARIC.TXT";
}

TEST(VAVuzirud2, FrameNonScrivibileFermaIlProgramma) {
  Cartella c;
  c.Scrivi("LETTURE1.TXT", "A;1\r\n");
  dos::ImpostaGuasto(GuastoFrame);
  auto t = Trasferisci(c, "key ENT\n");
  dos::ImpostaGuasto(nullptr);
  EXPECT_EQ(t.r.status, 1);
  EXPECT_NE(t.r.note.find("KVSCARIC.TXT"), std::string::npos) << t.r.note;
  EXPECT_TRUE(t.r.sent.empty());
  EXPECT_FALSE(c.Esiste("KVSCARIC.TXT"));
}

}  // namespace
