// A keyboard-wedge scanner in the interactive window: such a scanner types
// the code and Enter far faster than a person can. A burst of at least
// kWedgeMinLength printable keys, each within the gap of the one before and
// ended by Enter within the gap of the last, is taken as one scan; every
// other key stays a key. Printable keys are therefore held back until the
// gap after them has passed (30 ms by default: a person's keys come 100 ms
// or more apart, a scanner's a few milliseconds).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

inline constexpr uint64_t kWedgeGapDefault = 30'000;  // microseconds between a burst's keys
inline constexpr size_t kWedgeMinLength = 4;          // printable keys before the Enter

// What the front end is to do with the keys, in order: a key as it was
// read (`key`, `isFunctionKey` as wget_wch gives them), or a scan of `code`
// (UTF-8, as typed).
struct WedgeEvent {
  bool scan = false;
  unsigned key = 0;
  bool isFunctionKey = false;
  std::string code;
};

class WedgeDetector {
 public:
  explicit WedgeDetector(uint64_t gap = kWedgeGapDefault) : gap_(gap) {}

  // A key read at `now` (microseconds, any steady clock): the keys held
  // before it whose gap has passed, then what it completes.
  std::vector<WedgeEvent> Key(uint64_t now, unsigned key, bool isFunctionKey);
  // The held keys, as keys, once more than the gap has passed after the
  // last by `now`.
  std::vector<WedgeEvent> Due(uint64_t now);
  // When the held keys fall due; empty when none is held.
  std::optional<uint64_t> Deadline() const;

 private:
  std::vector<WedgeEvent> Release();
  uint64_t gap_;
  std::vector<unsigned> held_;  // printable keys of the burst so far
  uint64_t last_ = 0;           // when the last of them came
};

}  // namespace host
