// The interactive terminal's pieces that need no screen: the PC keys, the
// status texts, code page 437 for typed codes, the bezel.
#include <curses.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/terminal_ui.h"

namespace {

using host::ui::Azione;

TEST(TastiPc, EachKeyMeansItsTerminalKey) {
  struct Caso {
    unsigned chiave;
    bool funzione;
    Azione azione;
    int tasto;
  } casi[] = {
      {'1', false, Azione::Tasto, '1'},        {'.', false, Azione::Tasto, '.'},
      {'a', false, Azione::Tasto, 'a'},        {'Z', false, Azione::Tasto, 'Z'},
      {' ', false, Azione::Tasto, ' '},        {'\r', false, Azione::Tasto, 13},
      {'\n', false, Azione::Tasto, 13},        {KEY_ENTER, true, Azione::Tasto, 13},
      {0x1b, false, Azione::Tasto, 132},       {0x7f, false, Azione::Tasto, 8},
      {0x08, false, Azione::Tasto, 8},         {KEY_BACKSPACE, true, Azione::Tasto, 8},
      {KEY_LEFT, true, Azione::Tasto, 17},     {KEY_RIGHT, true, Azione::Tasto, 16},
      {KEY_F(1), true, Azione::Tasto, 134},    {KEY_F(8), true, Azione::Tasto, 141},
      {KEY_F(10), true, Azione::Tasto, 27},    {0x18, false, Azione::Tasto, 27},
      {KEY_F(9), true, Azione::ApriScansione, 0}, {0x13, false, Azione::ApriScansione, 0},
      {0x03, false, Azione::Interrompi, 0},    {KEY_RESIZE, true, Azione::Ridimensiona, 0},
      {KEY_UP, true, Azione::Nessuna, 0},      {KEY_F(11), true, Azione::Nessuna, 0},
      {'\t', false, Azione::Nessuna, 0},       {0xE8, false, Azione::Nessuna, 0},
  };
  for (const auto& c : casi) {
    auto k = host::ui::DaChiave(c.chiave, c.funzione);
    EXPECT_EQ(k.azione, c.azione) << c.chiave;
    EXPECT_EQ(k.tasto, c.tasto) << c.chiave;
  }
}

TEST(StatoSeriale, SettingsReadAsOnTheLabel) {
  vi630::ImpostazioniSeriali s;
  EXPECT_EQ(host::ui::TestoImpostazioni(s), "57600 8N1");
  s.baud = 9600;
  s.bitDati = 7;
  s.parita = 'E';
  s.bitStop = 2;
  s.flusso = 1;
  EXPECT_EQ(host::ui::TestoImpostazioni(s), "9600 7E2 XON/XOFF");
  vi630::PortaSeriale p;
  p.inviati = 12;
  EXPECT_EQ(host::ui::TestoSeriale(p), "not connected  57600 8N1  closed  sent 12  received 0");
}

TEST(CodiciDigitati, BecomeCodePage437) {
  struct Caso {
    std::string utf8, cp437;
  } casi[] = {
      {"8001234567890", "8001234567890"},
      {"╔═╗è", "\xC9\xCD\xBB\x8A"},
      {"Menù", "Men\x97"},
      {"€", "?"},                 // no such glyph
      {"\xE9", "\x82"},           // a lone Latin-1 byte: é
      {"a\xE2\x95", "a\x83?"},   // a cut sequence: byte by byte, as Latin-1
  };
  for (const auto& c : casi) EXPECT_EQ(host::ui::InCp437(c.utf8), c.cp437) << c.utf8;
  EXPECT_EQ(host::ui::Larghezza("╔═╗è1"), 5u);
  EXPECT_EQ(host::ui::Taglia("╔═╗è1", 3), "╔═╗");
  EXPECT_EQ(host::ui::Taglia("ab", 5), "ab");
}

TEST(Cornice, FramesTheTwentyByEightDisplay) {
  const auto& c = host::ui::Cornice();
  ASSERT_EQ(c.size(), 13u);
  for (const auto& r : c) EXPECT_EQ(host::ui::Larghezza(r), size_t(host::ui::kLarghezzaCornice)) << r;
  EXPECT_EQ(c[1], "║  ┌────────────────────┐  ║");
  for (const auto& r : host::ui::Legenda()) EXPECT_LE(host::ui::Larghezza(r), size_t(host::ui::kLarghezza));
  EXPECT_EQ(host::ui::Simbologie()[host::ui::SimbologiaPredefinita()].bl, 0x13);
}

}  // namespace

namespace {

// The dumps of every scenario: each screen the program shows there.
std::vector<std::vector<std::string>> ScenarioScreens() {
  std::vector<std::vector<std::string>> out;
  for (const auto& f : std::filesystem::directory_iterator(std::string(VELMO_SOURCE_DIR) + "/tests/scenarios")) {
    if (f.path().extension() != ".screens") continue;
    std::ifstream in(f.path());
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("--- screen ", 0) == 0) out.emplace_back();
      else if (!out.empty() && l.size() >= 2) out.back().push_back(l.substr(1, l.size() - 2));
    }
  }
  return out;
}

TEST(ScreenKeys, TheAcquisitionAndTheMenusSayWhatTheirKeysDo) {
  auto Keys = [](std::vector<std::string> rows) {
    rows.resize(8, std::string(20, ' '));
    std::string s;
    for (const auto& l : host::ui::ScreenKeys(rows)) s += l + "\n";
    return s;
  };
  EXPECT_EQ(Keys({"    Inserimento     ", "   CODICE A BARRE   "}),
            "F1 delete  F2 manual code  F3 modify  F4 search\n"
            "F8 lock keyboard  ESC end  \u2190 \u2192 browse  0-9 quantity\n");
  EXPECT_EQ(Keys({"    Inserimento     ", "", "", "", "", "", "", " F8 - Attiva Tasti "}),
            "keyboard locked: scans are stored\nF8 unlock  ESC end\n");
  EXPECT_NE(Keys({" Velmo Data Systems ", "", "   Velmo v4.33 Bis  "}).find("1 acquisition"), std::string::npos);
  EXPECT_EQ(Keys({"", "", "", "", "", "", "", ""}), "");
}

TEST(ScreenKeys, EveryScreenOfTheScenariosHasItsKeys) {
  size_t screens = 0;
  for (const auto& rows : ScenarioScreens()) {
    ++screens;
    const auto keys = host::ui::ScreenKeys(rows);
    for (const auto& k : keys) EXPECT_LE(host::ui::Larghezza(k), host::ui::kLarghezzaTasti) << k;
    std::string screen;
    for (const auto& r : rows) screen += "|" + r + "|\n";
    EXPECT_FALSE(keys.empty()) << "no keys for\n" << screen;
  }
  EXPECT_GT(screens, 100u);
}

}  // namespace
