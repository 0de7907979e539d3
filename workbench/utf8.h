// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Strict UTF-8, the form in which the program holds every text: no overlong forms, no
// surrogates, nothing past U+10FFFF. Names, fields and title lines all count characters this way.

#include <cstddef>
#include <string_view>

namespace tifnamer {

// Decodes the sequence at s[i]: its length in bytes, or 0 when it is not a well-formed one.
inline std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t len;
    char32_t least;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

inline std::size_t utf8Length(std::string_view s, std::size_t i) {
    char32_t cp;
    return decodeUtf8(s, i, cp);
}

inline bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

} // namespace tifnamer
