// velmo-receive's frame reader on any byte stream. The first byte names a
// byte value that stands for a silence on the line (Silence) wherever it
// occurs after it; the bytes between are fed in pieces whose sizes follow
// the input, so that runs of data are cut everywhere. The reader is limited
// to 4096 data bytes here; it must never pass on more than a frame's count
// or more than its limit, and a frame it reports complete must check out.
#include <string>

#include "receiver/frame.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n == 0) return 0;
  constexpr uint64_t kMaximum = 4096;
  receiver::FrameReader reader(kMaximum);
  uint64_t received = 0, sum = 0;
  bool checks = false;
  reader.data = [&](const uint8_t* p, size_t k) {
    for (size_t i = 0; i < k; ++i) {
      sum += p[i];
      checks |= p[i] == receiver::kStx || p[i] == receiver::kEtx;
    }
    received += k;
  };
  const uint8_t silence = data[0];
  size_t i = 1;
  while (i < n) {
    receiver::FrameEvent e;
    if (data[i] == silence) {
      e = reader.Silence();
      ++i;
    } else {
      size_t end = i;
      while (end < n && data[end] != silence && end - i < 1u + data[i] % 64) ++end;
      e = receiver::FrameEvent::None;
      for (size_t taken = 0; i < end && e == receiver::FrameEvent::None; i += taken)
        taken = reader.Feed(data + i, end - i, &e);
    }
    if (e == receiver::FrameEvent::CountKnown) received = sum = 0, checks = false;
    if (reader.Received() != received && reader.CountKnown())
      fuzz::Finding("the reader's count of data bytes differs from what it passed on");
    if (received > kMaximum) fuzz::Finding("the frame reader passed on more than its limit");
    if (reader.CountKnown() && received > reader.Count())
      fuzz::Finding("the frame reader passed on more than the frame's count");
    if (e == receiver::FrameEvent::Complete) {
      if (checks) fuzz::Finding("a complete frame holds STX or ETX");
      if (received != reader.Count()) fuzz::Finding("a complete frame whose count does not match");
      if (sum != reader.Checksum()) fuzz::Finding("a complete frame whose checksum does not match");
    }
    if (e == receiver::FrameEvent::Wrong && reader.Reason().empty())
      fuzz::Finding("a rejected frame without a reason");
  }
  return 0;
}
