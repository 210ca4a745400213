// The PC side's frame reader, the readings as CSV, atomic writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers.h"
#include "host/frame.h"
#include "host/ricezione.h"

namespace {

using host::EventoTrama;

std::string Trama(const std::string& conteggio, const std::string& somma,
                  const std::string& dati) {
  return "\x02@1" + conteggio + "\x03\x02@3" + somma + "\x03\x02@2" + dati + "\x03";
}

// Feeds the bytes and lists every event other than Nessuno.
std::vector<EventoTrama> Eventi(host::LettoreTrama& l, const std::string& byte) {
  std::vector<EventoTrama> v;
  for (unsigned char c : byte) {
    EventoTrama e = l.Aggiungi(c);
    if (e != EventoTrama::Nessuno) v.push_back(e);
  }
  return v;
}

TEST(Trama, Casi) {
  using E = EventoTrama;
  struct Caso {
    const char* nome;
    std::string byte;
    std::vector<E> eventi;
    const char* motivo;  // part of Motivo() after the last event
  } casi[] = {
      {"a good frame", Trama("10", "467", "X123;2,5\r\n"), {E::Completa}, ""},
      {"two lines", Trama("18", "839", "X123;2,5\r\nX124;3\r\n"), {E::Completa}, ""},
      {"an empty export", Trama("0", "0", ""), {E::Completa}, ""},
      {"ETX before the frame asks for readiness", "\x03\x03" + Trama("0", "0", ""),
       {E::Richiesta, E::Richiesta, E::Completa}, ""},
      {"stray bytes before STX are skipped", "xyz?\x01" + Trama("1", "65", "A"), {E::Completa},
       ""},
      {"ESC typed at the terminal", "\x03\x84", {E::Richiesta, E::EscTerminale}, ""},
      {"byte 132 inside the data is data", Trama("1", "132", "\x84"), {E::Completa}, ""},
      {"wrong count", Trama("11", "467", "X123;2,5\r\n"), {E::Sbagliata}, "byte count 11"},
      {"too few bytes declared", Trama("9", "467", "X123;2,5\r\n"), {E::Sbagliata},
       "more data than the byte count 9"},
      {"wrong checksum", Trama("10", "466", "X123;2,5\r\n"), {E::Sbagliata},
       "checksum 466 does not match 467"},
      {"2^31 bytes declared", Trama("2147483648", "0", "A"), {E::Sbagliata},
       "beyond the limit of 67108864"},
      {"far too many digits", Trama("00000000000000000000001", "0", "A"), {E::Sbagliata},
       "too many digits"},
      {"blocks out of order", "\x02@3" "1\x03", {E::Sbagliata}, "expected \"@1\""},
      {"no count", "\x02@1\x03", {E::Sbagliata}, "count is not a decimal number"},
      {"a sign in the checksum", Trama("1", "-65", "A"), {E::Sbagliata},
       "checksum is not a decimal number"},
      {"something between the blocks", "\x02@11\x03\r\x02@31\x03", {E::Sbagliata},
       "expected STX before the checksum"},
  };
  for (const Caso& c : casi) {
    host::LettoreTrama l;
    EXPECT_EQ(Eventi(l, c.byte), c.eventi) << c.nome;
    EXPECT_NE(l.Motivo().find(c.motivo), std::string::npos) << c.nome << ": " << l.Motivo();
  }
}

TEST(Trama, DatiEValoriDichiarati) {
  host::LettoreTrama l;
  ASSERT_EQ(Eventi(l, Trama("18", "839", "X123;2,5\r\nX124;3\r\n")),
            std::vector<EventoTrama>{EventoTrama::Completa});
  EXPECT_EQ(std::string(l.Dati().begin(), l.Dati().end()), "X123;2,5\r\nX124;3\r\n");
  EXPECT_EQ(l.NumeroByte(), 18u);
  EXPECT_EQ(l.Checksum(), 839u);
  // Every byte value but STX and ETX can travel.
  std::string tutti;
  uint64_t somma = 0;
  for (int b = 0; b < 256; ++b)
    if (b != 2 && b != 3) {
      tutti += static_cast<char>(b);
      somma += static_cast<unsigned>(b);
    }
  host::LettoreTrama m;
  EXPECT_EQ(Eventi(m, Trama(std::to_string(tutti.size()), std::to_string(somma), tutti)),
            std::vector<EventoTrama>{EventoTrama::Completa});
  EXPECT_EQ(std::string(m.Dati().begin(), m.Dati().end()), tutti);
}

TEST(Trama, TroncataESilenzio) {
  host::LettoreTrama l;
  std::string t = Trama("10", "467", "X123;2,5\r\n");
  EXPECT_TRUE(Eventi(l, t.substr(0, t.size() - 4)).empty());
  EXPECT_TRUE(l.InTrama());
  EXPECT_EQ(l.Ricevuti(), 7u);
  EXPECT_EQ(l.Silenzio(), EventoTrama::Sbagliata);
  EXPECT_NE(l.Motivo().find("frame incomplete: 7 of 10"), std::string::npos) << l.Motivo();
  EXPECT_FALSE(l.InTrama());
  // A frame cut in its header.
  EXPECT_TRUE(Eventi(l, "\x02@112").empty());
  EXPECT_EQ(l.Silenzio(), EventoTrama::Sbagliata);
  EXPECT_NE(l.Motivo().find("ended in the count block"), std::string::npos) << l.Motivo();
  // Silence while waiting changes nothing; the next frame is read in full.
  EXPECT_EQ(l.Silenzio(), EventoTrama::Nessuno);
  EXPECT_EQ(Eventi(l, t), std::vector<EventoTrama>{EventoTrama::Completa});
}

TEST(Trama, DopoUnaTramaMalformataScartaFinoAlSilenzio) {
  host::LettoreTrama l(100);
  // Declared beyond the limit: rejected at once, the rest of the frame
  // (its ETX included) is skipped, never stored, never answered.
  std::string t = Trama("1000", "0", std::string(5000, 'a'));
  EXPECT_EQ(Eventi(l, t), std::vector<EventoTrama>{EventoTrama::Sbagliata});
  EXPECT_TRUE(l.Scartando());
  EXPECT_LE(l.Dati().size(), 100u);
  EXPECT_EQ(l.Silenzio(), EventoTrama::Nessuno);
  EXPECT_FALSE(l.Scartando());
  EXPECT_EQ(Eventi(l, "\x03"), std::vector<EventoTrama>{EventoTrama::Richiesta});
  // Endless data without ETX stops at the declared count.
  host::LettoreTrama m(100);
  EXPECT_EQ(Eventi(m, "\x02@150\x03\x02@30\x03\x02@2" + std::string(1000, 'b')),
            std::vector<EventoTrama>{EventoTrama::Sbagliata});
  EXPECT_LE(m.Dati().size(), 50u);
}

TEST(Csv, DalleRigheDellEsportazione) {
  struct Caso {
    std::string esportazione, csv;
  } casi[] = {
      {"", "code,quantity\r\n"},
      {"X123;2,5\r\nX124;3\r\n", "code,quantity\r\nX123,2.5\r\nX124,3\r\n"},
      {"X123;2,5", "code,quantity\r\nX123,2.5\r\n"},           // last line without CR LF
      {"A;B;1,5\r\n", "code,quantity\r\nA;B,1.5\r\n"},          // the quantity follows the last ";"
      {"A,B;1\r\n", "code,quantity\r\n\"A,B\",1\r\n"},          // quoted as RFC 4180 asks
      {"say \"hi\";2\r\n", "code,quantity\r\n\"say \"\"hi\"\"\",2\r\n"},
      {"\x81\x84\xe1;1\r\n", "code,quantity\r\nüäß,1\r\n"},      // code page 437 to UTF-8
      {"LONE\r\n\r\n", "code,quantity\r\nLONE,\r\n"},
  };
  for (const Caso& c : casi)
    EXPECT_EQ(host::CsvDaEsportazione({c.esportazione.begin(), c.esportazione.end()}), c.csv)
        << c.esportazione;
}

TEST(Durata, Testi) {
  double s = -1;
  EXPECT_TRUE(host::LeggiDurata("5s", &s));
  EXPECT_DOUBLE_EQ(s, 5);
  EXPECT_TRUE(host::LeggiDurata("250ms", &s));
  EXPECT_DOUBLE_EQ(s, 0.25);
  EXPECT_TRUE(host::LeggiDurata("2m", &s));
  EXPECT_DOUBLE_EQ(s, 120);
  EXPECT_TRUE(host::LeggiDurata("1.5", &s));
  EXPECT_DOUBLE_EQ(s, 1.5);
  for (const char* t : {"", "abc", "5h", "-1s", "nan", "inf"})
    EXPECT_FALSE(host::LeggiDurata(t, &s)) << t;
}

TEST(ScritturaAtomica, SostituisceOLasciaComEra) {
  test::Cartella dir;
  std::string e;
  std::string f = dir.File("out.txt");
  ASSERT_TRUE(host::ScriviAtomico(f, {'a', 'b'}, &e)) << e;
  EXPECT_EQ(dir.Leggi("out.txt"), "ab");
  ASSERT_TRUE(host::ScriviAtomico(f, {'c'}, &e)) << e;
  EXPECT_EQ(dir.Leggi("out.txt"), "c");
  // A directory that does not exist: an error naming the file, nothing left.
  EXPECT_FALSE(host::ScriviAtomico(dir.File("no/such/out.txt"), {'x'}, &e));
  EXPECT_NE(e.find("no/such/out.txt"), std::string::npos) << e;
  size_t file = 0;
  for (auto& x : std::filesystem::directory_iterator(dir.Percorso())) {
    (void)x;
    ++file;
  }
  EXPECT_EQ(file, 1u);
}

}  // namespace
