// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/whole_number.h"

#include <algorithm>

namespace sys {

// Reads an optional sign and ASCII digits into a value held at the cap, refusing a text with no
// digits and giving zero no sign.
std::optional<WholeNumber> readWholeNumber(std::string_view text, bool signAllowed, std::uint64_t cap) {
    WholeNumber number;
    std::size_t i = 0;
    if (signAllowed && i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, so nothing overflows: with cap 100, "105" reaches 10, which
        // exceeds (100 - 5) / 10 = 9, and becomes 100.
        number.value = number.value > (cap - digit) / 10 ? cap : number.value * 10 + digit;
        ++number.digits;
    }
    if (number.value == 0)
        number.negative = false;
    return number;
}

} // namespace sys
