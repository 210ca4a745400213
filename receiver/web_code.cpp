// The code page: one code's quantity per label and per transfer, beside
// what the book expects.
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "receiver/web_html.h"
#include "receiver/web_pages.h"

namespace receiver {

// Reads the code's readings in one pass and folds them into one entry per transfer. On failure it
// returns false with the error set, and out may already hold some of the transfers.
bool ReadCode(StockDatabase& db, const std::string& code, std::vector<CodeTransfer>* out, std::string* error) {
  out->clear();
  Statement s(db.Handle(),
              "SELECT r.transfer_id, t.label, t.received_at, r.quantity_micro, r.quantity FROM readings r "
              "JOIN transfers t ON t.id = r.transfer_id WHERE r.code = ?1 ORDER BY r.transfer_id, r.seq");
  s.Bind(1, code);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    // Works because the query orders by transfer id, which puts a transfer's readings next to each
    // other: ids 3, 3, 5 give two entries with 2 and 1 readings.
    if (out->empty() || out->back().id != s.Int(0)) {
      CodeTransfer t;
      t.id = s.Int(0);
      t.label = s.Text(1);
      t.receivedAt = s.Text(2);
      out->push_back(std::move(t));
    }
    CodeTransfer& t = out->back();
    ++t.readings;
    // A null quantity_micro means the stored text has to be parsed instead. Text that is no number
    // still counts as a reading but adds nothing to the quantity.
    std::optional<Decimal> q = s.IsNull(3) ? Decimal::Parse(s.Text(4)) : Decimal::FromMicro(s.Int(3));
    if (q) t.quantity += *q;
    else ++t.notNumbers;
  }
  // Step returns something other than a row both at the end and on an error. Without this test a
  // failed read would pass for a shorter list.
  if (rc != SQLITE_DONE) {
    *error = db.Failure("cannot read");
    return false;
  }
  return true;
}

namespace {

std::string PerLabel(const std::vector<CodeTransfer>& transfers) {
  struct Sum {
    uint64_t transfers = 0;
    Decimal quantity;
  };
  // The map sorts the labels, so the table keeps its order between refreshes. ReadCode gives one
  // entry per transfer, so the count is of transfers, not readings.
  std::map<std::string, Sum> byLabel;
  for (const CodeTransfer& t : transfers) {
    Sum& s = byLabel[t.label];
    ++s.transfers;
    s.quantity += t.quantity;
  }
  std::string out =
      "<section>\n<h2>Per label</h2>\n<table class=\"per-label\">\n<thead><tr><th>label</th><th class=\"num\">"
      "transfers</th><th class=\"num\">quantity</th></tr></thead>\n<tbody>\n";
  for (const auto& [label, s] : byLabel)
    out += "<tr><td class=\"label\">" + Escape(label) + "</td><td class=\"num\">" + std::to_string(s.transfers) +
           "</td><td class=\"num\">" + s.quantity.Text() + "</td></tr>\n";
  return out + "</tbody>\n</table>\n</section>\n";
}

std::string PerTransfer(const std::vector<CodeTransfer>& transfers) {
  std::string out =
      "<section>\n<h2>Per transfer</h2>\n<table class=\"per-transfer\">\n<thead><tr><th class=\"num\">transfer</th>"
      "<th>received</th><th>label</th><th class=\"num\">readings</th><th class=\"num\">quantity</th></tr></thead>\n"
      "<tbody>\n";
  for (const CodeTransfer& t : transfers) {
    std::string quantity = t.quantity.Text();
    if (t.notNumbers) quantity += " (and " + std::to_string(t.notNumbers) + " not a number)";
    out += "<tr><td class=\"num\">" + std::to_string(t.id) + "</td><td>" + Escape(When(t.receivedAt)) +
           "</td><td class=\"label\">" + Escape(t.label) + "</td><td class=\"num\">" + std::to_string(t.readings) +
           "</td><td class=\"num\">" + Escape(quantity) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</section>\n";
}

}  // namespace

// The status is 404 only when no transfer holds the code and the book does not list it either. A
// code the book alone lists gets 200, a count of 0 and the note that it is not counted yet.
std::string CodePage(const Snapshot& snapshot, const std::string& code, const std::vector<CodeTransfer>& transfers,
                     const Book* book, const std::string& database, int* status) {
  Decimal counted;
  for (const CodeTransfer& t : transfers) counted += t.quantity;
  std::optional<Decimal> expected, cost;
  if (book) {
    // Quantity and cost are looked up separately, so a code can have one without the other.
    if (auto it = book->quantities.find(code); it != book->quantities.end()) expected = it->second;
    if (auto it = book->costs.find(code); it != book->costs.end()) cost = it->second;
  }
  *status = transfers.empty() && !expected ? 404 : 200;
  std::string live = "<h1>Code <span class=\"code\" data-figure=\"code\">" + Escape(code) + "</span></h1>\n";
  if (*status == 404) {
    live += "<p class=\"hint\">No transfer holds this code" + std::string(book ? ", and the book does not list it" : "") +
            ".</p>\n";
    return Page(PageFrame{"Code " + code, Tab::Code, snapshot.version, database, snapshot.WithBook()}, live);
  }
  live += "<section class=\"figures\">" + Figure(counted.Text(), "counted", "counted");
  if (book) {
    // A code the book lacks is compared with 0, so its whole count is the difference. Counted 7
    // against 10 expected gives -3, and at a unit cost of 2.5 the value is -7.5.
    const Decimal difference = counted - expected.value_or(Decimal());
    live += Figure(expected ? expected->Text() : "—", expected ? "expected by the book" : "not in the book",
                   "expected") +
            Figure(Signed(difference), "difference", "difference");
    if (cost) live += Figure(Signed(difference * *cost), "value (× unit cost " + cost->Text() + ")", "value");
  }
  live += "</section>\n";
  if (transfers.empty())
    live += "<p class=\"hint\">Not counted yet.</p>\n";
  else
    live += PerLabel(transfers) + PerTransfer(transfers);
  return Page(PageFrame{"Code " + code, Tab::Code, snapshot.version, database, snapshot.WithBook()}, live);
}

// Takes plain text: title and text are escaped here for the body, so callers must not escape them
// first.
std::string MessagePage(const std::string& title, const std::string& text, uint64_t version,
                        const std::string& database, bool withBook) {
  return Page(PageFrame{title, Tab::Other, version, database, withBook},
              "<h1>" + Escape(title) + "</h1>\n<p class=\"hint\">" + Escape(text) + "</p>\n");
}

}  // namespace receiver
