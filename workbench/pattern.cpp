// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/pattern.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace tifnamer {

namespace {

// A list text read as a number: an optional sign, digits with an optional decimal point and an
// optional exponent, nothing around them. Any other text (or one out of double's range) is none.
std::optional<double> readNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    auto digits = [&] {
        std::size_t n = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++n;
        }
        return n;
    };
    std::size_t mantissaDigits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// The decimal text VB gives a double: 15 significant digits, no trailing zeros, an exponent only
// from 1E+15 up or below 0.0001. to_chars, unlike printf, does not follow the locale.
std::string doubleText(double value) {
    if (value == 0)
        value = 0; // no "-0"
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string text(buf, ec == std::errc{} ? end : buf);
    for (char& ch : text)
        if (ch == 'e')
            ch = 'E';
    return text;
}

} // namespace

bool fixedPartAccepts(std::int16_t code) {
    return !(code < 48 || code > 90 || (code > 57 && code < 64));
}

bool startNumberAccepts(std::int16_t code) {
    return !(code < 48 || code > 57);
}

LengthRecompute recomputeVariableLength(const std::string& combo1, const std::string& combo2) {
    const LengthRecompute reset{kInitialVariableLength, true, {}};
    const auto total = readNumber(combo2);
    const auto fixed = readNumber(combo1);
    if (!total || !fixed)
        return reset; // only a typed list text gets here; treated as no variable part
    const double difference = *total - *fixed;
    if (!std::isfinite(difference))
        return reset;
    std::string text6 = doubleText(difference);
    // The check reads the written text back, so it sees the rounding of the text.
    const auto readBack = readNumber(text6);
    if (!readBack || *readBack < 1)
        return {kInitialVariableLength, true, text6};
    return {text6, false, text6};
}

} // namespace tifnamer
