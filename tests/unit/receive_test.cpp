// velmo-receive against a terminal side driven by the test over a pty.
#include <gtest/gtest.h>

#include <regex>

#include "helpers.h"
#include "serial/line.h"
#include "linee_aiuto.h"

namespace {

const std::string kRicevi = std::string(VELMO_BUILD_DIR) + "/velmo-receive";

std::string Trama(const std::string& dati) {
  uint64_t somma = 0;
  for (unsigned char c : dati) somma += c;
  return "\x02@1" + std::to_string(dati.size()) + "\x03\x02@3" + std::to_string(somma) +
         "\x03\x02@2" + dati + "\x03";
}

class Ricevi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string e;
    terminale_ = serial::OpenLine("pty", &e);
    ASSERT_TRUE(terminale_) << e;
  }
  void Avvia(std::vector<std::string> argv) {
    argv.insert(argv.begin(), kRicevi);
    for (auto& a : argv)
      if (a == "LINE") a = terminale_->Path();
    test::Avvia(figlio_, argv, dir_.File("stdout"), dir_.File("stderr"));
  }
  // The terminal's side: sends `byte`, then expects `risposta` back.
  void Scambia(const std::string& byte, const std::string& risposta) {
    terminale_->Write(reinterpret_cast<const uint8_t*>(byte.data()), byte.size());
    auto r = test::LeggiDa(*terminale_, risposta.size(), 10000);
    EXPECT_EQ(std::string(r.begin(), r.end()), risposta) << dir_.Leggi("stderr");
  }
  int Fine() { return figlio_.Attendi(); }

  test::Cartella dir_;
  std::unique_ptr<serial::Line> terminale_;
  test::Figlio figlio_;
};

TEST_F(Ricevi, TramaBuonaScriveIDatiEIlCsv) {
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--csv", dir_.File("pc.csv")});
  std::string dati = "X123;2,5\r\nX124;3\r\n\x81\x42;1\r\n";
  Scambia("\x03", "?");
  Scambia("\x03", "?");  // every ETX while waiting gets its answer
  Scambia(Trama(dati), "o");
  EXPECT_EQ(Fine(), 0) << dir_.Leggi("stderr");
  EXPECT_EQ(dir_.Leggi("pc.txt"), dati);
  EXPECT_EQ(dir_.Leggi("pc.csv"), "code,quantity\r\nX123,2.5\r\nX124,3\r\nüB,1\r\n");
  EXPECT_NE(dir_.Leggi("stderr").find("3 records"), std::string::npos) << dir_.Leggi("stderr");
}

TEST_F(Ricevi, RejectRespingeLePrimeTrameApposta) {
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--reject", "2"});
  std::string dati = "A;1\r\n";
  for (const char* verdetto : {"k", "k", "o"}) {
    Scambia("\x03", "?");
    Scambia(Trama(dati), verdetto);
    if (*verdetto == 'k') {
      EXPECT_FALSE(dir_.Esiste("pc.txt"));
    }
  }
  EXPECT_EQ(Fine(), 0);
  EXPECT_EQ(dir_.Leggi("pc.txt"), dati);
}

TEST_F(Ricevi, TreTrameSbagliateEIlTerminaleRinuncia) {
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt")});
  std::string sbagliata = "\x02@15\x03\x02@3999\x03\x02@2A;1\r\n\x03";
  for (int i = 0; i < 3; ++i) Scambia(sbagliata, "k");
  EXPECT_EQ(Fine(), 1);
  EXPECT_FALSE(dir_.Esiste("pc.txt"));
  std::string err = dir_.Leggi("stderr");
  EXPECT_NE(err.find("checksum 999 does not match"), std::string::npos) << err;
  EXPECT_NE(err.find("gives up after three attempts"), std::string::npos) << err;
}

TEST_F(Ricevi, EscAlTerminale) {
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt")});
  Scambia("\x03", "?");
  terminale_->Write(reinterpret_cast<const uint8_t*>("\x84"), 1);
  EXPECT_EQ(Fine(), 1);
  EXPECT_NE(dir_.Leggi("stderr").find("transfer stopped at the terminal"), std::string::npos)
      << dir_.Leggi("stderr");
  EXPECT_FALSE(dir_.Esiste("pc.txt"));
}

TEST_F(Ricevi, TramaTroncataScadeERispondeK) {
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--timeout", "300ms"});
  Scambia("\x02@110\x03\x02@3467\x03\x02@2X12", "k");
  Scambia(Trama("B;2\r\n"), "o");  // the next attempt goes through
  EXPECT_EQ(Fine(), 0);
  EXPECT_NE(dir_.Leggi("stderr").find("frame incomplete: 3 of 10"), std::string::npos)
      << dir_.Leggi("stderr");
  EXPECT_EQ(dir_.Leggi("pc.txt"), "B;2\r\n");
}

