// velmo-receive's frame reader on any byte stream. The first byte names a
// byte value that stands for a silence on the line (Silence) wherever it
// occurs after it; the bytes between are fed in pieces whose sizes follow
// the input, so that runs of data are cut everywhere. The reader is limited
// to 4096 data bytes here; it must never pass on more than a frame's count
// or more than its limit, and a frame it reports complete must check out.
#include <string>

#include "receiver/frame.h"
#include "tests/fuzz/fuzz_comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  if (n == 0) return 0;
  constexpr uint64_t kMassimo = 4096;
  receiver::FrameReader lettore(kMassimo);
  uint64_t ricevuti = 0, somma = 0;
  bool controlli = false;
  lettore.data = [&](const uint8_t* p, size_t k) {
    for (size_t i = 0; i < k; ++i) {
      somma += p[i];
      controlli |= p[i] == receiver::kStx || p[i] == receiver::kEtx;
    }
    ricevuti += k;
  };
  const uint8_t silenzio = dati[0];
  size_t i = 1;
  while (i < n) {
    receiver::FrameEvent e;
    if (dati[i] == silenzio) {
      e = lettore.Silence();
      ++i;
    } else {
      size_t fine = i;
      while (fine < n && dati[fine] != silenzio && fine - i < 1u + dati[i] % 64) ++fine;
      e = receiver::FrameEvent::None;
      for (size_t preso = 0; i < fine && e == receiver::FrameEvent::None; i += preso)
        preso = lettore.Feed(dati + i, fine - i, &e);
    }
    if (e == receiver::FrameEvent::CountKnown) ricevuti = somma = 0, controlli = false;
    if (lettore.Received() != ricevuti && lettore.CountKnown())
      fuzz::Trovato("the reader's count of data bytes differs from what it passed on");
    if (ricevuti > kMassimo) fuzz::Trovato("the frame reader passed on more than its limit");
    if (lettore.CountKnown() && ricevuti > lettore.Count())
      fuzz::Trovato("the frame reader passed on more than the frame's count");
    if (e == receiver::FrameEvent::Complete) {
      if (controlli) fuzz::Trovato("a complete frame holds STX or ETX");
      if (ricevuti != lettore.Count()) fuzz::Trovato("a complete frame whose count does not match");
      if (somma != lettore.Checksum()) fuzz::Trovato("a complete frame whose checksum does not match");
    }
    if (e == receiver::FrameEvent::Wrong && lettore.Reason().empty())
      fuzz::Trovato("a rejected frame without a reason");
  }
  return 0;
}
