// The script of a headless run: one line each for keys, typed text, scans,
// serial bytes, waits, pace, scanner status, clock, and the observations
// `screen` and `expect`.
//
// A parsed script is a list of small fixed-size events (16 bytes each) and
// one pool of bytes that holds their texts: the key codes of a `key` or
// `type` line, the bytes of a scan or of serial input, the text an `expect`
// looks for. A line makes at most one event, so a script of a million key
// lines or a `type` line of megabytes stays a few times its own size.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/duration.h"

namespace host {

struct ScriptEvent {
  enum class Kind : uint8_t {
    Keys,      // key presses, one after the other (codes in the pool, one byte each)
    Scan,      // one decoded code for the scanner (bytes in the pool)
    Serial,    // bytes arriving at the port (in the pool)
    Wait,      // `duration`
    Pace,      // `duration`
    Scanner,   // status bytes bl, ah, bh of the following scans
    Clock,     // `seconds`: the terminal's date and time, as seconds since 1970 (UTC)
    Screen,    // observation: dump the display
    Expect,    // observation: the display shows the text (row 0: in any row; 1..8: as that row)
  };
  struct Span {
    uint32_t start, length;  // in Script::pool
  };

  Kind kind = Kind::Keys;
  uint8_t bl = 0, ah = 0, bh = 0;  // Scanner; Expect: `row` is bl
  uint32_t line = 0;               // line of the script, from 1
  union {
    uint64_t duration = 0;  // Wait, Pace: microseconds
    int64_t seconds;        // Clock
    Span text;              // Keys, Scan, Serial, Expect
  };

  bool IsObservation() const;
  uint8_t Row() const { return bl; }
};
static_assert(sizeof(ScriptEvent) == 16, "an event costs 16 bytes beside its text");

// How a run takes an event of a kind: given, for every word of the script,
// in the one table of the words (script.cpp), beside the word's parser.
enum class ScriptTiming : uint8_t {
  Input,        // due one pace after the previous event was done (key, scan, serial)
  Wait,         // done once its duration has passed since the previous one
  Setting,      // takes effect at once, between events (pace, scanner, clock)
  Observation,  // not an event: looks at the display at an input request
};
ScriptTiming TimingOf(ScriptEvent::Kind kind);

inline bool ScriptEvent::IsObservation() const { return TimingOf(kind) == ScriptTiming::Observation; }

struct Script {
  std::string name = "script";  // for messages: "NAME:LINE: ..."
  std::vector<ScriptEvent> events;
  std::string pool;

  std::string_view Text(const ScriptEvent& e) const {
    return std::string_view(pool).substr(e.text.start, e.text.length);
  }
};

// At most this many bad lines are reported.
inline constexpr size_t kMaxScriptErrors = 20;

// Parses the whole script. On success fills `script` and returns true. On
// bad lines returns false with one message per bad line ("NAME:LINE: ..."),
// at most kMaxScriptErrors of them and then one that says how many more were
// found; `script` is left untouched.
bool ParseScript(std::string_view text, const std::string& name, Script* script,
                 std::vector<std::string>* errors);

// "500ms", "3s", "4m", "1.5s", ".5s", "250us", "2h" or "0" -> microseconds
// (common/duration.h: one parser for the durations of both programs).
using common::ParseDuration;

// A key name of the script (ENT, ESC, BS, LEFT, RIGHT, F1..F8, #N with N up
// to 255, or one printable character) -> its key code.
bool ParseKey(std::string_view token, int* code);

}  // namespace host
