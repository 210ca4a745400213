// Pieces of the PC tools that receive the terminal's downloads: the files
// they write and the readings as CSV.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Writes `dati` to `percorso` so that the file either keeps its old content
// or holds the new one in full: a temporary file beside it, flushed to disk,
// then renamed over it. False with *errore set on failure (nothing changed).
bool ScriviAtomico(const std::string& percorso, const std::vector<uint8_t>& dati,
                   std::string* errore);

// The export lines (CODE;QTY with a decimal comma, CR LF, code page 437) as
// UTF-8 CSV with the header "code,quantity", a decimal point and CR LF line
// ends; fields are quoted as RFC 4180 asks. The quantity is what follows the
// last ";" of a line (a code may itself hold ";"); a line without ";" is a
// code with an empty quantity; empty lines are skipped.
std::string CsvDaEsportazione(const std::vector<uint8_t>& dati);

// "5s", "500ms", "2m", "1.5s" or a bare number of seconds; false when the
// text is none of these.
bool LeggiDurata(const std::string& testo, double* secondi);

}  // namespace host
