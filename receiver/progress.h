// Progress of the transfers on standard error. On a terminal one line is
// redrawn in place (at most ten times a second) with every transfer in
// progress; elsewhere each transfer gets a plain line at most once per
// `interval` (the first one `interval` after it began). A frame's progress
// starts only once its byte count has come; a raw capture's with its first
// byte. Messages go through Say, which keeps them clear of the redrawn line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace receiver {

class Progress {
 public:
  using Writer = std::function<void(const std::string&)>;
  // `terminal`: standard error is a terminal. `prefix` starts every line.
  Progress(Writer write, bool terminal, std::string prefix, double interval = 1.0);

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

  // "41216 of 83000 bytes (49%), 5.6 KiB/s, 7 s left" and the like.
  static std::string Text(double elapsed, uint64_t bytes, uint64_t total, uint64_t records);
  static std::string Rate(double bytesPerSecond);
  static std::string TimeLeft(double seconds);

 private:
  struct Slot {
    std::string label;
    bool active = false;
    double start = 0, printed = 0, now = 0;
    uint64_t total = 0, bytes = 0, records = 0;
  };
  std::string Line(const Slot& s) const;
  void Draw(double now, bool force);
  void Clear();

  Writer write_;
  bool terminal_;
  std::string prefix_;
  double interval_;
  std::vector<Slot> slots_;
  bool shown_ = false;  // a redrawn line is on the screen
  double drawn_ = -1e300;
};

}  // namespace receiver
