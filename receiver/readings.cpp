/*
 * Cuts transfer data into records and those into readings, and writes and reads CSV text. Both
 * parsers take blocks of any size: an unfinished record or row stays in members until a later Feed
 * completes it, and Finish hands over one that had no terminator. A false result ends the parse:
 * the state is not reset for another try.
 */
#include "receiver/readings.h"

#include "platform/cp437.h"

namespace receiver {

namespace {

std::string Utf8(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (char c : bytes) cp437::AggiungiUtf8(s, static_cast<uint8_t>(c));
  return s;
}

}  // namespace

// The bracket form is tried first and ends at the first "]", so "[A;1]5" is code "A;1", quantity
// "5". Other text is split at its last ";": "A;B;1,5" gives "A;B" and "1.5".
Reading ReadingOf(std::string_view r) {
  Reading out;
  size_t close = r.find(']');
  if (!r.empty() && r[0] == '[' && close != std::string_view::npos) {
    out.code = Utf8(r.substr(1, close - 1));
    out.quantity = Utf8(r.substr(close + 1));
    return out;
  }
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
    // With 4000 bytes held and 200 more to come, 96 are kept and the flag is set; exactly 4096
    // still pass.
    if (record_.size() + take > kMaxRecord) {
      tooLong_ = true;
      take = record_.size() < kMaxRecord ? kMaxRecord - record_.size() : 0;
    }
    record_.append(reinterpret_cast<const char*>(p + i), take);
    if (end == n) break;
    if (!Record(sink)) return false;
    i = end + 1;
  }
  // Reported now, without waiting for a separator that may never come.
  if (tooLong_) return Record(sink);
  return true;
}

bool ReadingsParser::Finish(const Sink& sink) { return Record(sink); }

void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

bool CsvReader::EndRow(const Row& row) {
  // quoted_ tells a row holding just "" from a blank line, which yields no row.
  bool blank = fields_.empty() && field_.empty() && !quoted_;
  if (!blank) {
    fields_.push_back(std::move(field_));
    if (!row(fields_, rowLine_)) return false;
  }
  fields_.clear();
  field_.clear();
  quoted_ = inQuotes_ = afterQuote_ = false;
  rowLine_ = line_;
  return true;
}

bool CsvReader::Feed(const char* p, size_t n, const Row& row) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (bytes_++ < 3 && !any_) {
      // A UTF-8 byte order mark at the very start.
      static const char kBom[3] = {'\xEF', '\xBB', '\xBF'};
      // Matched bytes go into field_ meanwhile, so an incomplete mark stays as data and a complete
      // one is cleared.
      if (c == kBom[bytes_ - 1]) {
        field_ += c;
        if (bytes_ == 3) field_.clear();
        continue;
      }
    }
    any_ = true;
    if (field_.size() > kMaxRecord) {
      error_ = "line " + std::to_string(rowLine_) + ": a field longer than " +
               std::to_string(kMaxRecord) + " bytes";
      return false;
    }
    if (inQuotes_) {
      // Either the end of the quoted part or the first half of a doubled quote: the next byte
      // decides, even in a later block. In "a""b" the second quote closes, the third reopens and
      // adds one, giving a"b.
      if (c == '"') {
        inQuotes_ = false;
        afterQuote_ = true;
      } else {
        if (c == '\n') ++line_;
        field_ += c;
      }
      continue;
    }
    if (c == '"') {
      if (afterQuote_) {  // "" inside a quoted field
        field_ += '"';
        inQuotes_ = true;
        afterQuote_ = false;
      } else if (field_.empty() && !quoted_) {
        quoted_ = inQuotes_ = true;
      } else {
        field_ += c;  // a quote inside an unquoted field is taken as it is
      }
      continue;
    }
    afterQuote_ = false;
    if (c == ',') {
      fields_.push_back(std::move(field_));
      field_.clear();
      quoted_ = false;
    } else if (c == '\n') {
      // Dropped only now that the LF shows it was part of the line end; a CR inside quotes is data
      // and stays.
      if (!field_.empty() && field_.back() == '\r' && !quoted_) field_.pop_back();
      // Counted before EndRow, which takes line_ as the next row's first line.
      ++line_;
      if (!EndRow(row)) return false;
    } else if (c == '\r' && quoted_) {
      // CR after a closing quote: the LF that follows ends the row.
    } else {
      field_ += c;
    }
  }
  return true;
}

bool CsvReader::Finish(const Row& row) {
  if (inQuotes_) {
    error_ = "line " + std::to_string(rowLine_) + ": a quoted field is not closed";
    return false;
  }
  if (!field_.empty() && field_.back() == '\r' && !quoted_) field_.pop_back();
  return EndRow(row);
}

}  // namespace receiver
