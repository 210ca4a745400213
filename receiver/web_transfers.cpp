// The transfers page: every transfer, as `velmo-receive transfers` lists
// them, with the flag of one whose readings an earlier transfer under
// another label already had.
#include "receiver/web_html.h"
#include "receiver/web_pages.h"

namespace receiver {

// Builds the page from one snapshot, so the rows and the version number put in the frame come from
// the same read. With no transfers it returns early with a hint and no table.
std::string TransfersPage(const Snapshot& s, const std::string& database) {
  std::string live = "<h1>Transfers</h1>\n";
  if (s.transfers.empty()) {
    live += "<p class=\"hint\">No transfer yet.</p>\n";
    return Page(PageFrame{"Transfers", Tab::Transfers, s.version, database, s.WithBook()}, live);
  }
  live +=
      "<table class=\"transfers\">\n<thead><tr><th class=\"num\">id</th><th>received</th><th>label</th><th>method</th>"
      "<th class=\"num\">records</th><th class=\"num\">total</th><th>sha256</th><th>note</th></tr></thead>\n<tbody>\n";
  for (const Transfer& t : s.transfers) {
    std::string note;
    // A sameAs of 0 means no earlier twin and leaves the note cell empty.
    if (t.sameAs)
      note = "<span class=\"flag\" data-flag=\"same-readings\">" +
             Escape("the same readings as transfer " + std::to_string(t.sameAs) + " (" + t.sameAsLabel + ")") +
             "</span>";
    // Text fields go through Escape, while note is already markup whose text was escaped above;
    // escaping it again would show its tags. Only the first 16 characters of the hash are shown.
    live += "<tr data-transfer=\"" + std::to_string(t.id) + "\"><td class=\"num\">" + std::to_string(t.id) +
            "</td><td>" + Escape(When(t.receivedAt)) + "</td><td class=\"label\">" + Escape(t.label) + "</td><td>" +
            Escape(t.method) + "</td><td class=\"num\">" + std::to_string(t.records) + "</td><td class=\"num\">" +
            Escape(t.total) + "</td><td class=\"hash\">" + Escape(t.sha256.substr(0, 16)) + "</td><td>" + note +
            "</td></tr>\n";
  }
  live += "</tbody>\n</table>\n";
  return Page(PageFrame{"Transfers", Tab::Transfers, s.version, database, s.WithBook()}, live);
}

}  // namespace receiver
