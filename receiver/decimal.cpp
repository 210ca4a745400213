/*
 * Does exact decimal arithmetic on two forms of one value, a 64-bit count of millionths and a
 * digit string with a scale. Addition and multiplication try the integer form first and fall back
 * to ToDigits and digit-by-digit work when the result does not fit it. Whatever was computed on
 * digits ends in Normalize, which trims it and goes back to the integer form where possible. That
 * step must not be skipped: equality compares the fields, so a value left untrimmed would differ
 * from its equal.
 */
#include "receiver/decimal.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace receiver {

// Works on the digits form and lets Normalize choose the final one. "2.50" gives the digits 0, 5,
// 2 with scale 2; trimming leaves 5, 2 with scale 1, which becomes 2500000 millionths.
std::optional<Decimal> Decimal::Parse(std::string_view text) {
  Decimal d;
  d.small_ = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative_ = text[i++] == '-';
  size_t intStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  size_t intEnd = i, fracStart = i, fracEnd = i;
  if (i < text.size() && text[i] == '.') {
    fracStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    fracEnd = i;
  }
  // The whole text must be consumed and hold at least one digit, so "", "-" and "." are refused
  // while "5." and ".5" pass.
  if (i != text.size() || (intEnd == intStart && fracEnd == fracStart)) return std::nullopt;
  d.digits_.reserve(intEnd - intStart + fracEnd - fracStart);
  for (size_t k = fracEnd; k > fracStart; --k) d.digits_.push_back(static_cast<char>(text[k - 1] - '0'));
  for (size_t k = intEnd; k > intStart; --k) d.digits_.push_back(static_cast<char>(text[k - 1] - '0'));
  d.scale_ = static_cast<uint32_t>(fracEnd - fracStart);
  d.Normalize();
  return d;
}

Decimal Decimal::FromMicro(int64_t micro) {
  Decimal d;
  d.micro_ = micro;
  return d;
}

// The result is not trimmed: 2.5 becomes the seven digits of 2500000 with scale 6, and zero
// becomes no digits at all. Callers normalize after their arithmetic.
void Decimal::ToDigits() {
  if (!small_) return;
  small_ = false;
  negative_ = micro_ < 0;
  // The magnitude as unsigned, so that INT64_MIN works too.
  uint64_t m = negative_ ? ~static_cast<uint64_t>(micro_) + 1 : static_cast<uint64_t>(micro_);
  digits_.clear();
  while (m > 0) {
    digits_.push_back(static_cast<char>(m % 10));
    m /= 10;
  }
  scale_ = 6;
  micro_ = 0;
}

std::optional<int64_t> Decimal::Micro() const {
  if (small_) return micro_;
  return DigitsMicro();
}

