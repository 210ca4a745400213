// The one duration parser of the PC side (common/duration.h), through both
// of its front doors: the script's (a unit always, "0" alone) and
// velmo-receive's (a bare number is seconds, zero is no duration).
#include <gtest/gtest.h>

#include "host/script.h"
#include "receiver/output.h"

namespace {

TEST(Duration, OneGrammarForTheScriptAndTheReceiver) {
  struct Case {
    const char* text;
    int64_t scriptUs;        // -1: refused
    double receiverSeconds;  // 0: refused
  } cases[] = {
      {"250us", 250, 0.00025}, {"500ms", 500'000, 0.5},    {"3s", 3'000'000, 3},
      {".5s", 500'000, 0.5},    {"4m", 240'000'000, 240},  {"4min", 240'000'000, 240},
      {"2h", 7'200'000'000, 7200}, {"0", 0, 0},              {"0s", 0, 0},
      {"1.5", -1, 1.5},         {"1.s", -1, 0},            {"1..2s", -1, 0},
      {"-1s", -1, 0},           {"1e3s", -1, 0},           {"5d", -1, 0},
      {"", -1, 0},              {"nan", -1, 0},            {"9999999999999999s", -1, 0},
  };
  for (const Case& c : cases) {
    uint64_t us = 12345;
    EXPECT_EQ(host::ParseDuration(c.text, &us), c.scriptUs >= 0) << c.text;
    if (c.scriptUs >= 0) {
      EXPECT_EQ(us, static_cast<uint64_t>(c.scriptUs)) << c.text;
    }
    double s = -1;
    EXPECT_EQ(receiver::ParseDuration(c.text, &s), c.receiverSeconds > 0) << c.text;
    if (c.receiverSeconds > 0) {
      EXPECT_DOUBLE_EQ(s, c.receiverSeconds) << c.text;
    }
  }
}

}  // namespace
