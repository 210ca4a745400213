#include "host/script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/cp437.h"

namespace host {

namespace {

// UTF-8 text of the script -> the terminal's bytes. Characters that code
// page 437 lacks are an error.
bool InCp437(const std::string& s, size_t& i, uint8_t* byte) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  char32_t u;
  size_t n;
  if (c < 0x80) { u = c; n = 1; }
  else if ((c & 0xE0) == 0xC0) { u = c & 0x1F; n = 2; }
  else if ((c & 0xF0) == 0xE0) { u = c & 0x0F; n = 3; }
  else if ((c & 0xF8) == 0xF0) { u = c & 0x07; n = 4; }
  else return false;
  if (i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    u = (u << 6) | (d & 0x3F);
  }
  int b = cp437::ByteDi(u);
  if (b < 0) return false;
  *byte = static_cast<uint8_t>(b);
  i += n;
  return true;
}

int Esadecimale(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text with escapes \xHH and \\ (and \r, \n when `finiRiga`).
bool Decodifica(const std::string& s, bool finiRiga, std::string* out, std::string* errore) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) { *errore = "a backslash ends the text"; return false; }
      char e = s[i + 1];
      if (e == '\\') { out->push_back('\\'); i += 2; continue; }
      if (finiRiga && e == 'r') { out->push_back('\r'); i += 2; continue; }
      if (finiRiga && e == 'n') { out->push_back('\n'); i += 2; continue; }
      if (e == 'x' && i + 3 < s.size() + 0 && Esadecimale(s[i + 2]) >= 0 && Esadecimale(s[i + 3]) >= 0) {
        out->push_back(static_cast<char>(Esadecimale(s[i + 2]) * 16 + Esadecimale(s[i + 3])));
        i += 4;
        continue;
      }
      *errore = std::string("unknown escape \\") + e + (finiRiga ? " (use \\xHH, \\\\, \\r, \\n)" : " (use \\xHH or \\\\)");
      return false;
    }
    uint8_t b;
    if (!InCp437(s, i, &b)) { *errore = "a character that code page 437 does not have"; return false; }
    out->push_back(static_cast<char>(b));
  }
  return true;
}

bool Esadecimale2(const std::string& t, uint8_t* b) {
  if (t.empty() || t.size() > 2) return false;
  int v = 0;
  for (char c : t) {
    int d = Esadecimale(c);
    if (d < 0) return false;
    v = v * 16 + d;
  }
  *b = static_cast<uint8_t>(v);
  return true;
}

bool Data(const std::string& t, std::tm* tm) {
  int Y, M, D, h, m, s;
  char resto;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &Y, &M, &D, &h, &m, &s, &resto) != 6)
    return false;
  if (Y < 1980 || Y > 2099 || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || s > 59 ||
      h < 0 || m < 0 || s < 0)
    return false;
  std::tm x{};
  x.tm_year = Y - 1900;
  x.tm_mon = M - 1;
  x.tm_mday = D;
  x.tm_hour = h;
  x.tm_min = m;
  x.tm_sec = s;
  std::tm verifica = x;
  time_t tt = timegm(&verifica);
  std::tm back{};
  gmtime_r(&tt, &back);
  if (back.tm_mday != D || back.tm_mon != M - 1) return false;  // 2026-02-30
  *tm = back;
  return true;
}

}  // namespace

bool AnalizzaDurata(const std::string& t, uint64_t* us) {
  if (t == "0") {  // "pace 0" needs no unit
    *us = 0;
    return true;
  }
  size_t i = 0;
  while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) ++i;
  if (i == 0) return false;
  std::string numero = t.substr(0, i), unita = t.substr(i);
  if (numero.find('.') != numero.rfind('.')) return false;
  double v = std::strtod(numero.c_str(), nullptr);
  double fattore;
  if (unita == "us") fattore = 1;
  else if (unita == "ms") fattore = 1e3;
  else if (unita == "s") fattore = 1e6;
  else if (unita == "m") fattore = 60e6;
  else if (unita == "h") fattore = 3600e6;
  else return false;
  double r = v * fattore;
  if (r > 1e15) return false;
  *us = static_cast<uint64_t>(r + 0.5);
  return true;
}

