/*
 * Keeps one slot per transfer and turns the active ones into text for the writer. Begin and Update
 * store a slot's figures and then call Draw, which rewrites one shared line on a terminal and
 * prints separate lines otherwise. The index from Add is what the later calls take. No clock is
 * read here, so the `now` values of all slots must come from the same one.
 */
#include "receiver/progress.h"

#include <cmath>
#include <cstdio>

namespace receiver {

Progress::Progress(Writer write, bool terminal, std::string prefix, double interval)
    : write_(std::move(write)), terminal_(terminal), prefix_(std::move(prefix)), interval_(interval) {}

int Progress::Add(const std::string& label) {
  slots_.push_back(Slot{label});
  return static_cast<int>(slots_.size()) - 1;
}

std::string Progress::Rate(double r) {
  char t[32];
  if (r < 1024) std::snprintf(t, sizeof t, "%.0f B/s", r);
  else if (r < 1024 * 1024) std::snprintf(t, sizeof t, "%.1f KiB/s", r / 1024);
  else std::snprintf(t, sizeof t, "%.1f MiB/s", r / (1024 * 1024));
  return t;
}

std::string Progress::TimeLeft(double s) {
  // Rounded up before the unit is chosen: 59.2 becomes 60 and prints as "1 min 00 s".
  long v = static_cast<long>(std::ceil(s));
  char t[32];
  if (v < 60) std::snprintf(t, sizeof t, "%ld s", v);
  else if (v < 3600) std::snprintf(t, sizeof t, "%ld min %02ld s", v / 60, v % 60);
  else std::snprintf(t, sizeof t, "%ld h %02ld min", v / 3600, v / 60 % 60);
  return t;
}

std::string Progress::Text(double elapsed, uint64_t bytes, uint64_t total, uint64_t records) {
  std::string s;
  if (total > 0) {
    s = "receiving " + std::to_string(bytes) + " of " + std::to_string(total) + " bytes (" +
        std::to_string(bytes * 100 / total) + "%)";
  } else {
    s = "received " + std::to_string(bytes) + " bytes, " + std::to_string(records) + " records";
  }
  // A rate only once there is something to measure it on.
  if (elapsed >= 1 && bytes > 0) {
    // The average since Begin: 2048 of 6144 bytes after 2 s give "1.0 KiB/s, 4 s left".
    double rate = static_cast<double>(bytes) / elapsed;
    s += ", " + Rate(rate);
    if (total > bytes) s += ", " + TimeLeft(static_cast<double>(total - bytes) / rate) + " left";
  }
  return s;
}

std::string Progress::Line(const Slot& s) const {
  std::string t = Text(s.now - s.start, s.bytes, s.total, s.records);
  return s.label.empty() ? t : s.label + ": " + t;
}

void Progress::Clear() {
  if (shown_) write_("\r\x1b[K");
  shown_ = false;
}

void Progress::Draw(double now, bool force) {
  if (terminal_) {
    if (!force && now - drawn_ < 0.1) return;
    std::string line;
    for (const Slot& s : slots_)
      if (s.active) line += (line.empty() ? "" : "  |  ") + Line(s);
    drawn_ = now;
    if (line.empty()) {
      Clear();
      return;
    }
    // The erase comes after the text, so that only the tail of a longer earlier line is wiped.
    write_("\r" + prefix_ + line + "\x1b[K");
    shown_ = true;
    return;
  }
  for (Slot& s : slots_) {
    // `now` comes from whichever slot changed, so one transfer's update can print another's line,
    // with that one's last figures.
    if (!s.active || now - s.printed < interval_) continue;
    s.printed = now;
    write_(prefix_ + Line(s) + "\n");
  }
}

void Progress::Begin(int slot, double now, uint64_t total) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.active = true;
  s.start = s.printed = s.now = now;
  s.total = total;
  s.bytes = s.records = 0;
  Draw(now, true);
}

void Progress::Update(int slot, double now, uint64_t bytes, uint64_t records) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  if (!s.active) return;
  s.now = now;
  s.bytes = bytes;
  s.records = records;
  Draw(now, false);
}

void Progress::End(int slot) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  if (!s.active) return;
  s.active = false;
  if (terminal_) Draw(s.now, true);
}

void Progress::Say(const std::string& line) {
  // Read before Clear resets it. Passing drawn_ back to Draw leaves the time of the last redraw
  // unchanged.
  bool redraw = shown_;
  Clear();
  write_(prefix_ + line + "\n");
  if (redraw) Draw(drawn_, true);
}

}  // namespace receiver
