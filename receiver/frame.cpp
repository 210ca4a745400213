#include "receiver/frame.h"

namespace receiver {

namespace {
constexpr char kTag[3] = {'1', '3', '2'};  // count, checksum, data
constexpr const char* kBlockName[3] = {"count", "checksum", "data"};
constexpr int kMaxDigits = 19;  // fits in 64 bits
}  // namespace

FrameEvent FrameReader::Error(const std::string& reason, bool skip) {
  reason_ = reason;
  state_ = skip ? State::Skipping : State::Waiting;
  return FrameEvent::Wrong;
}

FrameEvent FrameReader::End() {
  state_ = State::Waiting;
  if (received_ != number_[0])
    return Error("byte count " + std::to_string(number_[0]) + " does not match the " +
                     std::to_string(received_) + " data bytes received",
                 false);
  if (sum_ != number_[1])
    return Error("checksum " + std::to_string(number_[1]) + " does not match " +
                     std::to_string(sum_) + " computed from the data",
                 false);
  reason_.clear();
  return FrameEvent::Complete;
}

FrameEvent FrameReader::Cut(const std::string& reason) {
  if (!InFrame()) return FrameEvent::None;
  return Error(reason, true);
}

size_t FrameReader::Feed(const uint8_t* p, size_t n, FrameEvent* event) {
  *event = FrameEvent::None;
  size_t i = 0;
  while (i < n) {
    if (state_ == State::Data && p[i] != kEtx && p[i] != kStx && received_ < number_[0]) {
      // A run of data: up to the next control byte or the declared count.
      size_t end = i;
      uint64_t room = number_[0] - received_;
      uint64_t sum = 0;
      while (end < n && end - i < room && p[end] != kEtx && p[end] != kStx) sum += p[end++];
      sum_ += sum;
      received_ += end - i;
      frameBytes_ += end - i;
      if (data) data(p + i, end - i);
      i = end;
      continue;
    }
    if (state_ == State::Skipping) return n;  // the rest is skipped until silence
    FrameEvent e = Step(p[i++]);
    if (e != FrameEvent::None) {
      *event = e;
      return i;
    }
  }
  return n;
}

FrameEvent FrameReader::Add(uint8_t b) {
  FrameEvent e;
  Feed(&b, 1, &e);
  return e;
}

FrameEvent FrameReader::Step(uint8_t b) {
  if (state_ != State::Waiting) ++frameBytes_;
  switch (state_) {
    case State::Waiting:
      return BeforeFrame(b);
    case State::At:
      if (b != '@') return WrongTag();
      state_ = State::Tag;
      return FrameEvent::None;
    case State::Tag:
      if (b != static_cast<uint8_t>(kTag[block_])) return WrongTag();
      digits_ = 0;
      state_ = block_ == 2 ? State::Data : State::Number;
      return FrameEvent::None;
    case State::Number:
      return Number(b);
    case State::Stx:
      if (b != kStx)
        return Error(std::string("malformed frame: expected STX before the ") +
                         kBlockName[block_],
                     true);
      state_ = State::At;
      return FrameEvent::None;
    case State::Data:
      return AfterData(b);
    case State::Skipping:
      return FrameEvent::None;
  }
  return FrameEvent::None;
}

// Between frames: the terminal's ready question, its ESC key, or the STX
// that opens a frame; anything else is skipped.
FrameEvent FrameReader::BeforeFrame(uint8_t b) {
  if (b == kEtx) return FrameEvent::Request;
  if (b == kTerminalEsc) return FrameEvent::TerminalEsc;
  if (b == kStx) {
    block_ = 0;
    number_[0] = number_[1] = 0;
    sum_ = received_ = 0;
    frameBytes_ = 1;
    reason_.clear();
    state_ = State::At;
  }
  return FrameEvent::None;
}

FrameEvent FrameReader::WrongTag() {
  return Error(std::string("malformed frame: expected \"@") + kTag[block_] + "\" after STX", true);
}

// A byte of the count or the checksum block: a digit, or the ETX that ends
// the block.
FrameEvent FrameReader::Number(uint8_t b) {
  if (b >= '0' && b <= '9') {
    if (++digits_ > kMaxDigits)
      return Error(std::string("malformed frame: the ") + kBlockName[block_] + " has too many digits",
                   true);
    number_[block_] = number_[block_] * 10 + (b - '0');
    if (block_ == 0 && number_[0] > limit_)
      return Error("the declared size is beyond the limit of " + std::to_string(limit_) + " bytes",
                   true);
    return FrameEvent::None;
  }
  if (b == kEtx && digits_ > 0) {
    ++block_;
    state_ = State::Stx;
    return block_ == 1 ? FrameEvent::CountKnown : FrameEvent::None;
  }
  return Error(std::string("malformed frame: the ") + kBlockName[block_] + " is not a decimal number",
               true);
}

// A control byte in the data block, or a byte past the declared count: the
// ETX that ends the frame, or a fault.
FrameEvent FrameReader::AfterData(uint8_t b) {
  if (b == kEtx) return End();
  // The terminal never sends STX inside the data: one there means the
  // frame was cut and something else began.
  if (b == kStx) return Error("malformed frame: STX inside the data", true);
  return Error("more data than the byte count " + std::to_string(number_[0]) + " declared", true);
}

FrameEvent FrameReader::Silence() {
  if (state_ == State::Skipping) {
    state_ = State::Waiting;
    return FrameEvent::None;
  }
  if (!InFrame()) return FrameEvent::None;
  if (state_ == State::Data)
    return Error("frame incomplete: " + std::to_string(received_) + " of " +
                     std::to_string(number_[0]) + " data bytes came",
                 false);
  return Error(std::string("frame incomplete: it ended in the ") + kBlockName[block_] + " block",
               false);
}

}  // namespace receiver
