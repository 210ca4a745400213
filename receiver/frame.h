// The PC side's reader of the terminal's framed transfer. The terminal asks
// whether the PC is ready with ETX bytes and then sends one frame:
//
//   STX "@1" count ETX  STX "@3" checksum ETX  STX "@2" data ETX
//
// count and checksum in decimal digits; the checksum is the sum of the byte
// values (0..255) of the data, CR LF included. The data never holds STX or
// ETX. The reader takes the line's bytes and says what the PC must do. It
// keeps none of the data: the data bytes go to `data` as they come, so its
// memory is the same for a frame of ten bytes and one of 64 MiB. A frame
// that declares more than `limit` bytes is refused at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace receiver {

inline constexpr uint8_t kStx = 2, kEtx = 3;
inline constexpr uint8_t kReady = '?', kAccepted = 'o', kRejected = 'k', kStop = 27;
inline constexpr uint8_t kTerminalEsc = 132;  // the terminal's ESC key, sent as typed
inline constexpr uint64_t kMaxFrameData = 64ull << 20;

enum class FrameEvent {
  None,
  Request,      // ETX while waiting for a frame: answer '?'
  TerminalEsc,  // the operator pressed ESC at the terminal while it waited
  CountKnown,   // the count block is complete: Count() says how many data bytes follow
  Complete,     // a frame whose count and checksum match: every data byte went to `data`
  Wrong,        // a frame that does not check out (Reason() says why): answer 'k'
};

class FrameReader {
 public:
  explicit FrameReader(uint64_t limit = kMaxFrameData) : limit_(limit) {}

  // Takes bytes from `p` up to and including the first one that makes an
  // event (stored in *event, None when there was none) and returns how many
  // it took.
  size_t Feed(const uint8_t* p, size_t n, FrameEvent* event);
  // One byte.
  FrameEvent Add(uint8_t b);
  // No byte came for a while. In the middle of a frame the frame is
  // incomplete (Wrong); while skipping the rest of a malformed frame the
  // skipping ends. Otherwise nothing happens.
  FrameEvent Silence();
  // Gives up on the frame in progress for `reason` (Wrong) and skips what is
  // left of it until the line falls silent.
  FrameEvent Cut(const std::string& reason);

  // Between the STX that opens a frame and the frame's end.
  bool InFrame() const { return state_ != State::Waiting && state_ != State::Skipping; }
  // Skipping the rest of a malformed frame, until the line falls silent.
  bool Skipping() const { return state_ == State::Skipping; }
  bool CountKnown() const { return InFrame() && block_ > 0; }

  uint64_t Count() const { return number_[0]; }     // as declared
  uint64_t Checksum() const { return number_[1]; }  // as declared
  uint64_t Received() const { return received_; }   // data bytes of this frame so far
  uint64_t FrameBytes() const { return frameBytes_; }  // bytes of this frame so far, STX included
  const std::string& Reason() const { return reason_; }

  // Receives the data bytes of the frame in progress, in runs, as they come.
  std::function<void(const uint8_t*, size_t)> data;

 private:
  enum class State { Waiting, At, Tag, Number, Stx, Data, Skipping };
  FrameEvent Error(const std::string& reason, bool skip);
  FrameEvent End();
  FrameEvent Step(uint8_t b);
  FrameEvent BeforeFrame(uint8_t b);
  FrameEvent WrongTag();
  FrameEvent Number(uint8_t b);
  FrameEvent AfterData(uint8_t b);

  uint64_t limit_;
  State state_ = State::Waiting;
  int block_ = 0;  // 0 count, 1 checksum, 2 data
  int digits_ = 0;
  uint64_t number_[2] = {0, 0};
  uint64_t sum_ = 0, received_ = 0, frameBytes_ = 0;
  std::string reason_;
};

}  // namespace receiver
