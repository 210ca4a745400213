// Number text: the place-value arithmetic, odd texts included.
#include <gtest/gtest.h>

#include <cmath>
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

TEST(Numbers, FractionIsASumOfDigitTerms) {
  // The fractional part adds digit / 10^k one term at a time.
  double expected = 0;
  const char* digits = "1234567";
  for (int k = 0; digits[k]; ++k)
    expected = static_cast<double>(expected + static_cast<long double>(digits[k] - '0') / std::pow(10.0, k + 1.0));
  EXPECT_EQ(FloatDaStringa("0.1234567"), expected);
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