std::optional<int64_t> Decimal::DigitsMicro() const {
  if (scale_ > 6) return std::nullopt;
  // Up to 19 digits always fit after the shift; check the magnitude.
  size_t shift = 6 - scale_;
  // Nineteen digits stay below 2^64, so the loops below cannot wrap. High zeros would count
  // against this limit, which is why Normalize strips them before calling.
  if (digits_.size() + shift > 19) return std::nullopt;
  uint64_t m = 0;
  for (size_t k = digits_.size(); k > 0; --k) m = m * 10 + static_cast<uint64_t>(digits_[k - 1]);
  for (size_t k = 0; k < shift; ++k) m *= 10;
  // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be reached by negating a
  // positive int64_t.
  if (negative_ && m == static_cast<uint64_t>(INT64_MAX) + 1) return INT64_MIN;
  if (m > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t v = static_cast<int64_t>(m);
  return negative_ ? -v : v;
}

void Decimal::Normalize() {
  // Zeros after the point at the low end, zeros before the number at the high end.
  size_t low = 0;
  while (low < digits_.size() && low < scale_ && digits_[low] == 0) ++low;
  digits_.erase(0, low);
  scale_ -= static_cast<uint32_t>(low);
  while (!digits_.empty() && digits_.back() == 0) digits_.pop_back();
  if (digits_.empty()) {
    // The scale can outlast the digits: 0.00000001 minus itself leaves one zero digit at scale 8,
    // and trimming it leaves scale 7, which DigitsMicro would refuse. Zero must end up in the
    // integer form, without a sign.
    scale_ = 0;
    negative_ = false;
  }
  if (auto m = DigitsMicro()) {
    small_ = true;
    micro_ = *m;
    digits_.clear();
    scale_ = 0;
    negative_ = false;
  }
}

// Pads zeros at the low end, so the value stays the same: 2.5 at scale 3 is held as 0, 0, 5, 2.
void Decimal::AlignTo(uint32_t scale) {
  if (scale > scale_) {
    digits_.insert(0, scale - scale_, 0);
    scale_ = scale;
  }
}

// Length decides first, so neither side may carry high zeros.
int Decimal::CompareMagnitude(const Decimal& a, const Decimal& b) {
  // Both aligned to the same scale by the caller.
  if (a.digits_.size() != b.digits_.size()) return a.digits_.size() < b.digits_.size() ? -1 : 1;
  for (size_t k = a.digits_.size(); k > 0; --k)
    if (a.digits_[k - 1] != b.digits_[k - 1]) return a.digits_[k - 1] < b.digits_[k - 1] ? -1 : 1;
  return 0;
}

Decimal& Decimal::operator+=(const Decimal& other) {
  if (small_ && other.small_) {
    int64_t sum;
    // On overflow micro_ is still untouched, and the sum is made again on digits.
    if (!__builtin_add_overflow(micro_, other.micro_, &sum)) {
      micro_ = sum;
      return *this;
    }
  }
  if (other.Sign() == 0) return *this;
  // A copy, because b is converted and aligned below, and because other may be this same object.
  Decimal b = other;
  ToDigits();
  b.ToDigits();
  uint32_t scale = std::max(scale_, b.scale_);
  AlignTo(scale);
  b.AlignTo(scale);
  // Trim high zeros left by the alignment of a zero.
  while (!digits_.empty() && digits_.back() == 0) digits_.pop_back();
  while (!b.digits_.empty() && b.digits_.back() == 0) b.digits_.pop_back();
  if (negative_ == b.negative_ || digits_.empty()) {
    if (digits_.empty()) negative_ = b.negative_;
    if (digits_.size() < b.digits_.size()) digits_.resize(b.digits_.size(), 0);
    int carry = 0;
    for (size_t k = 0; k < digits_.size(); ++k) {
      int s = digits_[k] + (k < b.digits_.size() ? b.digits_[k] : 0) + carry;
      digits_[k] = static_cast<char>(s % 10);
      carry = s / 10;
    }
    if (carry) digits_.push_back(static_cast<char>(carry));
  } else {
    // Opposite signs: the larger magnitude, with its sign, minus the smaller.
    if (CompareMagnitude(*this, b) < 0) std::swap(*this, b);
    int borrow = 0;
    // The larger magnitude is on the left here, so no borrow is left after the last digit. Equal
    // magnitudes give only zeros, which Normalize turns into plain zero.
    for (size_t k = 0; k < digits_.size(); ++k) {
      int s = digits_[k] - (k < b.digits_.size() ? b.digits_[k] : 0) - borrow;
      borrow = s < 0;
      digits_[k] = static_cast<char>(s + (borrow ? 10 : 0));
    }
  }
  Normalize();
  return *this;
}

Decimal Decimal::operator+(const Decimal& other) const {
  Decimal d = *this;
  d += other;
  return d;
}

Decimal Decimal::operator-(const Decimal& other) const {
  Decimal neg = other;
  // INT64_MIN has no positive counterpart in 64 bits, so it changes sign in the digits form.
  if (neg.small_ && neg.micro_ != INT64_MIN) {
    neg.micro_ = -neg.micro_;
  } else {
    neg.ToDigits();
    if (!neg.digits_.empty()) neg.negative_ = !neg.negative_;
  }
  return *this + neg;
}

Decimal Decimal::operator*(const Decimal& other) const {
  if (Sign() == 0 || other.Sign() == 0) return Decimal();
  if (small_ && other.small_) {
    // Millionths times millionths: a whole number of millionths when the
    // product of the two has six trailing zeros to spare.
    __int128 p = static_cast<__int128>(micro_) * other.micro_;
    if (p % 1000000 == 0) {
      // The product counts units of 10^-12, and dividing by a million brings it back to
      // millionths: 2.5 * 0.4 is 2500000 * 400000 = 10^12, giving 1000000, or 1. For 0.001 *
      // 0.0001 the product 100000 does not divide evenly, so the digits form takes over.
      p /= 1000000;
      if (p >= INT64_MIN && p <= INT64_MAX) return FromMicro(static_cast<int64_t>(p));
    }
  }
  Decimal a = *this, b = other;
  a.ToDigits();
  b.ToDigits();
  // Column sums are collected first and carried afterwards; one column can far exceed 9, hence int
  // and not char.
  std::vector<int> sum(a.digits_.size() + b.digits_.size(), 0);
  for (size_t i = 0; i < a.digits_.size(); ++i)
    for (size_t j = 0; j < b.digits_.size(); ++j) sum[i + j] += a.digits_[i] * b.digits_[j];
  Decimal r;
  r.small_ = false;
  r.negative_ = a.negative_ != b.negative_;
  r.scale_ = a.scale_ + b.scale_;
  int carry = 0;
  for (int& d : sum) {
    d += carry;
    carry = d / 10;
    r.digits_.push_back(static_cast<char>(d % 10));
  }
  while (carry > 0) {
    r.digits_.push_back(static_cast<char>(carry % 10));
    carry /= 10;
  }
  r.Normalize();
  return r;
}

std::string Decimal::Text() const {
  if (small_) {
    if (micro_ == 0) return "0";
    // The same text as the digits form, without making it.
    char t[32];
    uint64_t m = micro_ < 0 ? ~static_cast<uint64_t>(micro_) + 1 : static_cast<uint64_t>(micro_);
    int n = std::snprintf(t, sizeof t, "%s%llu.%06llu", micro_ < 0 ? "-" : "",
                          static_cast<unsigned long long>(m / 1000000),
                          static_cast<unsigned long long>(m % 1000000));
    while (t[n - 1] == '0') --n;
    // The loop above stops at the point at the latest, so zeros of the whole part survive:
    // "100.000000" becomes "100." and then "100".
    if (t[n - 1] == '.') --n;
    return std::string(t, static_cast<size_t>(n));
  }
  if (digits_.empty()) return "0";
  std::string s;
  if (negative_) s += '-';
  size_t n = digits_.size();
  // No whole part: the digits 2, 1 with scale 8 need six zeros after the point, giving
  // "0.00000012".
  if (n <= scale_) {
    s += "0.";
    s.append(scale_ - n, '0');
    for (size_t k = n; k > 0; --k) s += static_cast<char>('0' + digits_[k - 1]);
    return s;
  }
  for (size_t k = n; k > scale_; --k) s += static_cast<char>('0' + digits_[k - 1]);
  if (scale_ > 0) {
    s += '.';
    for (size_t k = scale_; k > 0; --k) s += static_cast<char>('0' + digits_[k - 1]);
  }
  return s;
}

}  // namespace receiver
