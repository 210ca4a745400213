// Exact decimal numbers for quantities. The terminal stores a quantity as
// decimal text ("3", "2.5", "0.125"); sums are made on the digits, never in
// binary floating point, so 0.1 + 0.2 is 0.3 and a total of many readings
// is exactly the sum of what the terminals stored.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace receiver {

class Decimal {
 public:
  Decimal() = default;  // 0

  // "12", "12.5", ".5", "5." with an optional leading "+" or "-"; nothing
  // else (no blanks, no exponent, no thousands separator).
  static std::optional<Decimal> Parse(std::string_view text);
  // A count of millionths (the database's quantity_micro).
  static Decimal FromMicro(int64_t micro);
  // The value in millionths, when it has at most six decimals and fits.
  std::optional<int64_t> Micro() const;

  Decimal& operator+=(const Decimal& other);
  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  // The exact product (a difference times a unit cost): its decimals are
  // those of both factors, trailing zeros dropped.
  Decimal operator*(const Decimal& other) const;
  Decimal Abs() const { return Sign() < 0 ? Decimal() - *this : *this; }
  bool operator==(const Decimal& other) const = default;
  // -1, 0 or 1.
  int Sign() const {
    if (small_) return micro_ > 0 ? 1 : micro_ < 0 ? -1 : 0;
    return digits_.empty() ? 0 : negative_ ? -1 : 1;
  }
  int Compare(const Decimal& other) const { return (*this - other).Sign(); }

  // The shortest text of the value, as the terminal writes a quantity: no
  // trailing zeros after the point, no point left last ("3", "2.5", "-0.75").
  std::string Text() const;

 private:
  // A value that is a whole number of millionths within 64 bits (every
  // quantity the terminal stores, and their sums) is held as that number:
  // `small_`, `micro_`. Any other value is held by its digits: the
  // magnitude's digits, least significant first, no zeros at either end
  // once normalized, the value being digits / 10^scale. Each value has one
  // form only, so that comparing the forms compares the values.
  bool small_ = true;
  int64_t micro_ = 0;
  std::string digits_;
  uint32_t scale_ = 0;
  bool negative_ = false;

  void Normalize();  // digits form: trims, then takes the small form when it can
  void ToDigits();   // small form to digits form
  static int CompareMagnitude(const Decimal& a, const Decimal& b);
  void AlignTo(uint32_t scale);
  std::optional<int64_t> DigitsMicro() const;
};

}  // namespace receiver
