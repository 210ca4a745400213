/*
 * Sorts timed key presses into plain keys and whole scans. Key() collects printable keys in held_
 * and stamps last_; Enter turns a long enough burst into one scan, and any other key releases them
 * unchanged. Without a further key, Due() releases them from the time Deadline() gives.
 */
#include "host/wedge.h"

#include <curses.h>

#include "platform/cp437.h"

namespace host {

namespace {

// The upper bound keeps to what AggiungiCarattereUtf8 can encode, three bytes at most.
bool IsPrintable(unsigned key, bool isFunctionKey) {
  return !isFunctionKey && key >= 0x20 && key != 0x7f && !(key >= 0x80 && key < 0xa0) && key < 0x10000;
}

bool IsEnter(unsigned key, bool isFunctionKey) {
  return isFunctionKey ? key == static_cast<unsigned>(KEY_ENTER) : key == '\r' || key == '\n';
}

}  // namespace

std::vector<WedgeEvent> WedgeDetector::Release() {
  std::vector<WedgeEvent> out;
  for (unsigned k : held_) out.push_back({false, k, false, {}});
  held_.clear();
  return out;
}

std::vector<WedgeEvent> WedgeDetector::Due(uint64_t now) {
  if (held_.empty() || now <= last_ + gap_) return {};
  return Release();
}

std::optional<uint64_t> WedgeDetector::Deadline() const {
  if (held_.empty()) return std::nullopt;
  // One past the gap, as Due() still holds at exactly last_ + gap_: last_ 1000, gap 30000 gives
  // 31001.
  return last_ + gap_ + 1;
}

std::vector<WedgeEvent> WedgeDetector::Key(uint64_t now, unsigned key, bool isFunctionKey) {
  // A key that comes after the gap starts afresh: what was held is a
  // person's.
  std::vector<WedgeEvent> out = now > last_ + gap_ ? Release() : std::vector<WedgeEvent>{};
  if (IsPrintable(key, isFunctionKey)) {
    held_.push_back(key);
    last_ = now;
    return out;
  }
  // A late Enter finds held_ already emptied above, so it stays a key.
  if (IsEnter(key, isFunctionKey) && held_.size() >= kWedgeMinLength) {
    WedgeEvent scan{true, 0, false, {}};
    for (unsigned k : held_) cp437::AggiungiCarattereUtf8(scan.code, static_cast<char32_t>(k));
    held_.clear();
    out.push_back(std::move(scan));
    return out;
  }
  // Held keys go out first to keep the typing order: "123" and Enter give four key events.
  for (WedgeEvent& e : Release()) out.push_back(std::move(e));
  out.push_back({false, key, isFunctionKey, {}});
  return out;
}

}  // namespace host
