// An exact quantity held in little room, for the web view's tens of
// thousands of rows: a count of millionths (what every quantity the
// terminal stores and their sums are), and the whole Decimal on the side in
// the rare case one does not fit.
#pragma once
#include <cstdint>
#include <memory>

#include "receiver/decimal.h"

namespace receiver {

class Amount {
 public:
  Amount() = default;
  explicit Amount(const Decimal& d) { Add(d); }
  Amount(const Amount& other)
      : micro_(other.micro_), big_(other.big_ ? std::make_unique<Decimal>(*other.big_) : nullptr) {}
  Amount& operator=(const Amount& other) {
    if (this != &other) *this = Amount(other);
    return *this;
  }
  Amount(Amount&&) noexcept = default;
  Amount& operator=(Amount&&) noexcept = default;

  Decimal Value() const { return big_ ? *big_ : Decimal::FromMicro(micro_); }
  void Add(const Decimal& d) {
    int64_t sum;
    std::optional<int64_t> m = big_ ? std::nullopt : d.Micro();
    if (m && !__builtin_add_overflow(micro_, *m, &sum)) {
      micro_ = sum;
      return;
    }
    big_ = std::make_unique<Decimal>(Value() + d);
    micro_ = 0;
  }

 private:
  int64_t micro_ = 0;
  std::unique_ptr<Decimal> big_;
};

}  // namespace receiver
