// The options part of --help, for both PC programs: every option of a
// CLI11 parser under the heading of its group (groups in the order they
// first appear), one row each, its names and argument on the left and its
// description word-wrapped from a column on the right. Each program says
// how its rows look (HelpLayout) and writes the rest of its help itself.
//
// Header only, with no other include of the project than common/: every
// layer of the PC side may use it.
#pragma once
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "common/text.h"

namespace common {

struct HelpLayout {
  std::string heading = "";  // put before each group's name ("  ": indented, "\n": after a blank line)
  size_t indent = 4;         // blanks before an option's names
  bool shortNames = false;   // a column of short names ("-h, "), blank where an option has none
  bool listHelp = false;     // --help is listed among the options
  bool noteRequiredAndDefault = false;  // "(required)", "(default X)" after the description
  size_t column = 26;        // where the descriptions start
  size_t width = 79;
};

// One row: `names` (from column 0), then `text` from `column` wrapped to
// `width`; names too wide for the column stand on a line of their own.
inline std::string HelpRow(const std::string& names, const std::string& text, size_t column,
                           size_t width) {
  std::string s = names;
  if (names.size() + 2 > column) s += "\n" + std::string(column, ' ');
  else s += std::string(column - names.size(), ' ');
  return s + WrapWords(text, column, column, width) + "\n";
}

// An option's names as its row shows them: "--db FILE", "-h, --help", or a
// positional's name ("ID").
inline std::string HelpNames(const CLI::Option* o, const HelpLayout& l) {
  std::string names(l.indent, ' ');
  if (l.shortNames) names += o->get_snames().empty() ? "    " : "-" + o->get_snames()[0] + ", ";
  if (o->get_positional()) return names + o->get_name(true);
  names += "--" + o->get_lnames().at(0);
  if (!o->get_type_name().empty() && o->get_type_name() != "BOOLEAN") names += " " + o->get_type_name();
  return names;
}

// The options of `app` by group, as --help shows them.
inline std::string OptionsHelp(const CLI::App* app, const HelpLayout& l) {
  std::vector<std::string> groups;
  std::vector<std::vector<const CLI::Option*>> members;
  for (const CLI::Option* o : app->get_options()) {
    if (o->get_lnames().empty() && !o->get_positional()) continue;
    if (!l.listHelp && !o->get_lnames().empty() && o->get_lnames()[0] == "help") continue;
    size_t g = 0;
    while (g < groups.size() && groups[g] != o->get_group()) ++g;
    if (g == groups.size()) {
      groups.push_back(o->get_group());
      members.emplace_back();
    }
    members[g].push_back(o);
  }
  std::string s;
  for (size_t g = 0; g < groups.size(); ++g) {
    s += l.heading + groups[g] + ":\n";
    for (const CLI::Option* o : members[g]) {
      std::string text = o->get_description();
      if (l.noteRequiredAndDefault && o->get_required()) text += " (required)";
      if (l.noteRequiredAndDefault && !o->get_default_str().empty())
        text += " (default " + o->get_default_str() + ")";
      s += HelpRow(HelpNames(o, l), text, l.column, l.width);
    }
  }
  return s;
}

}  // namespace common
