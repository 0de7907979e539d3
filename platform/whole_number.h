// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one reader of whole numbers typed or shown in the window's texts (Text5, the length lists,
// Text6), so that every command reads "08" or "+3" the same way.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace sys {

struct WholeNumber {
    bool negative = false;   // never for 0
    std::uint64_t value = 0; // at most the cap
    std::size_t digits = 0;  // as written, leading zeros too
};

// An optional sign (where signAllowed), then decimal digits and nothing else; none for any other
// text. Values above `cap` read as `cap`, so a long row of digits cannot overflow.
std::optional<WholeNumber> readWholeNumber(std::string_view text, bool signAllowed = true,
                                           std::uint64_t cap = std::numeric_limits<std::uint32_t>::max());

} // namespace sys
