// SPDX-License-Identifier: BSD-2-Clause
// A 5 x 7 bitmap font for the labels on the pictures: digits, capitals (small
// letters are drawn as capitals) and the punctuation of numbers and units.
#pragma once

#include <array>
#include <cstdint>

namespace workbench {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Rows top to bottom, bit 4 the leftmost pixel; a blank glyph for characters
// the font lacks.
std::array<uint8_t, kGlyphHeight> glyph(char c);

}  // namespace workbench
