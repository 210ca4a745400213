// The paced sender: bytes on the line, pacing in virtual time, F1 and ESC.
#include <gtest/gtest.h>

#include "tests/unit/golden.h"
#include "download/download.h"
#include "tests/unit/download_prova.h"

using namespace prova_scarico;

namespace {

constexpr double kPoll = 28e-6;    // one key test
constexpr double kUnita = 60e-6;   // one Ritardo unit
constexpr double kMargine = 2e-6;  // rounding of the trace's six decimals

struct Linea {
  const char* nome;
  const char* file;
  std::string contenuto;
  uint8_t fineRecord;
  std::string attesi;
};

class BytesSullaLinea : public ::testing::TestWithParam<Linea> {};

TEST_P(BytesSullaLinea, FineRecordELfDelFrame) {
  const Linea& p = GetParam();
  Cartella c;
  c.Scrivi(p.file, p.contenuto);
  int16_t esito = -2;
  auto r = Corri(c, "", [&] { esito = InviaFileAllaSeriale(p.file, 0, 0, p.fineRecord, 1); });
  EXPECT_EQ(esito, 0) << r.note;
  EXPECT_EQ(Testo(r.sent), p.attesi);
  EXPECT_EQ(Conta(r.trace, " INT 31 "), 0);  // silent
}

INSTANTIATE_TEST_SUITE_P(
    Casi, BytesSullaLinea,
    ::testing::Values(
        Linea{"cr", "A.TXT", "X1\r\nY2\r\n", 13, "X1\rY2\r"},
        Linea{"frame_cr_lf", "KVSCARIC.TXT", "X1\r\nY2\r\n", 13, "X1\r\nY2\r\n"},
        Linea{"minuscolo_non_e_il_frame", "kvscaric.txt", "X1\r\n", 13, "X1\r"},
        Linea{"lf", "A.TXT", "X1\r\n", 10, "X1\n"},
        Linea{"zero", "A.TXT", "X1\r\n", 0, std::string("X1\0", 3)},
        Linea{"ultima_senza_a_capo", "A.TXT", "X1\r\nY2", 13, "X1\rY2"},
        Linea{"controllo_intatto", "A.TXT", "\x02@1\x03\r\n", 13, "\x02@1\x03\r"}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(InviaFileAllaSeriale, AttendePrimaDiOgniByteEDopoOgniRecord) {
  Cartella c;
  c.Scrivi("KVSCARIC.TXT", "AB\r\nC\r\n");
  int16_t esito = -2;
  auto r = Corri(c, "", [&] { esito = InviaFileAllaSeriale("KVSCARIC.TXT", 50, 100, 13, 0); });
  EXPECT_EQ(esito, 0);
  auto v = Invii(r.trace);
  ASSERT_EQ(v.size(), 7u);
  const double byte = 50 * kUnita + kPoll;  // wait, send, key test
  EXPECT_NEAR(v[1].t - v[0].t, byte, kMargine);               // A -> B
  EXPECT_NEAR(v[2].t - v[1].t, byte, kMargine);               // B -> CR
  EXPECT_NEAR(v[3].t - v[2].t, 50 * kUnita, kMargine);        // CR -> LF
  EXPECT_NEAR(v[4].t - v[3].t, 100 * kUnita + byte, kMargine);  // LF, record wait -> C
  EXPECT_TRUE(test::Golden(r));  // the completion screen
  EXPECT_EQ(Conta(r.trace, " INT 31 "), 9);
  EXPECT_NE(r.trace.find("INT 31 AX=0009 BX=0002"), std::string::npos);
  EXPECT_NE(r.trace.find("INT 31 AX=0001 BX=0002"), std::string::npos);
  EXPECT_EQ(r.trace.find("INT 33 AX=04"), std::string::npos);  // the port stays open
}

TEST(InviaFileAllaSeriale, RitardiNegativiNonAttendono) {
  Cartella c;
  c.Scrivi("A.TXT", "AB\r\nC\r\n");
  auto r = Corri(c, "", [&] { InviaFileAllaSeriale("A.TXT", -5, -1, 13, 1); });
  auto v = Invii(r.trace);
  ASSERT_EQ(v.size(), 5u);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_NEAR(v[i].t - v[i - 1].t, kPoll, kMargine);
}

std::string Righe(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "0123456789\r\n";
  return s;
}

TEST(InviaFileAllaSeriale, F1TogliLePause) {
  Cartella c;
  c.Scrivi("A.TXT", Righe(20));
  int16_t esito = -2;
  auto r = Corri(c, "key F1\n", [&] { esito = InviaFileAllaSeriale("A.TXT", 50, 50, 13, 0); });
  EXPECT_EQ(esito, 0);
  auto v = Invii(r.trace);
  ASSERT_EQ(v.size(), 220u);
  // 100 ms of pacing, then the rest goes out as fast as the line takes it.
  size_t k = 1;
  while (k < v.size() && v[k].t - v[k - 1].t > 50 * kUnita) ++k;
  EXPECT_GT(k, 20u);
  EXPECT_LT(k, 40u);
  EXPECT_LT(v.back().t - v[k].t, 0.05);
  EXPECT_TRUE(test::Golden(r));  // the completion screen
}

TEST(InviaFileAllaSeriale, EscFermaLInvioERende27) {
  Cartella c;
  c.Scrivi("A.TXT", Righe(20));
  int16_t esito = -2;
  auto r = Corri(c, "key ESC\n", [&] { esito = InviaFileAllaSeriale("A.TXT", 50, 50, 13, 0); });
  EXPECT_EQ(esito, 27);
  auto v = Invii(r.trace);
  EXPECT_GT(v.size(), 20u);
  EXPECT_LT(v.size(), 40u);
  EXPECT_TRUE(test::Golden(r));  // the sending screen, "0002" records of "0020" on row 1
  EXPECT_EQ(Conta(r.trace, " INT 31 "), 0);
  EXPECT_EQ(r.trace.find("INT 33 AX=04"), std::string::npos);
}

// Row 1 holds the records sent at the left and the total at the right, each
// in its own cells: a total of five digits fills column 20 and moves no row.
TEST(InviaFileAllaSeriale, AFiveDigitTotalMovesNoRow) {
  Cartella c;
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += "1\r\n";
  c.Scrivi("A.TXT", lines);
  auto r = Corri(c, "key ESC\n", [&] { InviaFileAllaSeriale("A.TXT", 0, 0, 13, 1); });
  ASSERT_EQ(r.rows.size(), 8u);
  EXPECT_EQ(r.rows[0].substr(4), "  IIIIIII  10000") << test::Display(r);
  EXPECT_EQ(r.rows[1], "       (@ @)        ") << test::Display(r);
  EXPECT_EQ(r.rows[6], "      |__|__|       ") << test::Display(r);
}

TEST(InviaFileAllaSeriale, FileVuotoCompletaSenzaByte) {
  Cartella c;
  c.Scrivi("A.TXT", "");
  int16_t esito = -2;
  auto r = Corri(c, "", [&] { esito = InviaFileAllaSeriale("A.TXT", 50, 50, 13, 0); });
  EXPECT_EQ(esito, 0);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_NE(r.trace.find("INT 33 AX=03"), std::string::npos);
  EXPECT_TRUE(test::Golden(r));  // the completion screen
}

TEST(InviaFileAllaSeriale, FileMancanteRendeMenoUnoEPortaIntatta) {
  Cartella c;
  int16_t esito = -2;
  auto r = Corri(c, "screen\nkey ENT\n", [&] { esito = InviaFileAllaSeriale("NOPE.TXT", 1, 1, 13, 0); });
  EXPECT_EQ(esito, -1);
  EXPECT_EQ(r.trace.find("INT 33 "), std::string::npos);
  EXPECT_TRUE(test::GoldenDumps(r));  // "File NOPE.TXT___ non presente!!"
}

}  // namespace
