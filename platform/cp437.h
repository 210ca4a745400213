// Code page 437: the terminal's character set. The table gives the Unicode
// character of every byte; `cp437<"...">` turns a UTF-8 literal of the source
// into the terminal's bytes at compile time, so that screen texts can be
// written as they look.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace cp437 {

inline constexpr char32_t kUnicode[256] = {
    U' ',    U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// The byte of a Unicode character, or -1 when code page 437 has none. ASCII
// (including the control codes) maps to itself.
constexpr int ByteDi(char32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  for (int b = 0x80; b < 256; ++b)
    if (kUnicode[b] == u) return b;
  return -1;
}

// Appends the UTF-8 form of the character u (below U+10000) to `out`.
template <typename String>
void AggiungiCarattereUtf8(String& out, char32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Appends the UTF-8 form of byte b to `out` (dump and UI rendering).
template <typename String>
void AggiungiUtf8(String& out, uint8_t b) {
  AggiungiCarattereUtf8(out, kUnicode[b]);
}

template <size_t N>
struct Letterale {
  char s[N];
  consteval Letterale(const char (&t)[N]) {
    for (size_t i = 0; i < N; ++i) s[i] = t[i];
  }
};

// Decodes the UTF-8 literal; `fn` receives each code point.
template <size_t N, typename F>
consteval void Decodifica(const Letterale<N>& t, F fn) {
  size_t i = 0;
  while (i + 1 < N) {
    unsigned char c = static_cast<unsigned char>(t.s[i]);
    char32_t u;
    if (c < 0x80) { u = c; i += 1; }
    else if ((c & 0xE0) == 0xC0) { u = ((c & 0x1F) << 6) | (t.s[i + 1] & 0x3F); i += 2; }
    else { u = ((c & 0x0F) << 12) | ((t.s[i + 1] & 0x3F) << 6) | (t.s[i + 2] & 0x3F); i += 3; }
    fn(u);
  }
}

template <Letterale T>
consteval size_t Lunghezza() {
  size_t n = 0;
  Decodifica(T, [&](char32_t) { ++n; });
  return n;
}

template <Letterale T>
consteval auto Converti() {
  std::array<char, Lunghezza<T>() + 1> out{};
  size_t n = 0;
  Decodifica(T, [&](char32_t u) {
    int b = ByteDi(u);
    if (b < 0) throw "character not in code page 437";
    out[n++] = static_cast<char>(b);
  });
  out[n] = 0;
  return out;
}

template <Letterale T>
struct Testo {
  static constexpr auto dati = Converti<T>();
};

}  // namespace cp437

// A screen text in the terminal's bytes, written as UTF-8 in the source.
template <cp437::Letterale T>
inline constexpr const char* cp437t = cp437::Testo<T>::dati.data();

// Screen rows: a full row is exactly 20 characters; the eighth row of a
// template is 19, so that the display does not scroll. Checked at compile
// time. Each kind of row has a type of its own, which only Riga<> and
// RigaUltima<> make: a template or an overlay (shell/grafica.h) takes only
// checked rows, each kind in its place. Both read as the terminal's bytes
// wherever a text is wanted.
template <size_t Celle>
class TestoDiRiga;
using TestoRiga = TestoDiRiga<20>;
using TestoUltimaRiga = TestoDiRiga<19>;

template <cp437::Letterale T>
consteval TestoRiga Riga();
template <cp437::Letterale T>
consteval TestoUltimaRiga RigaUltima();

template <size_t Celle>
class TestoDiRiga {
 public:
  constexpr operator const char*() const { return testo_; }

 private:
  constexpr explicit TestoDiRiga(const char* testo) : testo_(testo) {}
  template <cp437::Letterale T>
  friend consteval TestoRiga Riga();
  template <cp437::Letterale T>
  friend consteval TestoUltimaRiga RigaUltima();
  const char* testo_;
};

template <cp437::Letterale T>
consteval TestoRiga Riga() {
  static_assert(cp437::Lunghezza<T>() == 20, "a screen row is 20 characters");
  return TestoRiga(cp437::Testo<T>::dati.data());
}
template <cp437::Letterale T>
consteval TestoUltimaRiga RigaUltima() {
  static_assert(cp437::Lunghezza<T>() == 19, "the last row of a template is 19 characters");
  return TestoUltimaRiga(cp437::Testo<T>::dati.data());
}
