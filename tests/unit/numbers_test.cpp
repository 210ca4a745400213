// Number text: the place-value arithmetic, odd texts included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input/input.h"

namespace {

TEST(Numbers, FloatFromText) {
  struct Case { const char* text; double value; };
  const Case cases[] = {
      {"2.5", 2.5}, {"2,5", 2.5}, {"-1.5", -1.5}, {"+7", 7}, {"5.", 5}, {".5", 0.5},
      {"", 0}, {"3", 3}, {"12.25", 12.25}, {"0.001", 0.001}, {"1.2.3", 112}, {" 5", -155},
      {"1,5.5", 115}, {"007", 7}, {"1e3", 633},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(FloatDaStringa(c.text), c.value) << c.text;
  EXPECT_TRUE(std::signbit(FloatDaStringa("-")));
  EXPECT_EQ(FloatDaStringa("-"), 0.0);
  // A byte above 127 counts as a negative digit.
  EXPECT_DOUBLE_EQ(FloatDaStringa("\xB0"), -128);
}

// The exact bits of fractions, worked out outside the program with exact
// rational arithmetic (Python's fractions): each digit term rounded to the
// 64-bit significand of the extended format, each sum to the 53 bits of a
// double, as the number text's arithmetic prescribes. Beside each, the
// correctly rounded value the C library gives (strtod): the sum of digit
// terms may end one bit away from it, either way.
TEST(Numbers, FractionBitsAsTheSumOfExtendedDigitTerms) {
  struct Case {
    const char* text;
    double sum;     // the digit terms' sum
    double strtod;  // the correctly rounded value
  };
  const Case cases[] = {
      {"0.48", 0x1.eb851eb851eb9p-2, 0x1.eb851eb851eb8p-2},
      {"0.1234567", 0x1.f9adbb8f8da73p-4, 0x1.f9adbb8f8da72p-4},
      // Here terms formed in double precision would give strtod's value.
      {"0.7760", 0x1.8d4fdf3b645a1p-1, 0x1.8d4fdf3b645a2p-1},
      {"0,7760", 0x1.8d4fdf3b645a1p-1, 0x1.8d4fdf3b645a2p-1},
      {"-0.7760", -0x1.8d4fdf3b645a1p-1, -0x1.8d4fdf3b645a2p-1},
      {"0.0294", 0x1.e1b089a027526p-6, 0x1.e1b089a027525p-6},
      {"123456789.987654321", 0x1.d6f3457f35ba8p+26, 0x1.d6f3457f35ba8p+26},
      {"0.30000000000000004", 0x1.3333333333334p-2, 0x1.3333333333334p-2},
      // 2^53 + 1: the integer part's sum ends at 2^53, as a double must.
      {"9007199254740993", 0x1p+53, 0x1p+53},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatDaStringa(c.text), c.sum) << c.text;
    std::string dotted = c.text;
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    EXPECT_EQ(std::strtod(dotted.c_str(), nullptr), c.strtod) << c.text;
  }
}

// Plain decimal texts, integer part and fraction of every length: never
// more than 4 units in the last place from the correctly rounded value
// (the sum of rounded terms drifts by at most 3 on these lengths).
TEST(Numbers, AnyPlainDecimalIsWithinFourUlpsOfTheCorrectlyRounded) {
  uint32_t seed = 12345;
  auto Next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000000u; };
  for (int n = 0; n < 5000; ++n) {
    std::string text = n % 3 == 0 ? "" : std::to_string(Next() % 100000);
    text += n % 2 ? "." : ",";
    for (int k = 0, digits = 1 + n % 12; k < digits; ++k) text += static_cast<char>('0' + Next() % 10);
    std::string dotted = text;
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    const double exact = std::strtod(dotted.c_str(), nullptr);
    const double got = FloatDaStringa(text.c_str());
    const double ulp = std::nextafter(exact, INFINITY) - exact;
    EXPECT_LE(std::fabs(got - exact), 4 * ulp) << text;
  }
}

TEST(Numbers, IntegerFromText) {
  struct Case { const char* text; int value; };
  const Case cases[] = {
      {"7", 7}, {"007", 7}, {"32767", 32767}, {"32768", -32768}, {"40000", -25536},
      {"99999", -31073}, {"123456", 0}, {"", 0}, {"-5", -25}, {"12a", 169}, {"00000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(InteroDaStringa(c.text), c.value) << c.text;
}

}  // namespace