// Outputs are checked before the terminal is answered: one that cannot be
// created, or one that exists, ends the run at once with status 2, and the
// terminal's ready question gets no "?".
TEST_F(Ricevi, UsciteSbagliateRifiutatePrimaDiRispondere) {
  dir_.Scrivi("old.txt", "the first transfer");
  struct Caso {
    std::vector<std::string> argv;
    std::string messaggio;
  } casi[] = {
      {{"frame", "--serial", "LINE", "--out", dir_.File("no/such/pc.txt")},
       "cannot create " + dir_.File("no/such/pc.txt") + ": No such file or directory"},
      {{"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--csv", dir_.File("no/pc.csv")},
       "cannot create " + dir_.File("no/pc.csv")},
      {{"frame", "--serial", "LINE", "--out", dir_.File("old.txt")},
       dir_.File("old.txt") + " already exists (--force replaces it)"},
      {{"raw", "--serial", "LINE", "--out", dir_.File("old.txt")}, "already exists"},
      {{"frame", "--serial", "LINE", "--db", dir_.File("no/such.db")}, "cannot open the database"},
      {{"frame", "--serial", "LINE", "--db", dir_.File("old.txt")}, "old.txt is not a velmo-receive stock-take database"},
      {{"frame", "--serial", "LINE", "--out", dir_.Percorso()}, "is a directory"},
  };
  for (const Caso& c : casi) {
    terminale_->Write(reinterpret_cast<const uint8_t*>("\x03"), 1);  // the ready question
    Avvia(c.argv);
    EXPECT_EQ(Fine(), 2) << c.messaggio;
    std::string err = dir_.Leggi("stderr");
    EXPECT_NE(err.find(c.messaggio), std::string::npos) << err;
    EXPECT_EQ(err.find("usage:"), std::string::npos) << err;  // not a usage error
    EXPECT_TRUE(test::LeggiDa(*terminale_, 1, 100).empty());
  }
  // The questions nobody read go.
  int fd = test::ApriTtyGrezzo(terminale_->Path());
  ASSERT_GE(fd, 0);
  ::tcflush(fd, TCIFLUSH);
  ::close(fd);
  EXPECT_EQ(dir_.Leggi("old.txt"), "the first transfer");
  EXPECT_FALSE(dir_.Esiste("pc.txt"));
  // With --force the old file is replaced by the new transfer.
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("old.txt"), "--force"});
  Scambia("\x03", "?");
  Scambia(Trama("A;1\r\n"), "o");
  EXPECT_EQ(Fine(), 0) << dir_.Leggi("stderr");
  EXPECT_EQ(dir_.Leggi("old.txt"), "A;1\r\n");
}

// One byte every 0.7 s never lets the silence limit (1 s) run out, but the
// frame's deadline (1 s plus 24 ms a byte) does.
TEST_F(Ricevi, ASlowSenderIsCutAtTheFramesDeadline) {
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt"), "--timeout", "1s"});
  Scambia("\x03", "?");
  std::string t = Trama("A;1\r\n");
  std::string risposta;
  for (size_t i = 0; i < t.size() && risposta.empty(); ++i) {
    terminale_->Write(reinterpret_cast<const uint8_t*>(&t[i]), 1);
    auto r = test::LeggiDa(*terminale_, 1, 700);
    risposta.assign(r.begin(), r.end());
  }
  EXPECT_EQ(risposta, "k") << dir_.Leggi("stderr");
  EXPECT_NE(dir_.Leggi("stderr").find("frame too slow"), std::string::npos) << dir_.Leggi("stderr");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the rest of the frame is skipped
  Scambia("\x03", "?");
  Scambia(t, "o");
  EXPECT_EQ(Fine(), 0);
}

