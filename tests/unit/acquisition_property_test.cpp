// Random sessions of scans and typed quantities over a few codes, run
// through the whole program, against a small model of what LETTURE.TXT must
// hold: one record per code, in order of last update, with the right totals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "helpers.h"
#include "input/input.h"

namespace {

// The stored text of a total: "%f", then trailing zeros and a last point
// removed.
std::string Testo(double v) {
  char b[128];
  std::snprintf(b, sizeof b, "%f", v);
  std::string s = b;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

struct Modello {
  std::vector<std::pair<std::string, std::string>> record;  // code, quantity text
  bool armata = false;  // quantity entry armed
  std::string ultima;   // last stored reading

  std::vector<std::pair<std::string, std::string>>::iterator Trova(const std::string& c) {
    return std::find_if(record.begin(), record.end(), [&](auto& r) { return r.first == c; });
  }
  void Lettura(const std::string& codice) {
    auto it = Trova(codice);
    if (it == record.end()) {
      record.emplace_back(codice, "1");
    } else {
      std::string q = Testo(FloatDaStringa("1") + FloatDaStringa(it->second.c_str()));
      record.erase(it);
      record.emplace_back(codice, q);
    }
    armata = true;
    ultima = codice;
  }
  // The field's final text; applies only while armed.
  void Quantita(const std::string& digitata) {
    if (!armata) return;
    auto it = Trova(ultima);
    std::string q =
        Testo(FloatDaStringa(digitata.c_str()) + FloatDaStringa(it->second.c_str()) - 1);
    record.erase(it);
    record.emplace_back(ultima, q);
    armata = false;
  }
  std::string File() const {
    std::string s;
    for (auto& [c, q] : record) s += "[" + c + "]" + q + "\r\n";
    return s;
  }
};

// One random session: the script and the file the model expects.
std::pair<std::string, std::string> Sessione(unsigned seme, int eventi) {
  std::mt19937 g(seme);
  auto tra = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
  const char* codici[] = {"8001", "8002", "8003", "ABC-1", "X", "4006381333931"};
  const char* fine[] = {"ENT", "ESC", "F3"};
  Modello m;
  std::string s = "pace 1ms\nkey 1\n";
  for (int i = 0; i < eventi; ++i) {
    int k = tra(0, 99);
    if (k < 55) {
      std::string c = codici[tra(0, 5)];
      s += "scan " + c + "\n";
      m.Lettura(c);
    } else if (k < 85 && !m.armata) {
      // Not armed: a digit does nothing.
      s += std::string("key ") + static_cast<char>('0' + tra(0, 9)) + "\n";
    } else if (k < 85) {
      // A digit starts the field; then digits, a point, sometimes a
      // backspace that clears the whole field.
      std::string digitata, tasti;
      int n = tra(1, 6);
      for (int j = 0; j < n; ++j) {
        if (j > 0 && tra(0, 12) == 0) {
          tasti += " BS";
          digitata.clear();
          continue;
        }
        char t = j > 0 && tra(0, 5) == 0 ? '.' : static_cast<char>('0' + tra(0, 9));
        if (t == '.' && digitata.find('.') != std::string::npos) continue;
        tasti += std::string(" ") + t;
        digitata += t;
      }
      s += "key" + tasti + " " + fine[tra(0, 2)] + "\n";
      m.Quantita(digitata);
    } else if (k < 95) {
      // ENT closes quantity entry, or moves on to the next record.
      s += "key ENT\n";
      m.armata = false;
    } else {
      s += tra(0, 1) ? "key LEFT\n" : "key RIGHT\n";
      m.armata = false;
    }
  }
  s += "key ESC\nkey #27\n";
  return {s, m.File()};
}

TEST(AcquisizioneProprieta, RandomSessionsMatchTheModel) {
  for (unsigned seme : {1u, 2u, 3u}) {
    auto [script, atteso] = Sessione(seme, 2500);
    test::Cartella dir;
    auto r = test::Corri(dir, script);
    ASSERT_EQ(r.status, 0) << "seed " << seme << ": " << r.error << r.note;
    EXPECT_EQ(dir.Leggi("LETTURE.TXT"), atteso) << "seed " << seme;
  }
}

}  // namespace
