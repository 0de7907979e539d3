// SPDX-License-Identifier: GPL-3.0-or-later
// The rules for one file name of a record, and the names the program keeps for itself.
#include "workbench/rename_pass.h"

#include "workbench/utf8.h"

#include <string_view>

namespace tifnamer {
namespace {

bool forbiddenChar(char32_t c) {
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case 0x7F:
        return true;
    default:
        return c < 0x20;
    }
}

// One pass over strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
const sys::Text* nameFault(std::string_view s) {
    std::size_t chars = 0;
    bool forbidden = false;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        char32_t cp;
        const std::size_t len = decodeUtf8(s, i, cp);
        if (len == 0)
            return &texts::kNameBadEncoding;
        forbidden = forbidden || forbiddenChar(cp);
        i += len;
    }
    if (chars > kNameSize)
        return &texts::kNameTooLong;
    if (forbidden)
        return &texts::kNameForbiddenChars;
    return nullptr;
}

} // namespace

const std::vector<std::string>& programFileNames() {
    static const std::vector<std::string> names{"＠ＦＤＢ.MDB", "title.idx", "title.csv"};
    return names;
}

std::optional<std::string> invalidNameReason(std::optional<std::string_view> name) {
    if (!name)
        return sys::fill(texts::kNameMissing);
    if (name->find_first_not_of(' ') == std::string_view::npos)
        return sys::fill(texts::kNameEmpty);
    if (const sys::Text* fault = nameFault(*name))
        return sys::fill(*fault, {{"limit", std::to_string(kNameSize)}});
    if (*name == "." || *name == "..")
        return sys::fill(texts::kNameUnusable);
    return std::nullopt;
}

} // namespace tifnamer
