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

#include "tests/unit/session_support.h"
#include "input/input.h"

namespace {

// The stored text of a total: "%f", then trailing zeros and a last point
// removed.
std::string Text(double v) {
  char b[128];
  std::snprintf(b, sizeof b, "%f", v);
  std::string s = b;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

struct Model {
  std::vector<std::pair<std::string, std::string>> record;  // code, quantity text
  bool armed = false;  // quantity entry armed
  std::string last;   // last stored reading

  std::vector<std::pair<std::string, std::string>>::iterator Find(const std::string& c) {
    return std::find_if(record.begin(), record.end(), [&](auto& r) { return r.first == c; });
  }
  void Reading(const std::string& code) {
    auto it = Find(code);
    if (it == record.end()) {
      record.emplace_back(code, "1");
    } else {
      std::string q = Text(FloatDaStringa("1") + FloatDaStringa(it->second.c_str()));
      record.erase(it);
      record.emplace_back(code, q);
    }
    armed = true;
    last = code;
  }
  // The field's final text; applies only while armed.
  void Quantity(const std::string& typed) {
    if (!armed) return;
    auto it = Find(last);
    std::string q =
        Text(FloatDaStringa(typed.c_str()) + FloatDaStringa(it->second.c_str()) - 1);
    record.erase(it);
    record.emplace_back(last, q);
    armed = false;
  }
  std::string File() const {
    std::string s;
    for (auto& [c, q] : record) s += "[" + c + "]" + q + "\r\n";
    return s;
  }
};

// One random session: the script and the file the model expects.
std::pair<std::string, std::string> Session(unsigned seed, int events) {
  std::mt19937 g(seed);
  auto between = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(g); };
  const char* codes[] = {"8001", "8002", "8003", "ABC-1", "X", "4006381333931"};
  const char* end[] = {"ENT", "ESC", "F3"};
  Model m;
  std::string s = "pace 1ms\nkey 1\n";
  for (int i = 0; i < events; ++i) {
    int k = between(0, 99);
    if (k < 55) {
      std::string c = codes[between(0, 5)];
      s += "scan " + c + "\n";
      m.Reading(c);
    } else if (k < 85 && !m.armed) {
      // Not armed: a digit does nothing.
      s += std::string("key ") + static_cast<char>('0' + between(0, 9)) + "\n";
    } else if (k < 85) {
      // A digit starts the field; then digits, a point, sometimes a
      // backspace that clears the whole field.
      std::string typed, keys;
      int n = between(1, 6);
      for (int j = 0; j < n; ++j) {
        if (j > 0 && between(0, 12) == 0) {
          keys += " BS";
          typed.clear();
          continue;
        }
        char t = j > 0 && between(0, 5) == 0 ? '.' : static_cast<char>('0' + between(0, 9));
        if (t == '.' && typed.find('.') != std::string::npos) continue;
        keys += std::string(" ") + t;
        typed += t;
      }
      s += "key" + keys + " " + end[between(0, 2)] + "\n";
      m.Quantity(typed);
    } else if (k < 95) {
      // ENT closes quantity entry, or moves on to the next record.
      s += "key ENT\n";
      m.armed = false;
    } else {
      s += between(0, 1) ? "key LEFT\n" : "key RIGHT\n";
      m.armed = false;
    }
  }
  s += "key ESC\nkey #27\n";
  return {s, m.File()};
}

TEST(AcquisitionProperties, RandomSessionsMatchTheModel) {
  for (unsigned seed : {1u, 2u, 3u}) {
    auto [script, expected] = Session(seed, 2500);
    test::ScratchDir dir;
    auto r = test::RunOnTerminal(dir, script);
    ASSERT_EQ(r.status, 0) << "seed " << seed << ": " << r.error << r.note;
    EXPECT_EQ(dir.Read("LETTURE.TXT"), expected) << "seed " << seed;
  }
}

}  // namespace
