// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message.h"

#include <cerrno>
#include <cstdio>

namespace sys {

namespace {

// Calls f(literal) and f(part name) in turn along the pattern; `isPart` says which.
template <typename F> bool walk(std::string_view pattern, F&& f) {
    std::size_t i = 0;
    // "a{b}c" gives f("a", false), f("b", true), f("c", false); an empty pattern gives no call and
    // true.
    while (i < pattern.size()) {
        const std::size_t open = pattern.find_first_of("{}", i);
        if (open == std::string_view::npos) {
            f(pattern.substr(i), false);
            return true;
        }
        if (pattern[open] == '}')
            return false;
        const std::size_t close = pattern.find_first_of("{}", open + 1);
        // Searching for either brace catches a second "{" before the "}"; close == open + 1
        // refuses "{}". Pieces before the fault have already gone to f.
        if (close == std::string_view::npos || pattern[close] == '{' || close == open + 1)
            return false;
        f(pattern.substr(i, open - i), false);
        f(pattern.substr(open + 1, close - open - 1), true);
        i = close + 1;
    }
    return true;
}

} // namespace

std::string fill(const Text& text, std::initializer_list<Part> parts) {
    std::string out;
    out.reserve(text.pattern.size() + 64);
    const bool ok = walk(text.pattern, [&](std::string_view piece, bool isPart) {
        if (!isPart) {
            out += piece;
            return;
        }
        // The first part of that name wins. Its value is appended as it is and not walked again,
        // so braces in a file name do no harm.
        for (const Part& p : parts)
            if (p.name == piece) {
                out += p.value;
                return;
            }
        out += '{';
        out += piece;
        out += '}';
    });
    if (!ok) // a pattern the catalogue's test refuses: say it as it stands rather than half of it
        return std::string(text.pattern);
    return out;
}

std::vector<std::string_view> partsOf(std::string_view pattern) {
    // The views point into the pattern's own characters, which must outlive the result.
    std::vector<std::string_view> names;
    // The result of walk is ignored: a malformed pattern yields the names found before the fault.
    walk(pattern, [&](std::string_view piece, bool isPart) {
        if (!isPart)
            return;
        for (std::string_view n : names)
            if (n == piece)
                return;
        names.push_back(piece);
    });
    return names;
}

bool wellFormed(std::string_view pattern) {
    return walk(pattern, [](std::string_view, bool) {});
}

void log(std::string_view line) {
    // A string_view need not end in a zero byte, so the precision bounds what is read.
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

void tell(const std::vector<Message>& messages) {
    for (const Message& m : messages) {
        // Logged before the box, so the words are already written while it waits for an answer.
        if (!m.technical.empty())
            log(m.technical);
        ask(m.text, Buttons::OK, m.icon, m.title);
    }
}

} // namespace sys
