// The keyboard-wedge detector: a burst of printable keys ended by Enter,
// none more than the gap after the one before, is one scan; a person's keys,
// a short burst, a burst with a pause or a function key in it stay keys, in
// the order typed.
#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wedge.h"

namespace {

using host::WedgeDetector;
using host::WedgeEvent;

// A key typed `after` microseconds after the one before.
struct Typed {
  uint64_t after;
  unsigned key;
  bool isFunctionKey = false;
};

std::string Shown(const std::vector<WedgeEvent>& events) {
  std::string s;
  for (const WedgeEvent& e : events) {
    if (e.scan) s += "[scan " + e.code + "]";
    else if (e.isFunctionKey) s += e.key == static_cast<unsigned>(KEY_F(1)) ? "<F1>" : "<fn>";
    else if (e.key == '\r') s += "<ENT>";
    else s += static_cast<char>(e.key);
  }
  return s;
}

// What comes of the keys, then of the wait after the last of them.
std::string Detect(const std::vector<Typed>& keys, uint64_t gap = host::kWedgeGapDefault) {
  WedgeDetector w(gap);
  uint64_t now = 1'000'000;
  std::string out;
  for (const Typed& k : keys) {
    now += k.after;
    out += Shown(w.Key(now, k.key, k.isFunctionKey));
  }
  if (w.Deadline()) out += "|" + Shown(w.Due(*w.Deadline()));
  return out;
}

std::vector<Typed> Burst(const std::string& text, uint64_t spacing, bool enter = true) {
  std::vector<Typed> keys;
  for (char c : text) keys.push_back({spacing, static_cast<unsigned char>(c)});
  if (enter) keys.push_back({spacing, '\r'});
  return keys;
}

TEST(Wedge, ABurstEndedByEnterIsOneScanAndOtherKeysStayKeys) {
  struct Case {
    const char* name;
    std::vector<Typed> keys;
    std::string out;
  } cases[] = {
      {"a scanner's burst", Burst("8001234567890", 4'000), "[scan 8001234567890]"},
      {"at the gap exactly", Burst("8001", 30'000), "[scan 8001]"},
      {"the same keys typed by a person", Burst("8001", 120'000), "8001<ENT>"},
      {"just over the gap", Burst("8001", 30'001), "8001<ENT>"},
      {"too short for a code", Burst("12", 3'000), "12<ENT>"},
      {"no Enter: keys once the gap has passed", Burst("8001", 3'000, false), "|8001"},
      {"a pause before the Enter", {{3'000, '8'}, {3'000, '0'}, {3'000, '0'}, {3'000, '1'}, {90'000, '\r'}},
       "8001<ENT>"},
      {"a function key in the burst",
       {{3'000, '8'}, {3'000, '0'}, {3'000, static_cast<unsigned>(KEY_F(1)), true}, {3'000, '0'},
        {3'000, '1'}, {3'000, '\r'}},
       "80<F1>01<ENT>"},
      {"KEY_ENTER ends a burst too",
       {{3'000, 'A'}, {3'000, 'B'}, {3'000, 'C'}, {3'000, 'D'}, {3'000, static_cast<unsigned>(KEY_ENTER), true}},
       "[scan ABCD]"},
      {"a burst after a person's key",
       {{0, '1'}, {200'000, 'A'}, {2'000, 'B'}, {2'000, 'C'}, {2'000, 'D'}, {2'000, '\r'}}, "1[scan ABCD]"},
      {"two bursts", {{0, 'A'}, {2'000, 'B'}, {2'000, 'C'}, {2'000, 'D'}, {2'000, '\r'},
                      {2'000, 'E'}, {2'000, 'F'}, {2'000, 'G'}, {2'000, 'H'}, {2'000, '\r'}},
       "[scan ABCD][scan EFGH]"},
      {"accented letters", {{0, 0xE8}, {2'000, 'a'}, {2'000, 'b'}, {2'000, 'c'}, {2'000, '\r'}},
       "[scan \xC3\xA8" "abc]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.keys), c.out) << c.name;
}

// A held key is released only once more than the gap has passed, and the
// detector says when that is, so that the window can wake for it.
TEST(Wedge, AHeldKeyFallsDueAfterTheGap) {
  WedgeDetector w(30'000);
  EXPECT_FALSE(w.Deadline());
  EXPECT_EQ(Shown(w.Key(100, '5', false)), "");
  ASSERT_TRUE(w.Deadline());
  EXPECT_EQ(*w.Deadline(), 100u + 30'000 + 1);
  EXPECT_EQ(Shown(w.Due(100 + 30'000)), "");
  EXPECT_EQ(Shown(w.Due(100 + 30'001)), "5");
  EXPECT_FALSE(w.Deadline());
  // A longer gap is a setting.
  EXPECT_EQ(Detect(Burst("8001", 60'000), 80'000), "[scan 8001]");
}

}  // namespace