// Standard error is not a terminal here: plain lines, the first one once the
// count has come and a second has passed, each with the true size.
TEST_F(Ricevi, ProgressLinesOnlyOnceTheCountHasCome) {
  Avvia({"frame", "--serial", "LINE", "--out", dir_.File("pc.txt")});
  Scambia("\x03", "?");
  std::string dati;
  for (int i = 0; i < 1000; ++i) dati += "8001234;" + std::to_string(i) + "\r\n";
  std::string t = Trama(dati);
  for (size_t i = 0; i < t.size(); i += t.size() / 5 + 1) {
    std::string pezzo = t.substr(i, t.size() / 5 + 1);
    terminale_->Write(reinterpret_cast<const uint8_t*>(pezzo.data()), pezzo.size());
    terminale_->Drain(2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  EXPECT_EQ(test::LeggiDa(*terminale_, 1), test::Byte("o"));
  EXPECT_EQ(Fine(), 0);
  std::string err = dir_.Leggi("stderr");
  std::regex riga("velmo-receive: receiving (\\d+) of (\\d+) bytes \\((\\d+)%\\)(, [0-9.]+ [KM]?i?B/s(, .* left)?)?\n");
  size_t righe = 0;
  for (std::sregex_iterator m(err.begin(), err.end(), riga), fine; m != fine; ++m, ++righe) {
    EXPECT_EQ((*m)[2].str(), std::to_string(dati.size())) << err;
    EXPECT_NE((*m)[1].str(), "0") << err;
    EXPECT_TRUE((*m)[4].matched) << err;  // the rate (and the time left, unless all came)
  }
  EXPECT_GE(righe, 1u) << err;
  EXPECT_EQ(err.find("\r"), std::string::npos) << err;
}

TEST_F(Ricevi, GrezzoFinoAllInattivita) {
  Avvia({"raw", "--serial", "LINE", "--out", dir_.File("raw.txt"), "--idle", "300ms"});
  std::string primo = "X123;2,5\r", secondo = "X124;3\r";
  terminale_->Write(reinterpret_cast<const uint8_t*>(primo.data()), primo.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  terminale_->Write(reinterpret_cast<const uint8_t*>(secondo.data()), secondo.size());
  EXPECT_EQ(Fine(), 0) << dir_.Leggi("stderr");
  EXPECT_EQ(dir_.Leggi("raw.txt"), primo + secondo);
  EXPECT_EQ(dir_.Leggi("stdout"), "2 records, 16 bytes\n");
}

TEST_F(Ricevi, GrezzoConAltroFineRecord) {
  Avvia({"raw", "--serial", "LINE", "--out", dir_.File("raw.txt"), "--idle", "200ms",
         "--end-byte", "10"});
  std::string dati = "A;1\nB;2\nC";
  terminale_->Write(reinterpret_cast<const uint8_t*>(dati.data()), dati.size());
  EXPECT_EQ(Fine(), 0);
  EXPECT_EQ(dir_.Leggi("stdout"), "2 records, 9 bytes\n");
  EXPECT_NE(dir_.Leggi("stderr").find("last record has no end byte"), std::string::npos);
}

TEST_F(Ricevi, ErroriDUso) {
  struct Caso {
    std::vector<std::string> argv;
    const char* messaggio;
  } casi[] = {
      {{}, "usage:"},
      {{"send"}, "unknown command \"send\""},
      {{"frame", "--out", "x"}, "--serial is required"},
      {{"frame", "--serial", "LINE"}, "frame needs --out FILE or --db FILE"},
      {{"frame", "--serial", "none", "--out", "x"}, "has no terminal on it"},
      {{"frame", "--serial", "bogus", "--out", "x"}, "unknown serial line"},
      {{"frame", "--serial", "LINE", "--out", "x", "--reject", "-1"}, "--reject"},
      {{"raw", "--serial", "LINE", "--out", "x", "--end-byte", "256"}, "--end-byte"},
      {{"raw", "--serial", "LINE", "--out", "x", "--idle", "soon"}, "--idle"},
      {{"raw", "--serial", "LINE", "--out", "x", "--csv", "y"}, "unknown option --csv for raw"},
      {{"frame", "--serial", "LINE", "--out", "x", "--baud", "12345"}, "--baud: must be one of"},
  };
  for (const Caso& c : casi) {
    Avvia(c.argv);
    EXPECT_EQ(Fine(), 2);
    EXPECT_NE(dir_.Leggi("stderr").find(c.messaggio), std::string::npos) << dir_.Leggi("stderr");
  }
}

TEST_F(Ricevi, SuUnPtyTuttoSuo) {
  // velmo-receive makes the pty; the terminal side opens the path it shows.
  Avvia({"frame", "--serial", "pty", "--out", dir_.File("pc.txt")});
  std::string percorso;
  for (int i = 0; i < 250 && percorso.empty(); ++i) {
    std::string err = dir_.Leggi("stderr");
    size_t p = err.find("serial line: pty ");
    size_t fine = err.find('\n', p);
    if (p != std::string::npos && fine != std::string::npos)
      percorso = err.substr(p + 17, fine - p - 17);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(percorso.empty()) << dir_.Leggi("stderr");
  int fd = test::ApriTtyGrezzo(percorso);
  ASSERT_GE(fd, 0);
  test::ScriviFd(fd, test::Byte("\x03"));
  EXPECT_EQ(test::LeggiFd(fd, 1), test::Byte("?"));
  test::ScriviFd(fd, test::Byte(Trama("A;1\r\n")));
  EXPECT_EQ(test::LeggiFd(fd, 1), test::Byte("o"));
  EXPECT_EQ(Fine(), 0);
  ::close(fd);
}

}  // namespace
