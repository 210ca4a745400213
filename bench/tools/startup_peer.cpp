// The peer of a headless start-up in the performance report: a minimal C++
// program that reads its arguments and one file (the one after --script),
// as velmo does before it runs a script, and ends. Linked statically.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string script;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--script") == 0) script = argv[i + 1];
  std::FILE* f = std::fopen(script.c_str(), "rb");
  if (f == nullptr) return 2;
  std::string text;
  char block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
  std::fclose(f);
  return text.empty() ? 1 : 0;
}
