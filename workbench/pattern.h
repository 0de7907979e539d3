// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The naming pattern fields of Form1: Text1 固定部, Combo1 固定部の桁数, Combo2 総桁数, Text6 可変部の桁数
// and Text2 開始番号. The window keeps them as control texts; these are the rules it applies to them
// while the user types and picks. The generator (name_generator.h) reads the texts as they stand.

#include <cstdint>
#include <string>
#include <vector>

namespace tifnamer {

// KeyPress of Text1: only "0"-"9" (48-57) and "@", "A"-"Z" (64-90) enter. Everything else, Backspace,
// Enter and small letters included, is discarded: the window sets the code to 0 and beeps.
bool fixedPartAccepts(std::int16_t code);
// KeyPress of Text2: only "0"-"9" enter; the rest is discarded the same way.
bool startNumberAccepts(std::int16_t code);

// Filled into the lists at Load of Form1, in this order; the texts stay "3" and "8".
inline const std::vector<std::string> kFixedLengthItems{"0", "1", "2", "3", "4", "5", "6"}; // Combo1
inline const std::vector<std::string> kTotalLengthItems{"2", "3", "4", "5", "6", "7", "8"}; // Combo2

inline constexpr const char* kInitialFixedPart = "AA";     // Text1
inline constexpr const char* kInitialFixedLength = "3";    // Combo1
inline constexpr const char* kInitialTotalLength = "8";    // Combo2
inline constexpr const char* kInitialVariableLength = "5"; // Text6
inline constexpr const char* kInitialStartNumber = "0";    // Text2

// written: what Text6 holds first, the difference ("" when a list text is no number: Text6 is
// left as it was). text6: what Text6 holds afterwards. refused: the variable part came out below
// one digit (or a list text was not a number); the window writes `written`, shows
// texts::kNoVariablePart, then sets Combo1 "3", Combo2 "8" and Text6 "5" (text6 is then "5"),
// whatever the answer. Either way Text6 is repainted at once.
struct LengthRecompute {
    std::string text6;
    bool refused = false;
    std::string written;
};

// Click of Combo1 or Combo2, with both list texts as they stand after the pick: Text6 becomes
// Combo2 - Combo1, computed in double precision and written as decimal text ("5", "-1", "2.5").
LengthRecompute recomputeVariableLength(const std::string& combo1, const std::string& combo2);

} // namespace tifnamer
