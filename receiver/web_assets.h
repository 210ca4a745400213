// The files the web view's pages load, all served by the program itself
// (no network, no font or script from elsewhere): the style sheet, the
// script of the live updates and sorting, the icon.
#pragma once
#include <string_view>

namespace receiver {

struct Asset {
  std::string_view path;  // "/assets/style.css"
  const char* type;       // its Content-Type
  std::string_view body;
};

// The asset at `path`, or nullptr.
const Asset* FindAsset(std::string_view path);

}  // namespace receiver
