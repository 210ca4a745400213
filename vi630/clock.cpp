// The terminal's clock: virtual microseconds since start, and the date and
// time of day they stand for.
#include <algorithm>
#include <chrono>

#include "vi630/terminal.h"

namespace vi630 {

namespace {
int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Clock::Start(bool inRealTime) {
  realTime = inRealTime;
  wallStart_ = SteadyMicros();
  now = 0;
}

uint64_t Clock::Wall() const { return static_cast<uint64_t>(SteadyMicros() - wallStart_); }

void Clock::Hold(uint64_t us) { wallStart_ += static_cast<int64_t>(us); }

uint64_t Clock::Phase() const { return static_cast<uint64_t>(baseMicroRemainder_); }

void Clock::SetDate(const std::tm& when, uint64_t at) {
  std::tm copy = when;
  int64_t seconds = timegm(&copy);
  baseSeconds_ = seconds - static_cast<int64_t>(at / 1'000'000);
  // Keep the seconds ticking at whole seconds after `at`.
  baseMicroRemainder_ = static_cast<int64_t>(at % 1'000'000);
  shownFrom_ = 1;
  shownTo_ = 0;
}

const std::tm& Clock::DateTime() const {
  // A loop that reads the clock reads it thousands of times a second.
  if (const std::tm* shown = Shown()) return *shown;
  int64_t micro = static_cast<int64_t>(now) - baseMicroRemainder_;
  int64_t elapsed = micro >= 0 ? micro / 1'000'000 : -((-micro + 999'999) / 1'000'000);
  std::time_t t = static_cast<std::time_t>(baseSeconds_ + elapsed);
  std::tm out{};
  gmtime_r(&t, &out);
  // The second shown holds from its tick to the next one.
  const int64_t tick = elapsed * 1'000'000 + baseMicroRemainder_;
  shown_ = out;
  shownFrom_ = static_cast<uint64_t>(std::max<int64_t>(tick, 0));
  shownTo_ = static_cast<uint64_t>(std::max<int64_t>(tick + 1'000'000, 0));
  return shown_;
}

}  // namespace vi630
