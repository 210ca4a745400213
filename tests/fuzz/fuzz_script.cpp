// The script parser on any text: it either accepts the script or names the
// lines at fault, and never crashes; the duration and key readers likewise.
#include <string>
#include <vector>

#include "host/script.h"
#include "tests/fuzz/fuzz_comune.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dati, size_t n) {
  if (n > 4096) return 0;
  const std::string testo(reinterpret_cast<const char*>(dati), n);
  host::Script script;
  std::vector<std::string> errori;
  bool ok = host::ParseScript(testo, "fuzz", &script, &errori);
  if (!ok) {
    if (errori.empty() || errori.size() > host::kMaxScriptErrors + 1)
      fuzz::Trovato("a rejected script without its errors, or with too many");
    for (const auto& e : errori)
      if (e.rfind("fuzz:", 0) != 0) fuzz::Trovato("a script error that does not name the script");
    if (!script.events.empty()) fuzz::Trovato("a rejected script left events");
    return 0;
  }
  for (const auto& e : script.events) {
    if (e.line < 1 || e.line > n + 1) fuzz::Trovato("an event with a line outside the script");
    bool conTesto = e.kind == host::ScriptEvent::Kind::Keys || e.kind == host::ScriptEvent::Kind::Scan ||
                    e.kind == host::ScriptEvent::Kind::Serial || e.kind == host::ScriptEvent::Kind::Expect;
    if (conTesto && static_cast<size_t>(e.text.start) + e.text.length > script.pool.size())
      fuzz::Trovato("an event's text outside the pool");
    if (e.kind == host::ScriptEvent::Kind::Scan && script.Text(e).find('\0') != std::string::npos)
      fuzz::Trovato("a scan holding a NUL byte");
  }
  // Each token and duration on its own, too.
  uint64_t us;
  int codice;
  host::ParseDuration(testo, &us);
  if (host::ParseKey(testo, &codice) && (codice < 0 || codice > 255)) fuzz::Trovato("a key code past 255");
  return 0;
}
