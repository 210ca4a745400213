/*
 * Each transfer has a slot holding its latest figures and times, and drawing turns the active
 * slots into text for the writer. Begin, Update and End change a slot and then call Draw, which
 * either redraws a terminal line or writes an occasional plain one. No clock is read here: elapsed
 * times and redraw limits rest on the `now` values callers pass in, so these must come from one
 * steady clock. shown_ records whether a status line is on the screen, and so whether there is one
 * to erase.
 */
#include "receiver/progress.h"

#include <cmath>
#include <cstdio>

namespace receiver {

Progress::Progress(Writer write, bool terminal, std::string prefix, double interval,
                   std::function<size_t()> width)
    : write_(std::move(write)),
      terminal_(terminal),
      prefix_(std::move(prefix)),
      interval_(interval),
      width_(std::move(width)) {}

namespace {

// Characters of UTF-8 text, as columns.
size_t Columns(const std::string& s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
  // counts once.
  for (char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// `s` cut to `columns` characters.
std::string Cut(const std::string& s, size_t columns) {
  size_t n = 0, i = 0;
  // Stops only at the first byte of a character, so none is split: "aéb" cut to 2 keeps three
  // bytes, "aé".
  for (; i < s.size(); ++i)
    if ((s[i] & 0xC0) != 0x80 && n++ == columns) break;
  return s.substr(0, i);
}

}  // namespace

int Progress::Add(const std::string& label) {
  slots_.push_back(Slot{label});
  // Slots are only ever appended, so this index stays valid; the other methods use it without a
  // range check.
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
  // Rounded up, so a remainder under a second shows as 1 s, not 0. 125.2 becomes 126, "2 min 06
  // s"; 3725 gives "1 h 02 min", its seconds dropped.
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

std::string Progress::Brief(const Slot& s, int level) const {
  std::string t = s.label.empty() ? "" : s.label + " ";
  const double elapsed = s.now - s.start;
  if (s.total > 0) {
    if (level == 1) t += std::to_string(s.bytes) + "/" + std::to_string(s.total) + " ";
    t += std::to_string(s.bytes * 100 / s.total) + "%";
  } else {
    // With no total there is no percentage, so the byte count stays at every level and only the
    // record count and rate drop out.
    t += std::to_string(s.bytes) + " B";
    if (level == 1) t.append(" ").append(std::to_string(s.records)).append(" rec");
  }
  if (level < 3 && elapsed >= 1 && s.bytes > 0) t.append(" ").append(Rate(static_cast<double>(s.bytes) / elapsed));
  return t;
}

std::string Progress::StatusLine(size_t width) const {
  std::vector<const Slot*> active;
  for (const Slot& s : slots_)
    if (s.active) active.push_back(&s);
  std::string line;
  for (const Slot* s : active) line += (line.empty() ? "" : "  |  ") + Line(*s);
  if (line.empty()) return line;
  line = prefix_ + line;
  // The line must be shorter than the width, leaving the last column free so that the terminal
  // does not wrap. The shorter forms below also give up the prefix.
  if (width == 0 || Columns(line) < width) return line;
  const size_t room = width - 1;
  for (int level = 1; level <= 3; ++level) {
    std::string brief;
    for (const Slot* s : active) brief += (brief.empty() ? "" : " | ") + Brief(*s, level);
    if (Columns(brief) <= room) return brief;
  }
  // As many as fit, then how many more there are.
  std::string some;
  for (size_t i = 0; i < active.size(); ++i) {
    std::string next = (some.empty() ? "" : some + " | ") + Brief(*active[i], 3);
    std::string more = i + 1 < active.size() ? " +" + std::to_string(active.size() - i - 1) + " more" : "";
    // Each candidate is tested together with its "+N more" tail. With room for 19 columns and
    // three transfers like "A 50%", one plus " +2 more" takes 13 and fits, two plus " +1 more"
    // takes 21 and does not, so the first is returned with its tail.
    if (Columns(next + more) > room) {
      std::string rest = " +" + std::to_string(active.size() - i) + " more";
      return some.empty() ? Cut(next + more, room) : Cut(some + rest, room);
    }
    some = next;
  }
  return Cut(some, room);
}

void Progress::Clear() {
  if (shown_) write_("\r\x1b[K");
  shown_ = false;
}

void Progress::Draw(double now, bool force) {
  if (terminal_) {
    // force skips the limit for changes that must show at once. drawn_ starts far in the past, so
    // the first draw passes too.
    if (!force && now - drawn_ < 0.1) return;
    std::string line = StatusLine(width_ ? width_() : 0);
    drawn_ = now;
    if (line.empty()) {
      Clear();
      return;
    }
    // The new text overwrites the old, and the escape then erases what a longer old line left
    // behind.
    write_("\r" + line + "\x1b[K");
    shown_ = true;
    return;
  }
  // One plain line at most every interval, with every transfer that has
  // been going for an interval.
  if (now - plain_ < interval_) return;
  std::string line;
  for (const Slot& s : slots_)
    if (s.active && now - s.start >= interval_) line += (line.empty() ? "" : "  |  ") + Line(s);
  // plain_ is left alone when nothing is due, so the first transfer to reach the interval is not
  // held back by an empty attempt.
  if (line.empty()) return;
  plain_ = now;
  write_(prefix_ + line + "\n");
}

void Progress::Begin(int slot, double now, uint64_t total) {
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.active = true;
  s.start = s.now = now;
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
  // End is given no time, so the slot's last update stands in for it.
  if (terminal_) Draw(s.now, true);
}

void Progress::Say(const std::string& line) {
  Above([&] { write_(prefix_ + line + "\n"); });
}

void Progress::Above(const std::function<void()>& write) {
  // Read before Clear, which resets shown_. Redrawing with the old drawn_ does not postpone the
  // next regular redraw.
  bool redraw = shown_;
  Clear();
  write();
  if (redraw) Draw(drawn_, true);
}

}  // namespace receiver
