// The scenarios of tests/scenarios: the name of each script, in order.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> ScenarioNames() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(VELMO_SOURCE_DIR "/tests/scenarios"))
    if (e.path().extension() == ".script") out.push_back(e.path().stem());
  std::sort(out.begin(), out.end());
  return out;
}
