// Replays fuzz inputs without libFuzzer: each file named on the command line
// (or each file inside a directory named there, in name order) is fed once to
// LLVMFuzzerTestOneInput. The run happens with an empty working directory and
// HOME, and afterwards nothing may have appeared outside the terminal
// directory. Exit status 0 when every input ran and nothing leaked.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& entry : fs::directory_iterator(p))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else if (fs::is_regular_file(p)) {
      inputs.push_back(p);
    } else {
      std::fprintf(stderr, "replay: %s: no such file or directory\n", argv[i]);
      return 2;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  // Read every input before leaving the starting directory (relative paths).
  std::vector<std::vector<uint8_t>> data;
  for (const auto& p : inputs) {
    std::ifstream f(p, std::ios::binary);
    data.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  const fuzz::Root& r = fuzz::Dirs();
  if (::chdir(r.cwd.c_str()) != 0) return 2;
  ::setenv("HOME", r.cwd.c_str(), 1);
  for (size_t i = 0; i < data.size(); ++i) {
    // As libFuzzer does, never a null pointer, also for an empty input.
    static const uint8_t blank = 0;
    LLVMFuzzerTestOneInput(data[i].empty() ? &blank : data[i].data(), data[i].size());
  }

  int defects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(r.root)) {
    const fs::path& p = entry.path();
    std::string s = p.string();
    if (s == r.dir || s == r.cwd || s.rfind(r.dir + "/", 0) == 0) continue;
    std::fprintf(stderr, "replay: created outside the terminal directory: %s\n", s.c_str());
    ++defects;
  }
  std::printf("replayed %zu inputs, %d files outside the terminal directory\n", data.size(),
              defects);
  return defects == 0 ? 0 : 1;
}
