// The interactive terminal's window: where each part goes, and the bezel
// around the display.
#pragma once
#include <string>
#include <vector>

namespace host::ui {

// The window: the bezel with the display, then status, legend, note and the
// scan prompt, in a block of kWidth x kHeight characters.
inline constexpr int kWidth = 62;
inline constexpr int kHeight = 22;
inline constexpr int kBezelWidth = 28;
// Offsets inside the block.
inline constexpr int kXBezel = (kWidth - kBezelWidth) / 2;
inline constexpr int kXCells = kXBezel + 4, kYCells = 2;  // first display cell
inline constexpr int kYStatus = 14, kYKeys = 17, kYLegend = 19, kYNote = 20, kYPrompt = 21;

// The bezel around the display, row by row (kBezelWidth wide), without
// the display's cells (blanks) and the marker row's contents.
const std::vector<std::string>& Bezel();

}  // namespace host::ui