bool AnalizzaTasto(const std::string& t, int* codice) {
  static const struct { const char* nome; int codice; } kNomi[] = {
      {"ENT", 13}, {"ESC", 132}, {"BS", 8},   {"LEFT", 17}, {"RIGHT", 16}, {"F1", 134},
      {"F2", 135}, {"F3", 136},  {"F4", 137}, {"F5", 138},  {"F6", 139},   {"F7", 140},
      {"F8", 141}};
  for (const auto& n : kNomi)
    if (t == n.nome) { *codice = n.codice; return true; }
  if (t.size() >= 2 && t[0] == '#') {
    char* fine = nullptr;
    long v = std::strtol(t.c_str() + 1, &fine, 10);
    if (*fine != 0 || v < 0 || v > 32767 || !std::isdigit(static_cast<unsigned char>(t[1])))
      return false;
    *codice = static_cast<int>(v);
    return true;
  }
  size_t i = 0;
  uint8_t b;
  if (InCp437(t, i, &b) && i == t.size() && b > 32 && b != 127) {
    *codice = b;
    return true;
  }
  return false;
}

bool AnalizzaScript(const std::string& testo, const std::string& nome, std::vector<Evento>* eventi,
                    std::string* errore) {
  std::vector<Evento> out;
  std::istringstream in(testo);
  std::string riga;
  int numero = 0;
  auto Errore = [&](const std::string& m) {
    *errore = nome + ":" + std::to_string(numero) + ": " + m;
    return false;
  };
  while (std::getline(in, riga)) {
    ++numero;
    if (!riga.empty() && riga.back() == '\r') riga.pop_back();
    size_t inizio = riga.find_first_not_of(" \t");
    if (inizio == std::string::npos || riga[inizio] == '#') continue;
    size_t fineParola = riga.find_first_of(" \t", inizio);
    std::string parola = riga.substr(inizio, fineParola - inizio);
    std::string resto = fineParola == std::string::npos ? "" : riga.substr(fineParola + 1);
    std::string argomenti = resto;
    // Trimmed arguments for the words that take tokens.
    size_t a = argomenti.find_first_not_of(" \t");
    argomenti = a == std::string::npos ? "" : argomenti.substr(a);
    while (!argomenti.empty() && (argomenti.back() == ' ' || argomenti.back() == '\t'))
      argomenti.pop_back();
    std::vector<std::string> token;
    {
      std::istringstream ts(argomenti);
      std::string t;
      while (ts >> t) token.push_back(t);
    }
    Evento e{};
    e.riga = numero;
    if (parola == "key") {
      if (token.empty()) return Errore("key needs at least one key");
      for (const auto& t : token) {
        Evento k{};
        k.tipo = Evento::Tipo::Tasto;
        k.riga = numero;
        if (!AnalizzaTasto(t, &k.tasto))
          return Errore("unknown key '" + t + "' (a printable character, ENT, ESC, BS, LEFT, RIGHT, F1..F8 or #N)");
        out.push_back(k);
      }
      continue;
    } else if (parola == "type") {
      if (resto.empty()) return Errore("type needs a text");
      for (size_t i = 0; i < resto.size();) {
        uint8_t b;
        if (!InCp437(resto, i, &b)) return Errore("a character that code page 437 does not have");
        Evento k{};
        k.tipo = Evento::Tipo::Tasto;
        k.riga = numero;
        k.tasto = b;
        out.push_back(k);
      }
      continue;
    } else if (parola == "scan" || parola == "serial") {
      bool seriale = parola == "serial";
      if (resto.empty()) return Errore(parola + " needs a text");
      e.tipo = seriale ? Evento::Tipo::Seriale : Evento::Tipo::Scansione;
      std::string m;
      if (!Decodifica(resto, seriale, &e.dati, &m)) return Errore(m);
    } else if (parola == "scanner") {
      e.tipo = Evento::Tipo::Scanner;
      if (token.size() != 3 || !Esadecimale2(token[0], &e.bl) || !Esadecimale2(token[1], &e.ah) ||
          !Esadecimale2(token[2], &e.bh))
        return Errore("scanner needs three hexadecimal bytes: BL AH BH (e.g. scanner 13 00 00)");
    } else if (parola == "wait" || parola == "pace") {
      e.tipo = parola == "wait" ? Evento::Tipo::Attesa : Evento::Tipo::Passo;
      if (token.size() != 1 || !AnalizzaDurata(token[0], &e.durata))
        return Errore(parola + " needs one duration such as 500ms, 3s or 4m");
    } else if (parola == "clock") {
      e.tipo = Evento::Tipo::Orologio;
      if (!Data(argomenti, &e.data)) return Errore("clock needs a date and time: YYYY-MM-DD HH:MM:SS");
    } else if (parola == "screen") {
      e.tipo = Evento::Tipo::Schermo;
      if (!token.empty()) return Errore("screen takes no arguments");
    } else {
      return Errore("unknown word '" + parola + "' (key, type, scan, scanner, serial, wait, pace, clock, screen)");
    }
    out.push_back(e);
  }
  *eventi = std::move(out);
  return true;
}

}  // namespace host
