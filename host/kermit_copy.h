// The served copy of a Kermit hand-over: a private directory of the
// terminal's plain files, made when the mode starts, and the removal of one
// that a killed process left behind.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/kermit.h"

namespace host::kermit {

// What went into the copy and what was left out.
struct Snapshot {
  std::vector<std::string> served;                           // in name order
  std::vector<std::pair<std::string, std::string>> leftOut;  // name, why
};

// The directory the private copies go under: `base`, or else $TMPDIR (when
// it is a plain path), else /tmp.
std::string BaseOf(const std::string& base);

// A path Kermit's command line takes as it is: its commands are separated by
// commas and its words by blanks.
bool IsPlainPath(const std::string& p);

// A name as it may be shown: control characters become '?'.
std::string Shown(const std::string& name);

// Removes `name` under the directory `base`, never following a link.
void RemoveTree(const std::string& base, const std::string& name);

// The private copy of the files of `directory` that may be served, within
// the bounds of `o`, in a directory named after this process under `base`,
// so that a later start can tell when it was left behind. Its path, or
// empty with *error set; *name is set (the directory's name under `base`)
// as soon as the directory exists, so that the caller can remove it.
std::string MakePrivateCopy(const std::string& base, int directory, const KermitOptions& o,
                            Snapshot* snap, std::string* name, std::string* error);

}  // namespace host::kermit
