// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and rewriting the title list from arbitrary bytes: the conversions round-trip, a line keeps
// its fields, and a rewrite of a folder either writes the whole title.csv or leaves the folder as it was.
#include "workbench/title_list.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;
using namespace tifnamer;
using tifnamer_fuzz::check;

namespace {

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Current names matched without regard to ASCII case, as the caller's lookup does. "BAD.TIF" leads to
// a name Shift JIS cannot hold, so a rewrite that meets it fails part way.
const std::map<std::string, std::string>& table() {
    static const std::map<std::string, std::string> t{{"scan0001.tif", "AA_00000.TIF"},
                                                      {"scan0002.tif", "AA_00001.TIF"},
                                                      {"表紙.tif", "AA_00002.TIF"},
                                                      {"ab", "X"},
                                                      {"", "EMPTY"},
                                                      {"bad.tif", "\u00A5.TIF"}};
    return t;
}

const std::string* lookup(std::string_view key) {
    const auto it = table().find(lower(key));
    return it == table().end() ? nullptr : &it->second;
}

// Start offsets of the code points of strict UTF-8, or nullopt when it is not that.
std::optional<std::vector<std::size_t>> utf8Starts(std::string_view s) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp, min;
        if (b0 < 0x80)
            len = 1, cp = b0, min = 0;
        else if ((b0 & 0xE0) == 0xC0)
            len = 2, cp = b0 & 0x1F, min = 0x80;
        else if ((b0 & 0xF0) == 0xE0)
            len = 3, cp = b0 & 0x0F, min = 0x800;
        else if ((b0 & 0xF8) == 0xF0)
            len = 4, cp = b0 & 0x07, min = 0x10000;
        else
            return std::nullopt;
        if (s.size() - i < len)
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        starts.push_back(i);
        i += len;
    }
    return starts;
}

void appendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lines as title.idx holds them: CR LF or a lone CR ends a line, an LF alone belongs to it, and a
// line end at the very end starts no further line.
std::vector<std::string> splitLines(std::string_view s) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t cr = s.find('\r', pos);
        if (cr == std::string_view::npos) {
            lines.emplace_back(s.substr(pos));
            break;
        }
        lines.emplace_back(s.substr(pos, cr - pos));
        pos = cr + 1;
        if (pos < s.size() && s[pos] == '\n')
            ++pos;
    }
    return lines;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t pos = 0;;) {
        const std::size_t comma = line.find(',', pos);
        fields.push_back(line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
        if (comma == std::string_view::npos)
            return fields;
        pos = comma + 1;
    }
}

struct ExpectedLine {
    std::string text;
    bool unmatched = false;
    std::optional<std::string> key;
};

// The rewrite of one decoded line, worked out on code points: a field of three characters or more
// loses its first two and its last; the first field of a line with a comma is looked up.
ExpectedLine expectedLine(std::string_view line) {
    ExpectedLine e;
    if (line.empty())
        return e;
    const auto fields = splitFields(line);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::string_view field = fields[f];
        const auto starts = utf8Starts(field);
        check(starts.has_value(), "decoded field is not UTF-8");
        std::string_view value = field;
        const bool stripped = starts->size() >= 3;
        if (stripped)
            value = field.substr((*starts)[2], starts->back() - (*starts)[2]);
        if (f > 0)
            e.text += ',';
        e.text += '"';
        if (f == 0 && fields.size() > 1 && stripped) {
            e.key = std::string(value);
            if (const std::string* converted = lookup(value)) {
                e.text += *converted;
            } else {
                e.unmatched = true;
                e.text += value;
            }
        } else {
            e.text += value;
        }
        e.text += '"';
    }
    return e;
}

// A line that is not UTF-8 is none of the program's business, but it must not crash it, and the
// fields stay apart: as many commas out as in, each field quoted.
void checkFieldsKept(std::string_view line) {
    bool unmatched = false;
    const std::string out = rewriteTitleLine(line, lookup, &unmatched);
    if (line.empty()) {
        check(out.empty(), "empty line gave output");
        return;
    }
    const auto in = splitFields(line);
    const auto outFields = splitFields(out);
    check(outFields.size() == in.size(), "field count changed");
    for (std::string_view f : outFields)
        check(f.size() >= 2 && f.front() == '"' && f.back() == '"', "field not quoted");
}

std::optional<std::string> decodeOrNull(std::string_view bytes) {
    try {
        return cp932ToUtf8(bytes);
    } catch (const TitleListError&) {
        return std::nullopt;
    }
}

std::optional<std::string> encodeOrNull(std::string_view utf8) {
    try {
        return utf8ToCp932(utf8);
    } catch (const TitleListError&) {
        return std::nullopt;
    }
}

