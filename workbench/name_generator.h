// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// 変換名 作成 (Command4): the converted names made from the pattern fields, for the records of
// "変換ＴＢ" visited in ascending order of their current names. The names follow the fields' texts as
// they stand, also when typed list texts have put them out of step (c + v other than the total
// length): a name may then hold spaces before ".TIF", or repeat, and the rename pass checks them.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tifnamer {

// The five field texts (UTF-8), as the controls hold them.
struct PatternTexts {
    std::string text1;  // 固定部
    std::string text2;  // 開始番号
    std::string text6;  // 可変部の桁数
    std::string combo1; // 固定部の桁数
    std::string combo2; // 総桁数
};

// A field text the generator cannot work with. field() is the control's name ("Combo1"); what() is
// the text for the user, naming the field by its label and saying that no converted name changed.
class PatternError : public std::runtime_error {
public:
    PatternError(std::string field, std::string message);
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

struct GeneratedNames {
    // Converted names (with ".TIF", at most 12 characters) of the records in name order; size() is the
    // count of records named, the count for Text5.
    std::vector<std::string> names;
    // Set when the run stopped at a serial beyond what the variable part holds: the serial right-aligned
    // in eight characters, then texts::kOverflow's words. The records from names.size() on keep
    // their converted names.
    std::optional<std::string> overflowText;
};

// Names for `recordCount` records visited in name order. Throws PatternError before naming anything
// when Combo1 or Text6 is not a whole number, Combo1 is negative, Text6 is below 1, Text2 does not
// begin with a digit, or Text1 or Text2 is not UTF-8. Combo2 is only compared as text and never fails.
GeneratedNames generateNames(const PatternTexts& pattern, std::size_t recordCount);

} // namespace tifnamer
