/*
 * Feed collects bytes up to each separator in record_, which carries an unfinished record over to
 * the next call; Record trims it, has ReadingOf split it and passes the reading to the sink.
 * Finish must follow the last Feed to deliver a record without a separator.
 */
#include "receiver/readings.h"

#include "platform/cp437.h"

namespace receiver {

namespace {

std::string Utf8(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size());
  // The cast keeps bytes from 0x80 up from turning negative where char is signed.
  for (char c : bytes) cp437::AggiungiUtf8(s, static_cast<uint8_t>(c));
  return s;
}

}  // namespace

Reading ReadingOf(std::string_view r) {
  Reading out;
  size_t close = r.find(']');
  if (!r.empty() && r[0] == '[' && close != std::string_view::npos) {
    out.code = Utf8(r.substr(1, close - 1));
    out.quantity = Utf8(r.substr(close + 1));
    return out;
  }
  // "A;B;1,5" gives code "A;B" and quantity "1.5".
  size_t semicolon = r.rfind(';');
  if (semicolon == std::string_view::npos) {
    out.code = Utf8(r);
    return out;
  }
  out.code = Utf8(r.substr(0, semicolon));
  out.quantity = Utf8(r.substr(semicolon + 1));
  for (char& c : out.quantity)
    if (c == ',') c = '.';
  return out;
}

bool ReadingsParser::Record(const Sink& sink) {
  if (tooLong_) {
    // Records are counted only once accepted as non-empty, so this one's number is records_ + 1.
    error_ = "record " + std::to_string(records_ + 1) + " is longer than " +
             std::to_string(kMaxRecord) + " bytes: not a reading";
    return false;
  }
  std::string_view r = record_;
  while (!r.empty() && (r.front() == '\r' || r.front() == '\n')) r.remove_prefix(1);
  while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
  if (!r.empty()) {
    ++records_;
    if (!sink(ReadingOf(r))) {
      if (error_.empty()) error_ = "stopped at record " + std::to_string(records_);
      return false;
    }
  }
  record_.clear();
  return true;
}

bool ReadingsParser::Feed(const uint8_t* p, size_t n, const Sink& sink) {
  for (size_t i = 0; i < n;) {
    size_t end = i;
    while (end < n && p[end] != separator_) ++end;
    size_t take = end - i;
    if (record_.size() + take > kMaxRecord) {
      tooLong_ = true;
      // Bounds memory: with 4000 bytes held and 200 more coming, 96 are kept and the record is
      // refused, even before its separator arrives.
      take = record_.size() < kMaxRecord ? kMaxRecord - record_.size() : 0;
    }
    record_.append(reinterpret_cast<const char*>(p + i), take);
    if (end == n) break;
    if (!Record(sink)) return false;
    i = end + 1;
  }
  if (tooLong_) return Record(sink);
  return true;
}

// With nothing held, Record skips the empty record and returns true.
bool ReadingsParser::Finish(const Sink& sink) { return Record(sink); }

}  // namespace receiver
