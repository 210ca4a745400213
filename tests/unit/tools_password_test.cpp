// The Tools password check: what the typed keys and PASSWORD.TXT decide, and
// the password buffer across Tools entries.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "shell/velmo_ht.h"
#include "tests/unit/helpers.h"
#include "tools/tools.h"

namespace {

struct Caso {
  const char* nome;
  std::optional<std::string> file;  // PASSWORD.TXT, when present
  std::string script;
  int16_t risultato;
};

void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class Password : public ::testing::TestWithParam<Caso> {};

TEST_P(Password, DecideIlRisultato) {
  const Caso& p = GetParam();
  test::Cartella dir;
  if (p.file) dir.Scrivi("PASSWORD.TXT", *p.file);
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  int16_t risultato = -1;
  auto r = test::Corri(dir, p.script, [&] {
    risultato = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(risultato, p.risultato) << r.note;
  EXPECT_FALSE(r.cursorVisible);
  // The password screen stays on the display.
  static const auto schermata = [] {
    test::Cartella vuota;
    char b[DIMENSIONE_PASSWORD] = {};
    return test::Corri(vuota, "key F4\n", [&] { return PasswordOk(b); }).rows;
  }();
  EXPECT_EQ(r.rows[2], schermata[2]);
  EXPECT_EQ(r.rows[0], schermata[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Casi, Password,
    ::testing::Values(
        Caso{"predefinita", std::nullopt, "type 1234\nkey ENT\n", 1},
        Caso{"predefinita_piu_un_carattere", std::nullopt, "type 12345\nkey ENT\n", 0},
        Caso{"vuota_senza_file", std::nullopt, "key ENT\n", 0},
        Caso{"f4_dopo_le_cifre", std::nullopt, "type 123\nkey F4\n", 0},
        Caso{"backspace_e_un_carattere", std::nullopt, "type 12345\nkey BS\nkey ENT\n", 0},
        Caso{"esc_e_un_carattere", std::nullopt, "type 1234\nkey ESC\nkey ENT\n", 0},
        Caso{"byte_zero_non_accorcia", std::nullopt, "type 1234\nkey #0\nkey ENT\n", 0},
        Caso{"maiuscole_contano", std::string("Abc\r\n"), "type abc\nkey ENT\n", 0},
        Caso{"prima_riga", std::string("Abc\r\nDef\r\n"), "type Abc\nkey ENT\n", 1},
        Caso{"seconda_riga_no", std::string("Abc\r\nDef\r\n"), "type Def\nkey ENT\n", 0},
        Caso{"file_batte_predefinita", std::string("Abc\r\n"), "type 1234\nkey ENT\n", 0},
        Caso{"senza_fine_riga", std::string("xyz"), "type xyz\nkey ENT\n", 1},
        Caso{"solo_lf", std::string("xyz\nq\n"), "type xyz\nkey ENT\n", 1},
        Caso{"diciotto_caratteri", std::string("ABCDEFGHIJKLMNOPQRSTU\r\n"),
             "type ABCDEFGHIJKLMNOPQR\nkey ENT\n", 1},
        Caso{"diciotto_esatti", std::string("ABCDEFGHIJKLMNOPQR\r\n"),
             "type ABCDEFGHIJKLMNOPQR\nkey ENT\n", 1},
        Caso{"file_vuoto", std::string(""), "type 1234\nkey ENT\n", 1},
        Caso{"prima_riga_vuota", std::string("\r\n1234\r\n"), "key ENT\n", 1},
        Caso{"prima_riga_vuota_no_cifre", std::string("\r\n1234\r\n"), "type 1234\nkey ENT\n", 0},
        // After 19 characters the next key ends the entry, whatever it is.
        Caso{"diciannove_poi_f4", std::nullopt, "type 1234567890123456789\nkey F4\n", 0},
        Caso{"diciannove_poi_ent", std::string("1234567890123456789\r\n"),
             "type 1234567890123456789\nkey ENT\n", 0}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(PasswordOk, IlTastoDopoDiciannoveCaratteriNonResta) {
  test::Cartella dir;
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  int16_t primo = -1, secondo = -1;
  // The 20th key ends the first entry and is used up by it; the second
  // entry starts with the keys that follow.
  auto r = test::Corri(dir, "type 1234567890123456789\nkey 9\ntype 1234\nkey ENT\n", [&] {
    primo = PasswordOk(buffer);
    secondo = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(primo, 0);
  EXPECT_EQ(secondo, 1) << r.note;
  EXPECT_EQ(r.status, 0);
}

TEST(PasswordOk, LeggeIlFileSoloConLaPredefinita) {
  test::Cartella dir;
  dir.Scrivi("PASSWORD.TXT", "Primo\r\n");
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  int16_t risultati[3] = {-1, -1, -1};
  // The first entry takes the file's line; a change of the file during the
  // run does not count any more.
  auto r = test::Corri(dir, "type Primo\nkey ENT\ntype Secondo\nkey ENT\ntype Primo\nkey ENT\n", [&] {
    risultati[0] = PasswordOk(buffer);
    dir.Scrivi("PASSWORD.TXT", "Secondo\r\n");
    risultati[1] = PasswordOk(buffer);
    risultati[2] = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(risultati[0], 1) << r.note;
  EXPECT_EQ(risultati[1], 0);
  EXPECT_EQ(risultati[2], 1);
  EXPECT_STREQ(buffer, "Primo");
}

TEST(PasswordOk, UnFileCreatoDuranteLaCorsaValeAllEntrataSeguente) {
  test::Cartella dir;
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  int16_t primo = -1, secondo = -1;
  test::Corri(dir, "type 1234\nkey ENT\ntype nuova\nkey ENT\n", [&] {
    primo = PasswordOk(buffer);
    dir.Scrivi("PASSWORD.TXT", "nuova\r\n");
    secondo = PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(primo, 1);
  EXPECT_EQ(secondo, 1);
}

TEST(PasswordOk, IlTestoNonCompareMai) {
  test::Cartella dir;
  dir.Scrivi("PASSWORD.TXT", "Riservata\r\n");
  char buffer[DIMENSIONE_PASSWORD] = {};
  std::strcpy(buffer, PasswordPredefinita);
  auto r = test::Corri(dir, "type Riservata\nscreen\nkey ENT\n", [&] {
    PasswordOk(buffer);
    return 0;
  });
  EXPECT_EQ(r.screens.find("Riservata"), std::string::npos);
  EXPECT_NE(r.screens.find("|*********___________|"), std::string::npos) << r.screens;
  EXPECT_EQ(r.trace.find("Riservata"), std::string::npos);
  EXPECT_EQ(r.note.find("Riservata"), std::string::npos);
}

}  // namespace
