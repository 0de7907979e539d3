// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Enums that print by name in a failing GoogleTest check, instead of as a dump of their bytes: each
// gets a PrintTo in its own namespace, made with printName over its enumerators in order.

#include <cstddef>
#include <ostream>

namespace support {

template <class Enum, std::size_t N> void printName(Enum e, const char* const (&names)[N], std::ostream* os) {
    const auto i = static_cast<std::size_t>(e);
    if (i < N)
        *os << names[i];
    else
        *os << "(value " << i << ")"; // a value added since
}

} // namespace support
