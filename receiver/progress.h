// Progress of the transfers on standard error. On a terminal one status line
// is redrawn in place (at most ten times a second) naming every transfer in
// progress with its bytes, percent and rate, kept within the terminal's
// width (shorter forms, then "+N more", when they do not all fit), so that
// it never wraps; elsewhere a plain line with every transfer in progress is
// written at most once per `interval` (the first one `interval` after a
// transfer began). A frame's progress starts only once its byte count has
// come; a raw capture's with its first byte. Messages go through Say, and
// lines on another stream of the same terminal through Above, which clear
// the status line first and draw it again after.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace receiver {

class Progress {
 public:
  using Writer = std::function<void(const std::string&)>;
  // `terminal`: standard error is a terminal, `width` its width in columns
  // now (none, or 0: no limit). `prefix` starts every line.
  Progress(Writer write, bool terminal, std::string prefix, double interval = 1.0,
           std::function<size_t()> width = {});

  // A transfer on a line; `label` names it when there are several.
  int Add(const std::string& label);
  // A frame of `total` data bytes begins (total 0 for a raw capture, whose
  // size is not known).
  void Begin(int slot, double now, uint64_t total);
  void Update(int slot, double now, uint64_t bytes, uint64_t records = 0);
  // The transfer ended (done, rejected or cut): its progress goes away.
  void End(int slot);
  // A message line.
  void Say(const std::string& line);
  // Runs `write`, which writes a line elsewhere on the same terminal (a
  // transfer's line on standard output), with the status line out of its way.
  void Above(const std::function<void()>& write);
  // The status line of the transfers in progress for `width` columns (0:
  // no limit): the whole, or shorter forms that fit in width - 1.
  std::string StatusLine(size_t width) const;

  // "41216 of 83000 bytes (49%), 5.6 KiB/s, 7 s left" and the like.
  static std::string Text(double elapsed, uint64_t bytes, uint64_t total, uint64_t records);
  static std::string Rate(double bytesPerSecond);
  static std::string TimeLeft(double seconds);

 private:
  struct Slot {
    std::string label;
    bool active = false;
    double start = 0, now = 0;
    uint64_t total = 0, bytes = 0, records = 0;
  };
  std::string Line(const Slot& s) const;
  // Shorter forms of a transfer's progress: 1 bytes, percent and rate, 2
  // percent and rate, 3 percent alone.
  std::string Brief(const Slot& s, int level) const;
  void Draw(double now, bool force);
  void Clear();

  Writer write_;
  bool terminal_;
  std::string prefix_;
  double interval_;
  std::function<size_t()> width_;
  std::vector<Slot> slots_;
  bool shown_ = false;  // a redrawn line is on the screen
  double drawn_ = -1e300, plain_ = -1e300;
};

}  // namespace receiver