// (a) Decoding gives UTF-8 that encodes back to bytes of the same text; encoding anything gives
// bytes that decode to exactly the text given.
void checkConversions(std::string_view bytes) {
    if (const auto decoded = decodeOrNull(bytes)) {
        check(utf8Starts(*decoded).has_value(), "cp932ToUtf8 gave invalid UTF-8");
        const auto again = encodeOrNull(*decoded);
        check(again.has_value(), "decoded text does not encode again");
        check(decodeOrNull(*again) == decoded, "decode(encode(decode(x))) != decode(x)");
    }
    if (const auto encoded = encodeOrNull(bytes)) {
        check(utf8Starts(bytes).has_value(), "utf8ToCp932 accepted invalid UTF-8");
        check(decodeOrNull(*encoded) == std::string(bytes), "decode(encode(x)) != x");
    }
    // The input read as code points, so that every character can be reached, not just the few
    // that random bytes happen to spell.
    std::string text;
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        const char32_t cp = (static_cast<unsigned char>(bytes[i]) << 16 |
                             static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2])) %
                            0x110000;
        if (cp < 0xD800 || cp > 0xDFFF)
            appendUtf8(cp, text);
    }
    if (const auto encoded = encodeOrNull(text))
        check(decodeOrNull(*encoded) == text, "decode(encode(code points)) != code points");
}

// (b) Each decoded line against the worked-out rewrite.
void checkLines(std::string_view bytes) {
    for (const std::string& raw : splitLines(bytes)) {
        checkFieldsKept(raw);
        const auto decoded = decodeOrNull(raw);
        if (!decoded)
            continue;
        bool unmatched = true;
        const std::string out = rewriteTitleLine(*decoded, lookup, &unmatched);
        const ExpectedLine e = expectedLine(*decoded);
        check(out == e.text, "rewriteTitleLine differs from the worked-out line");
        check(unmatched == e.unmatched, "unmatched flag wrong");
    }
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot write fixture");
}

// (c) A rewrite of a folder holding the bytes as title.idx (and, for odd sizes, an old title.csv).
// For sizes that are a multiple of eight a long first line goes before them, so that title.idx is
// read in two chunks, the first ending at byte input[0] % size of the input.
void checkRewrite(std::string_view input) {
    constexpr std::size_t kChunk = 64 * 1024; // title_list.cpp reads this much at a time
    std::string padded;
    if (!input.empty() && input.size() % 8 == 0) {
        const std::size_t first = kChunk - static_cast<unsigned char>(input[0]) % input.size();
        padded = "=\"" + std::string(first - 5, 'x') + "\"\r\n";
        padded += input;
    }
    const std::string_view bytes = padded.empty() ? input : std::string_view(padded);
    const fs::path& dir = tifnamer_fuzz::scratchFolder("title_list");
    tifnamer_fuzz::emptyFolder(dir);
    const std::string oldCsv = "=\"old\",x\r\n";
    const bool withOld = input.size() % 2 == 1;
    writeAll(dir / "title.idx", bytes);
    if (withOld)
        writeAll(dir / "title.csv", oldCsv);

    // What the rewrite must give, line by line; nullopt when some line cannot be read or written.
    std::optional<std::string> csv = std::string();
    bool readable = true;
    std::size_t unmatched = 0;
    std::vector<std::string> samples;
    std::vector<std::size_t> nonEmpty;
    const auto lines = splitLines(bytes);
    for (std::size_t i = 0; i < lines.size() && readable; ++i) {
        const auto decoded = decodeOrNull(lines[i]);
        if (!decoded) {
            csv.reset();
            readable = false;
            break;
        }
        if (!csv)
            continue; // the rewrite stops at the first failure, checkTitleList reads on
        if (!decoded->empty())
            nonEmpty.push_back(i + 1);
        const ExpectedLine e = expectedLine(*decoded);
        if (e.unmatched) {
            ++unmatched;
            if (samples.size() < 5)
                samples.push_back(*e.key);
        }
        const auto encoded = encodeOrNull(e.text);
        if (!encoded)
            csv.reset();
        else
            *csv += *encoded + "\r\n";
    }

    bool checkThrew = false;
    try {
        checkTitleList(dir.string());
    } catch (const TitleListError&) {
        checkThrew = true;
    }
    check(checkThrew == !readable, "checkTitleList disagrees with the line decoding");

    std::vector<std::size_t> seen;
    std::optional<TitleRewriteResult> result;
    try {
        result = rewriteTitleList(dir.string(), lookup, [&](std::size_t n) { seen.push_back(n); });
    } catch (const std::runtime_error&) {
    }

    const auto names = tifnamer_fuzz::entryNames(dir);
    check(readAll(dir / "title.idx") == bytes, "title.idx changed");
    if (!result) {
        check(!csv.has_value(), "rewriteTitleList failed on a list that can be rewritten");
        check(names.size() == (withOld ? 2u : 1u), "a failed rewrite left a file behind");
        if (withOld)
            check(readAll(dir / "title.csv") == oldCsv, "a failed rewrite changed the old title.csv");
        else
            check(!fs::exists(dir / "title.csv"), "a failed rewrite left a title.csv");
        return;
    }
    check(csv.has_value(), "rewriteTitleList succeeded on a list that cannot be rewritten");
    check(names.size() == 2u, "a temporary file was left");
    const std::string written = readAll(dir / "title.csv");
    check(written == *csv, "title.csv differs from the worked-out rewrite");
    check(static_cast<std::size_t>(std::count(written.begin(), written.end(), '\r')) == result->lines,
          "title.csv line count != lines read");
    check(result->lines == lines.size(), "lines read != lines of the file");
    check(result->unmatchedKeys == unmatched && result->unmatchedSamples == samples, "unmatched keys wrong");
    check(seen == nonEmpty, "onLine not called once for each non-empty line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkConversions(bytes);
    checkLines(bytes);
    if (size <= 4096)
        checkRewrite(bytes);
    return 0;
}
