/*
 * Writes the report out as CSV, JSON and text. WriteReport drives it: it pulls rows from the
 * reader one at a time and hands each to every sink, and the summary follows once the rows have
 * ended without an error. The two writers build a row in a line buffer that Put writes and
 * empties, so each row starts by appending to an empty string. The JSON helpers append to one
 * string and settle the commas between fields from its last character. The summary functions need
 * only a finished Summary, so they also work apart from the writers.
 */
#include "receiver/report_output.h"

#include <algorithm>
#include <cstdio>

namespace receiver {

namespace {

// Only a positive number gets a sign added; zero and negative numbers stay as Text gives them.
std::string Signed(const Decimal& d) { return d.Sign() > 0 ? d.Text().insert(0, 1, '+') : d.Text(); }

// Clearing here is what lets Row append without resetting the buffer first; a writer that skipped
// Put would repeat the earlier row.
void Put(std::ostream& out, std::string& line) {
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  line.clear();
}

// ---- JSON pieces

void Number(std::string& out, const Decimal& d) { out += d.Text(); }
// Field picks among these overloads by the type of its value, so a new kind of number needs its
// own Number.
void Number(std::string& out, uint64_t n) { out += std::to_string(n); }
void Number(std::string& out, int64_t n) { out += std::to_string(n); }
// An absent value is written as null, not left out, so keys stay present and by_label keeps one
// element per label.
void Number(std::string& out, const std::optional<Decimal>& d) {
  if (d) Number(out, *d);
  else out += "null";
}

// `"name":` before a value, with the comma that separates it from the last.
void Key(std::string& out, const char* name) {
  // An opening bracket as the last character means this is the first member, so no comma. A text
  // value ending in { cannot mislead the test, since its closing quote comes last. The string must
  // not be empty, and the name is written unescaped, so it has to be plain text.
  if (out.back() != '{' && out.back() != '[') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

// For values that need no quotes; text goes through TextField, which escapes it.
template <typename T>
void Field(std::string& out, const char* name, const T& value) {
  Key(out, name);
  Number(out, value);
}

void TextField(std::string& out, const char* name, const std::string& text) {
  Key(out, name);
  AppendJsonString(out, text);
}

// A row against the book: "expected", "difference", and with costs "cost"
// and "value".
void BookFields(std::string& out, const ReportRow& r, bool costs) {
  // For a code the book does not list, expected is null and the difference is the whole total.
  // With total 5, expected 8 and cost 2, the difference is -3 and the value -6.
  Field(out, "expected", r.expected);
  Field(out, "difference", r.Difference());
  if (costs) {
    Field(out, "cost", r.cost);
    Field(out, "value", r.Value());
  }
}

// A code of the book's lists: what was counted against what was expected.
void ListedCode(std::string& out, const ReportRow& r, bool costs) {
  // The brace goes in first because Key looks at it to leave out the comma before "code".
  out += '{';
  TextField(out, "code", r.code);
  Field(out, "counted", r.total);
  BookFields(out, r, costs);
  out += '}';
}

// The commas between the objects are written here, as Key only handles those before names. An
// empty list still gives its name with [].
void Codes(std::string& out, const char* name, const std::vector<ReportRow>& rows, bool costs) {
  Key(out, name);
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    ListedCode(out, rows[i], costs);
  }
  out += ']';
}

// Appends to an object that is already open: the summary's own top level for the whole, and one
// object per label.
void TotalsFields(std::string& out, const Totals& t) {
  Field(out, "transfers", t.transfers);
  Field(out, "codes", t.codes);
  Field(out, "readings", t.readings);
  Field(out, "total", t.total);
}

void BookJson(std::string& out, const BookCheck& b) {
  out += '{';
  Field(out, "codes", b.codes);
  Field(out, "total", b.total);
  Field(out, "codes_counted", b.counted);
  Field(out, "codes_not_counted", b.notCountedCodes);
  Field(out, "matching", b.matching);
  Field(out, "net_variance", b.net);
  Field(out, "absolute_variance", b.absolute);
  // Written by hand because no Number overload takes a bool. Without costs the value fields are
  // left out altogether, and this flag tells a consumer why.
  Key(out, "costs");
  out += b.withCosts ? "true" : "false";
  if (b.withCosts) {
    Field(out, "net_value", b.netValue);
    Field(out, "absolute_value", b.absoluteValue);
    Field(out, "codes_not_valued", b.notValued);
  }
  Codes(out, "counted_over", b.over, b.withCosts);
  Codes(out, "counted_under", b.under, b.withCosts);
  Codes(out, "not_counted", b.notCounted, b.withCosts);
  Codes(out, "not_expected", b.notExpected, b.withCosts);
  out += '}';
}

// ---- text pieces

// Columns of text, each as wide as its widest cell, numbers to the right.
std::string Aligned(const std::vector<std::vector<std::string>>& rows, size_t indent) {
  // The first loop finds each column's width over all the rows, the second writes them. Rows may
  // differ in length, so the widths grow as longer rows turn up.
  std::vector<size_t> width;
  // Bytes of the form 10xxxxxx continue a character and are not counted: a two-byte "é" is one
  // character. Padding by size() would shift the columns after such a label.
  auto cells = [](const std::string& s) {  // UTF-8 characters
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) {
      if (width.size() <= c) width.push_back(0);
      width[c] = std::max(width[c], cells(r[c]));
    }
  std::string s;
  for (const auto& r : rows) {
    s += std::string(indent, ' ');
    for (size_t c = 0; c < r.size(); ++c) {
      // The subtraction cannot go below zero, since the width is the maximum over these same
      // cells.
      std::string pad(width[c] - cells(r[c]), ' ');
      // A row of one cell gets no padding, which would only leave blanks at the end of the line.
      if (c == 0) s += r[c] + (r.size() > 1 ? pad : "");
      else s += "  " + pad + r[c];
    }
    s += '\n';
  }
  return s;
}

std::vector<std::string> TotalsRow(const Totals& t, const std::string& name) {
  return {name, std::to_string(t.transfers), std::to_string(t.codes), std::to_string(t.readings), t.total.Text()};
}

// A code not in the book shows only what was counted, one not counted only what was expected, and
// the rest both: 5 counted against 8 expected ends in "expected 8 (-3)".
std::string ListLine(const ReportRow& r, bool costs) {
  std::string s = Shown(r.code) + ": ";
  if (!r.expected) s += "counted " + r.total.Text();
  else if (!r.counted) s += "expected " + r.expected->Text();
  else s += "counted " + r.total.Text() + ", expected " + r.expected->Text() + " (" + Signed(r.Difference()) + ")";
  if (costs && r.Value()) s += ", value " + Signed(*r.Value());
  return s;
}

void BookText(const BookCheck& b, std::ostream& out) {
  out << "book: " << b.codes << " codes, total " << b.total.Text() << "; " << b.counted << " counted, " << b.notCountedCodes << " not counted\n";
  out << "variance: net " << Signed(b.net) << ", absolute " << b.absolute.Text() << "\n";
  if (b.withCosts) {
    out << "variance value: net " << Signed(b.netValue) << ", absolute " << b.absoluteValue.Text();
    // Codes without a unit cost are missing from both value sums, so the line says how many there
    // were.
    if (b.notValued > 0)
      out << " (" << b.notValued << (b.notValued == 1 ? " code" : " codes") << " with a difference and no unit cost, not valued)";
    out << "\n";
  }
  out << "matching: " << b.matching << "\n";
  // The heading is printed for an empty list too, with the number 0.
  auto list = [&](const char* name, const std::vector<ReportRow>& v) {
    out << name << ": " << v.size() << "\n";
    for (const ReportRow& r : v) out << "  " << ListLine(r, b.withCosts) << "\n";
  };
  list("counted over", b.over);
  list("counted under", b.under);
  list("not counted", b.notCounted);
  list("not expected", b.notExpected);
}

}  // namespace

// The sinks get Begin before the first Next, so headers are out before any row. They share one row
// object, which the next call to Next fills again; a sink that wants to keep a row must copy it.
bool WriteReport(ReportReader& reader, const std::vector<RowSink*>& sinks, std::string* error) {
  for (RowSink* s : sinks) s->Begin(reader);
  ReportRow row;
  while (reader.Next(&row))
    for (RowSink* s : sinks) s->Row(row);
  // Next returns false both at the end and on an error, so only Error tells them apart. On an
  // error no sink gets End, which leaves a JSON document unclosed.
  if (!reader.Error().empty()) {
    *error = reader.Error();
    return false;
  }
  for (RowSink* s : sinks) s->End(reader.Summary());
  return true;
}

// ---- CSV

void CsvReportWriter::Begin(const ReportReader& reader) {
  // Row relies on these two flags to write the same columns as the header, so Begin has to come
  // first.
  book_ = reader.WithBook();
  costs_ = reader.WithCosts();
  const char d = dialect_.delimiter;
  line_ = std::string("code") + d + "total";
  for (const std::string& label : reader.Labels()) {
    line_ += d;
    // Labels are data and may need quoting in the dialect; the fixed column names are appended as
    // they are.
    AppendCsvText(line_, label, dialect_);
  }
  // The empty string makes + join text; a char plus a literal would be pointer arithmetic.
  if (book_) line_ += std::string() + d + "expected" + d + "difference";
  if (costs_) line_ += std::string() + d + "cost" + d + "value";
  line_ += "\r\n";
  Put(out_, line_);
}

void CsvReportWriter::Row(const ReportRow& row) {
  const char d = dialect_.delimiter;
  AppendCsvText(line_, row.code, dialect_);
  line_ += d;
  AppendCsvNumber(line_, row.total, dialect_);
  for (const auto& q : row.byLabel) {
    // The delimiter is written even when the cell is empty, so later columns stay in place. With a
    // comma as delimiter, a code of which only the second of two labels read 3 gives code,3,,3.
    line_ += d;
    if (q) AppendCsvNumber(line_, *q, dialect_);
  }
  if (book_) {
    line_ += d;
    if (row.expected) AppendCsvNumber(line_, *row.expected, dialect_);
    line_ += d;
    AppendCsvNumber(line_, row.Difference(), dialect_);
  }
  if (costs_) {
    line_ += d;
    // A code without a cost leaves both cost and value empty.
    if (row.cost) AppendCsvNumber(line_, *row.cost, dialect_);
    line_ += d;
    if (auto v = row.Value()) AppendCsvNumber(line_, *v, dialect_);
  }
  line_ += "\r\n";
  Put(out_, line_);
}

// ---- JSON

void JsonReportWriter::Begin(const ReportReader& reader) {
  book_ = reader.WithBook();
  costs_ = reader.WithCosts();
  // Opens the document and leaves the "rows" array open; Row fills it and End closes it.
  line_ = "{\"labels\":[";
  for (size_t i = 0; i < reader.Labels().size(); ++i) {
    if (i > 0) line_ += ',';
    AppendJsonString(line_, reader.Labels()[i]);
  }
  line_ += std::string("],\"book\":") + (book_ ? "true" : "false") + ",\"costs\":" + (costs_ ? "true" : "false");
  // The buffer ends in true or false here, so Key puts the comma in front.
  if (!recount_.empty()) TextField(line_, "recount", recount_);
  line_ += ",\"rows\":[";
  Put(out_, line_);
  first_ = true;
}

void JsonReportWriter::Row(const ReportRow& row) {
  // The separator comes before a row, not after it, because a row cannot know whether another
  // follows. The brace at its end keeps Key from adding a second comma.
  line_ += first_ ? "\n{" : ",\n{";
  first_ = false;
  TextField(line_, "code", row.code);
  Field(line_, "total", row.total);
  Key(line_, "by_label");
  line_ += '[';
  for (size_t i = 0; i < row.byLabel.size(); ++i) {
    if (i > 0) line_ += ',';
    // The position in the array is the link to the label: element i belongs to element i of
    // "labels".
    Number(line_, row.byLabel[i]);
  }
  line_ += ']';
  if (book_) BookFields(line_, row, costs_);
  line_ += '}';
  Put(out_, line_);
}

// Closes the array of rows, embeds the summary as a nested object, then closes the document. With
// no rows the array holds just a line break, which is still valid JSON.
void JsonReportWriter::End(const Summary& summary) {
  out_ << "\n],\"summary\":";
  WriteSummaryJson(summary, out_);
  out_ << "}\n";
}

// Builds the whole object in memory before writing it, unlike the rows. The figures over all
// labels stand at the top level, beside "labels".
void WriteSummaryJson(const Summary& s, std::ostream& out) {
  std::string j = "{\"databases\":[";
  for (size_t i = 0; i < s.databases.size(); ++i) {
    if (i > 0) j += ',';
    AppendJsonString(j, s.databases[i]);
  }
  j += ']';
  TotalsFields(j, s.all);
  Key(j, "labels");
  j += '[';
  for (size_t i = 0; i < s.labels.size(); ++i) {
    // Comma and brace go in together, so that Key finds the brace last and adds no comma of its
    // own.
    j += i > 0 ? ",{" : "{";
    TextField(j, "label", s.labels[i].label);
    TotalsFields(j, s.labels[i]);
    j += '}';
  }
  j += ']';
  Key(j, "same_readings");
  j += '[';
  for (size_t i = 0; i < s.sameReadings.size(); ++i) {
    const SameReadings& d = s.sameReadings[i];
    j += i > 0 ? ",{" : "{";
    TextField(j, "database", d.database);
    Field(j, "transfer", d.transfer);
    TextField(j, "label", d.label);
    TextField(j, "earlier_database", d.earlierDatabase);
    Field(j, "earlier", d.earlier);
    TextField(j, "earlier_label", d.earlierLabel);
    j += '}';
  }
  j += ']';
  Key(j, "book");
  // The key is there without a book too, with null.
  if (s.book) BookJson(j, *s.book);
  else j += "null";
  Key(j, "notes");
  j += '[';
  for (size_t i = 0; i < s.notes.size(); ++i) {
    if (i > 0) j += ',';
    AppendJsonString(j, s.notes[i]);
  }
  j += "]}";
  out << j;
}

// Goes through the text one character at a time: ASCII is copied or escaped, a valid UTF-8
// sequence is copied whole, and anything else becomes U+FFFD. The result is valid UTF-8 whatever
// bytes a code holds.
void AppendJsonString(std::string& out, std::string_view t) {
  out += '"';
  for (size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      // An escape takes six characters and the closing zero, so eight are enough.
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      out += e;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // One UTF-8 sequence, whole and shortest, or U+FFFD for its first byte.
      size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      // The test for three bytes has no upper bound, so lead bytes above F4 are taken out here.
      // Continuation bytes and C0 and C1, which could only begin overlong forms, already have
      // length 0.
      if (c > 0xF4) n = 0;
      // A sequence cut off by the end of the text is not whole, and this check also keeps the loop
      // below from reading past the end.
      bool whole = n > 0 && i + n <= t.size();
      for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80;
      if (whole && n == 3) {
        const unsigned char c1 = static_cast<unsigned char>(t[i + 1]);
        // ED A0 80, for example, would be U+D800, half of a surrogate pair.
        whole = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
      }
      if (whole && n == 4) {
        const unsigned char c1 = static_cast<unsigned char>(t[i + 1]);
        // F4 90 80 80 would be U+110000, one past the last code point.
        whole = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);  // overlong, beyond U+10FFFF
      }
      if (whole) {
        out.append(t.substr(i, n));
        i += n;
      } else {
        // Only one byte is skipped, so what follows is judged afresh: C3 followed by "A" gives
        // U+FFFD and then the "A".
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  out += '"';
}

// ---- text

void WriteSummaryText(const Summary& s, std::ostream& out) {
  // With a single database its path is not worth a line, so the list appears only from two on.
  if (s.databases.size() > 1) {
    out << "databases: " << s.databases.size();
    for (size_t i = 0; i < s.databases.size(); ++i) out << (i == 0 ? " (" : ", ") << s.databases[i];
    out << ")\n";
  }
  out << "transfers: " << s.all.transfers << "\n";
  out << "labels: " << s.labels.size();
  for (size_t i = 0; i < s.labels.size(); ++i) out << (i == 0 ? " (" : ", ") << Shown(s.labels[i].label);
  // The parenthesis is opened by the first label, so it is closed only when there was one.
  out << (s.labels.empty() ? "" : ")") << "\n";
  out << "distinct codes: " << s.all.codes << "\n";
  out << "readings: " << s.all.readings << "\n";
  out << "total quantity: " << s.all.total.Text() << "\n";
  if (!s.labels.empty()) {
    std::vector<std::vector<std::string>> rows = {{"label", "transfers", "codes", "readings", "total"}};
    for (const Totals& t : s.labels) rows.push_back(TotalsRow(t, Shown(t.label)));
    // The codes in this row are distinct codes, so they can be fewer than the column's sum: a code
    // read under two labels counts once in each label's row and once here.
    rows.push_back(TotalsRow(s.all, "(all)"));
    out << "per label:\n" << Aligned(rows, 2);
  }
  if (!s.sameReadings.empty()) {
    out << "same readings as an earlier transfer under another label: " << s.sameReadings.size() << "\n";
    // Transfer numbers alone do not tell which database is meant when there are several, so the
    // paths are then added.
    const bool several = s.databases.size() > 1;
    for (const SameReadings& d : s.sameReadings) {
      out << "  " << (several ? d.database + " " : "") << "transfer " << d.transfer << " (" << Shown(d.label)
          << ") as " << (several ? d.earlierDatabase + " " : "") << "transfer " << d.earlier << " ("
          << Shown(d.earlierLabel) << "): `velmo-receive drop --db " << d.database << " " << d.transfer
          << "` if it was sent twice\n";
    }
  }
  for (const std::string& n : s.notes) out << "note: " << n << "\n";
  if (s.book) BookText(*s.book, out);
}

}  // namespace receiver
