// The system calls of a run as strace logs them (strace -f -y -xx -s N -o
// LOG): one call a line, each argument as strace writes it, strings and the
// paths behind descriptors in \xHH escapes. Only what the power-cut explorer
// needs: the name, the arguments, the result and the path of a descriptor.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace powercut {

struct Call {
  int pid = 0;
  std::string name;               // "openat2", "write", ...
  std::vector<std::string> args;  // as written, split at the top-level commas
  long long result = -1;          // the number before any <path> or error name
  std::string resultPath;         // the path strace shows behind a descriptor returned
};

// Bytes of a string as strace -xx writes it ("\x41\x42"), quotes included or
// not; other characters stand for themselves.
inline std::string Unescape(const std::string& s) {
  std::string out;
  size_t i = 0, end = s.size();
  if (end >= 2 && s[0] == '"') {
    i = 1;
    end = s.rfind('"');
  }
  while (i < end) {
    if (s[i] == '\\' && i + 4 <= end && s[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 4;
    } else if (s[i] == '\\' && i + 1 < end) {
      const char c = s[i + 1];
      out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '0' ? '\0' : c);
      i += 2;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// A descriptor argument "3<\x2f...>": its number and the path behind it.
struct Descriptor {
  int fd = -1;
  std::string path;
};
inline Descriptor DescriptorOf(const std::string& arg) {
  Descriptor d;
  const size_t lt = arg.find('<');
  d.fd = std::atoi(arg.substr(0, lt).c_str());
  if (arg.rfind("AT_FDCWD", 0) == 0) d.fd = -100;
  if (lt != std::string::npos && arg.back() == '>') d.path = Unescape(arg.substr(lt + 1, arg.size() - lt - 2));
  return d;
}

namespace detail {

// The arguments between the parentheses that open at `open`, split at the
// commas outside strings, braces, brackets and descriptor paths; the index
// just after the closing parenthesis.
inline size_t SplitArguments(const std::string& line, size_t open, std::vector<std::string>* args) {
  int depth = 0;
  bool quoted = false;
  std::string current;
  size_t i = open + 1;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      current.push_back(c);
      if (c == '\\' && i + 1 < line.size()) current.push_back(line[++i]);
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '{' || c == '[' || c == '<') {
      ++depth;
    } else if ((c == ')' || c == '}' || c == ']' || c == '>') && depth > 0) {
      --depth;
    } else if (c == ')' && depth == 0) {
      break;
    } else if (c == ',' && depth == 0) {
      args->push_back(current);
      current.clear();
      if (i + 1 < line.size() && line[i + 1] == ' ') ++i;
      continue;
    }
    current.push_back(c);
  }
  if (!current.empty() || !args->empty()) args->push_back(current);
  return i + 1;
}

}  // namespace detail

// One complete call line ("PID name(args) = result"); nothing for signals,
// exits and anything else.
inline std::optional<Call> ParseCall(const std::string& line) {
  Call c;
  size_t i = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 0) return std::nullopt;
  c.pid = std::atoi(line.substr(0, i).c_str());
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t open = line.find('(', i);
  if (open == std::string::npos) return std::nullopt;
  c.name = line.substr(i, open - i);
  if (c.name.empty() || c.name.find_first_of(" <+-") != std::string::npos) return std::nullopt;
  size_t after = detail::SplitArguments(line, open, &c.args);
  const size_t eq = line.find("= ", after);
  if (eq == std::string::npos) return std::nullopt;
  const std::string result = line.substr(eq + 2);
  c.result = std::strtoll(result.c_str(), nullptr, 10);
  const size_t lt = result.find('<');
  if (lt != std::string::npos && c.result >= 0) {
    const size_t gt = result.rfind('>');
    if (gt != std::string::npos && gt > lt) c.resultPath = Unescape(result.substr(lt + 1, gt - lt - 1));
  }
  return c;
}

// Every complete call of the log, in order. A call that strace split in two
// ("<unfinished ...>", then "<... name resumed>") is put back together.
inline std::vector<Call> ReadLog(const std::string& path) {
  std::vector<Call> calls;
  std::map<int, std::string> unfinished;  // pid -> the first half
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t u = line.find(" <unfinished ...>");
    if (u != std::string::npos) {
      const int pid = std::atoi(line.c_str());
      unfinished[pid] = line.substr(0, u);
      continue;
    }
    const size_t r = line.find("<... ");
    if (r != std::string::npos) {
      const int pid = std::atoi(line.c_str());
      const size_t resumed = line.find(" resumed>", r);
      auto first = unfinished.find(pid);
      if (first == unfinished.end() || resumed == std::string::npos) continue;
      line = first->second + line.substr(resumed + 9);
      unfinished.erase(first);
    }
    if (auto c = ParseCall(line)) calls.push_back(std::move(*c));
  }
  return calls;
}

}  // namespace powercut
