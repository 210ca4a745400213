// The script parser on any text: it either accepts the script or names the
// lines at fault, and never crashes; the duration and key readers likewise.
#include <string>
#include <vector>

#include "host/script.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), n);
  host::Script script;
  std::vector<std::string> errors;
  bool ok = host::ParseScript(text, "fuzz", &script, &errors);
  if (!ok) {
    if (errors.empty() || errors.size() > host::kMaxScriptErrors + 1)
      fuzz::Finding("a rejected script without its errors, or with too many");
    for (const auto& e : errors)
      if (e.rfind("fuzz:", 0) != 0) fuzz::Finding("a script error that does not name the script");
    if (!script.events.empty()) fuzz::Finding("a rejected script left events");
    return 0;
  }
  for (const auto& e : script.events) {
    if (e.line < 1 || e.line > n + 1) fuzz::Finding("an event with a line outside the script");
    bool withText = e.kind == host::ScriptEvent::Kind::Keys || e.kind == host::ScriptEvent::Kind::Scan ||
                    e.kind == host::ScriptEvent::Kind::Serial || e.kind == host::ScriptEvent::Kind::Expect;
    if (withText && static_cast<size_t>(e.text.start) + e.text.length > script.pool.size())
      fuzz::Finding("an event's text outside the pool");
    if (e.kind == host::ScriptEvent::Kind::Scan && script.Text(e).find('\0') != std::string::npos)
      fuzz::Finding("a scan holding a NUL byte");
  }
  // Each token and duration on its own, too.
  uint64_t us;
  int code;
  host::ParseDuration(text, &us);
  if (host::ParseKey(text, &code) && (code < 0 || code > 255)) fuzz::Finding("a key code past 255");
  return 0;
}
