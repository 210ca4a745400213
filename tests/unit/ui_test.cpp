// The interactive terminal's pieces that need no screen: the PC keys, the
// status texts, code page 437 for typed codes, the bezel.
#include <curses.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/terminal_ui.h"

namespace {

using host::ui::Action;

// The flag decides how a code is read: curses reports special keys as KEY_ values, which are not
// characters. Several PC keys may share one terminal key, as the three forms of Enter all give 13.
// F1 gives 134 and F8 gives 141, one step per key, but F9 opens the scan prompt and F10 gives 27,
// so the run cannot simply be extended.
TEST(PcKeys, EachKeyMeansItsTerminalKey) {
  struct Case {
    unsigned pcKey;
    bool fn;
    Action action;
    // Stays 0 in every case whose action is not Key.
    int key;
  } cases[] = {
      {'1', false, Action::Key, '1'},        {'.', false, Action::Key, '.'},
      {'a', false, Action::Key, 'a'},        {'Z', false, Action::Key, 'Z'},
      {' ', false, Action::Key, ' '},        {'\r', false, Action::Key, 13},
      {'\n', false, Action::Key, 13},        {KEY_ENTER, true, Action::Key, 13},
      {0x1b, false, Action::Key, 132},       {0x7f, false, Action::Key, 8},
      {0x08, false, Action::Key, 8},         {KEY_BACKSPACE, true, Action::Key, 8},
      {KEY_LEFT, true, Action::Key, 17},     {KEY_RIGHT, true, Action::Key, 16},
      {KEY_F(1), true, Action::Key, 134},    {KEY_F(8), true, Action::Key, 141},
      {KEY_F(10), true, Action::Key, 27},    {0x18, false, Action::Key, 27},
      {KEY_F(9), true, Action::OpenScanPrompt, 0}, {0x13, false, Action::OpenScanPrompt, 0},
      {0x03, false, Action::Interrupt, 0},    {KEY_RESIZE, true, Action::Resize, 0},
      {0x0e, false, Action::ShowNotes, 0},
      {KEY_UP, true, Action::None, 0},      {KEY_F(11), true, Action::None, 0},
      {'\t', false, Action::None, 0},       {0xE8, false, Action::None, 0},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch; the message prints
    // the code in decimal, 27 for 0x1b.
    auto k = host::ui::CommandForKey(c.pcKey, c.fn);
    EXPECT_EQ(k.action, c.action) << c.pcKey;
    EXPECT_EQ(k.key, c.key) << c.pcKey;
  }
}

TEST(SerialState, SettingsReadAsOnTheLabel) {
  // Left untouched, the settings must already read 57600 8N1. Every field is then changed, so a
  // text that ignored one would fail.
  vi630::PortSettings s;
  EXPECT_EQ(host::ui::SettingsText(s), "57600 8N1");
  s.baud = 9600;
  s.dataBits = 7;
  s.parity = 'E';
  s.stopBits = 2;
  s.flow = 1;
  EXPECT_EQ(host::ui::SettingsText(s), "9600 7E2 XON/XOFF");
  vi630::SerialPort p;
  // Only one counter is set, so sent and received exchanged in the text would show.
  p.sent = 12;
  EXPECT_EQ(host::ui::SerialText(p), "not connected  57600 8N1  closed  sent 12  received 0");
}

// Writes `rows` (ASCII) on the display from row 1.
void Show(vi630::Terminal& t, const std::vector<std::string>& rows) {
  // Rows count from 0 here and from 1 on the display: index 6 is written on row 7. An empty string
  // only moves the cursor, so what that row held stays.
  for (size_t r = 0; r < rows.size(); ++r) {
    t.display.Gotoxy(1, static_cast<int>(r) + 1);
    for (char c : rows[r]) t.display.Putch(static_cast<uint8_t>(c), t);
  }
}

// The hand-over says where it is from the first instant: while the
// terminal shows its Kermit screen before the mode starts and while the
// server is started, then once the server has the line, then what the
// client did. The screen a finished mode leaves says nothing.
TEST(KermitPhase, IsShownFromTheFirstInstant) {
  const std::vector<std::string> kermitScreen = {
      "", "", "", "", "", " Caricamento        ", " Kermit Server Mode "};
  vi630::Terminal t;
  EXPECT_EQ(host::ui::KermitStatusText(t), "");
  Show(t, kermitScreen);
  EXPECT_TRUE(host::ui::KermitLoading(t));
  EXPECT_EQ(host::ui::KermitStatusText(t), "Kermit server: loading\u2026");
  // An active mode alone still reads as loading; it takes `serving` to make it ready.
  t.kermit.active = true;
  EXPECT_EQ(host::ui::KermitStatusText(t), "Kermit server: loading\u2026") << "the copy is made";
  t.kermit.serving = true;
  EXPECT_FALSE(host::ui::KermitLoading(t));
  EXPECT_EQ(host::ui::KermitStatusText(t), "Kermit server: ready: start the PC's Kermit now");
  t.kermit.bytes = 120;
  // Microseconds, cut to whole seconds: 3,400,000 reads as 3 s.
  t.kermit.silence = 3'400'000;
  EXPECT_EQ(host::ui::KermitStatusText(t), "Kermit server: 120 bytes, last packet 3 s ago");
  t.kermit.active = false;
  t.kermit.serving = false;
  // The loading rows are still on the display at this point. The end is tied to the display's
  // version, which is what silences them.
  t.kermit.endedAtDisplay = t.display.version;
  EXPECT_EQ(host::ui::KermitStatusText(t), "") << "the mode has ended on this screen";
  // The text is identical to what is already shown, so only the fresh writing can bring the status
  // back. Comparing rows instead of versions would miss a second hand-over.
  Show(t, kermitScreen);
  EXPECT_EQ(host::ui::KermitStatusText(t), "Kermit server: loading\u2026") << "the next hand-over";
  for (const auto& k : host::ui::KermitKeys()) EXPECT_LE(host::ui::Utf8Length(k), host::ui::kKeysWidth);
}

TEST(TypedCodes, BecomeCodePage437) {
  struct Case {
    std::string utf8, cp437;
  } cases[] = {
      {"8001234567890", "8001234567890"},
      {"╔═╗è", "\xC9\xCD\xBB\x8A"},
      {"Menù", "Men\x97"},
      {"€", "?"},                 // no such glyph
      {"\xE9", "\x82"},           // a lone Latin-1 byte: é
      {"a\xE2\x95", "a\x83?"},   // a cut sequence: byte by byte, as Latin-1
  };
  // In the cut sequence, 0xE2 read as Latin-1 is â, which becomes 0x83, while 0x95 has no glyph
  // and becomes a question mark.
  for (const auto& c : cases) EXPECT_EQ(host::ui::Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
  // Lengths count characters, not bytes: these 5 take 12 bytes in UTF-8. Clip to 3 therefore keeps
  // 9 bytes and never splits a box character, and a shorter text is not padded.
  EXPECT_EQ(host::ui::Utf8Length("╔═╗è1"), 5u);
  EXPECT_EQ(host::ui::Clip("╔═╗è1", 3), "╔═╗");
  EXPECT_EQ(host::ui::Clip("ab", 5), "ab");
}

TEST(Bezel, FramesTheTwentyByEightDisplay) {
  const auto& c = host::ui::Bezel();
  // ASSERT, because a row is indexed below.
  ASSERT_EQ(c.size(), 13u);
  for (const auto& r : c) EXPECT_EQ(host::ui::Utf8Length(r), size_t(host::ui::kBezelWidth)) << r;
  // The row is 28 characters wide: 20 dashes over the display's cells, two corners, four blanks
  // and two outer bars.
  EXPECT_EQ(c[1], "║  ┌────────────────────┐  ║");
  for (const auto& r : host::ui::Legend()) EXPECT_LE(host::ui::Utf8Length(r), size_t(host::ui::kWidth));
  // DefaultSymbology() is an index into Symbologies(), so reordering that table must keep the two
  // in step.
  EXPECT_EQ(host::ui::Symbologies()[host::ui::DefaultSymbology()].bl, 0x13);
}

}  // namespace

namespace {

// The dumps of every scenario: each screen the program shows there.
std::vector<std::vector<std::string>> ScenarioScreens() {
  std::vector<std::vector<std::string>> out;
  // The iteration order is unspecified, so callers must not rely on which screen comes first.
  for (const auto& f : std::filesystem::directory_iterator(VELMO_SOURCE_DIR "/tests/scenarios")) {
    if (f.path().extension() != ".screens") continue;
    std::ifstream in(f.path());
    for (std::string l; std::getline(in, l);) {
      // A header opens a new screen; other lines lose their first and last byte, so "|abc|" gives
      // "abc". The size check keeps size() - 2 from wrapping around, and the empty check keeps
      // back() off an empty vector.
      if (l.rfind("--- screen ", 0) == 0) out.emplace_back();
      else if (!out.empty() && l.size() >= 2) out.back().push_back(l.substr(1, l.size() - 2));
    }
  }
  return out;
}

TEST(ScreenKeys, TheAcquisitionAndTheMenusSayWhatTheirKeysDo) {
  // Takes the rows by value so that it can pad them to eight. Only missing rows become blanks; a
  // "" passed in stays empty. Joining the lines lets one comparison check their number, order and
  // text.
  auto Keys = [](std::vector<std::string> rows) {
    rows.resize(8, std::string(20, ' '));
    std::string s;
    for (const auto& l : host::ui::ScreenKeys(rows)) s += l + "\n";
    return s;
  };
  EXPECT_EQ(Keys({"    Inserimento     ", "   CODICE A BARRE   "}),
            "F1 delete  F2 manual code  F3 modify  F4 search\n"
            "F8 lock keyboard  ESC end  \u2190 \u2192 browse  0-9 quantity\n");
  // The first row is the same as in the unlocked case; the last row makes the difference.
  EXPECT_EQ(Keys({"    Inserimento     ", "", "", "", "", "", "", " F8 - Attiva Tasti "}),
            "keyboard locked: scans are stored\nF8 unlock  ESC end\n");
  EXPECT_NE(Keys({" Velmo Data Systems ", "", "   Velmo v4.33 Bis  "}).find("1 acquisition"), std::string::npos);
  EXPECT_EQ(Keys({"", "", "", "", "", "", "", ""}), "");
}

// The end-of-program screen's keys name the file that could not be written.
TEST(ScreenKeys, TheEndOfProgramNamesTheFile) {
  // The è takes two bytes, so this row is 21 bytes long for 20 cells.
  std::vector<std::string> rows = {" *** ATTENZIONE *** ", "  Ora è necessario  ", "uscire dal programma"};
  rows.resize(8, std::string(20, ' '));
  EXPECT_TRUE(host::ui::ShowsEndOfProgram(rows));
  EXPECT_EQ(host::ui::ScreenKeys(rows, "LETTURE.TXT")[0], "LETTURE.TXT could not be written");
  EXPECT_EQ(host::ui::ScreenKeys(rows)[0], "a file could not be written");
  // With its third row blank the screen no longer counts as the end of the program, though the
  // first two rows still match.
  rows[2] = std::string(20, ' ');
  EXPECT_FALSE(host::ui::ShowsEndOfProgram(rows));
}

TEST(ScreenKeys, EveryScreenOfTheScenariosHasItsKeys) {
  size_t screens = 0;
  for (const auto& rows : ScenarioScreens()) {
    ++screens;
    const auto keys = host::ui::ScreenKeys(rows);
    for (const auto& k : keys) EXPECT_LE(host::ui::Utf8Length(k), host::ui::kKeysWidth) << k;
    // Rebuilt with its side bars only for the failure message, to show which screen lacks keys.
    std::string screen;
    for (const auto& r : rows) screen += "|" + r + "|\n";
    EXPECT_FALSE(keys.empty()) << "no keys for\n" << screen;
  }
  // Without this floor, a scenario directory with no dumps would let the test pass having checked
  // nothing.
  EXPECT_GT(screens, 100u);
}

}  // namespace
