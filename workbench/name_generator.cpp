// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/name_generator.h"

#include "platform/whole_number.h"
#include "workbench/messages.h"
#include "workbench/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

namespace tifnamer {

PatternError::PatternError(std::string field, std::string message)
    : std::runtime_error(std::move(message)), field_(std::move(field)) {}

namespace {

constexpr std::size_t kBufferWidth = 8; // fixed-part, number and name buffers
constexpr std::size_t kEchoLimit = 32;  // characters of a wrong text quoted in a message

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The first `count` characters of valid UTF-8, one view per character.
std::vector<std::string_view> firstCharacters(std::string_view s, std::size_t count) {
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < s.size() && chars.size() < count;) {
        const std::size_t n = utf8Length(s, i);
        chars.push_back(s.substr(i, n));
        i += n;
    }
    return chars;
}

PatternError wrongField(const char* field, const sys::Text& label, const std::string& text) {
    std::string echo;
    if (isUtf8(text)) {
        const auto chars = firstCharacters(text, kEchoLimit + 1);
        std::string shown;
        for (std::size_t k = 0; k < std::min(chars.size(), kEchoLimit); ++k)
            shown += chars[k];
        if (chars.size() > kEchoLimit)
            shown += "…";
        echo = sys::fill(texts::kFieldEcho, {{"text", shown}});
    }
    return PatternError(field, sys::fill(texts::kFieldWrong, {{"field", sys::fill(label)},
                                                              {"echo", echo},
                                                              {"notDone", sys::fill(texts::kNamesNotChanged)}}));
}

// Text6 compared as text: "1" to "8" give the largest serial of that many digits, any other text 0.
std::int64_t serialLimit(const std::string& text6) {
    static constexpr std::array<std::string_view, 8> kDigits{"1", "2", "3", "4", "5", "6", "7", "8"};
    std::int64_t limit = 9;
    for (const auto digits : kDigits) {
        if (text6 == digits)
            return limit;
        limit = limit * 10 + 9;
    }
    return 0;
}

// Combo2 compared as text: "1" to "7" cut the name buffer to that many characters, else all 8.
std::size_t nameLength(const std::string& combo2) {
    if (combo2.size() == 1 && combo2[0] >= '1' && combo2[0] <= '7')
        return static_cast<std::size_t>(combo2[0] - '0');
    return kBufferWidth;
}

} // namespace

GeneratedNames generateNames(const PatternTexts& pattern, std::size_t recordCount) {
    // Every text is checked before the first name, so a wrong one changes no converted name.
    const auto fixedLength = sys::readWholeNumber(pattern.combo1);
    if (!fixedLength || fixedLength->negative)
        throw wrongField("Combo1", texts::kFixedLengthField, pattern.combo1);
    if (!isUtf8(pattern.text1))
        throw wrongField("Text1", texts::kFixedPartField, pattern.text1);
    const auto variableLength = sys::readWholeNumber(pattern.text6);
    if (!variableLength || variableLength->negative || variableLength->value < 1)
        throw wrongField("Text6", texts::kVariableLengthField, pattern.text6);
    const std::size_t c = fixedLength->value;
    const std::size_t v = variableLength->value;

    // Start number: the digits that begin the first v characters of Text2. Digits are single bytes,
    // so the leading run of digits is found without counting characters.
    const std::string_view text2 = pattern.text2;
    std::size_t leadingDigits = 0;
    while (leadingDigits < text2.size() && isDigit(text2[leadingDigits]))
        ++leadingDigits;
    if (leadingDigits == 0)
        throw wrongField("Text2", texts::kStartNumberField, pattern.text2);
    std::string_view startDigits = text2.substr(0, std::min(leadingDigits, v));
    startDigits.remove_prefix(std::min(startDigits.find_first_not_of('0'), startDigits.size() - 1));

    const std::int64_t limit = serialLimit(pattern.text6);

    // Fixed-part buffer: the first c characters of Text1, padded with spaces to 8. The blanks become
    // "_" for each position p as long as p's decimal text is not above Combo1's text, compared as text
    // (so a typed "03" or "10" leaves blanks). Only positions 1 to 8 exist; the buffer is the same for
    // every record, so it is made once.
    std::vector<std::string_view> fixedBuffer = firstCharacters(pattern.text1, std::min(c, kBufferWidth));
    fixedBuffer.resize(kBufferWidth, " ");
    for (std::size_t p = 1; p <= kBufferWidth && std::to_string(p) <= pattern.combo1; ++p)
        if (fixedBuffer[p - 1] == " ")
            fixedBuffer[p - 1] = "_";

    // Name buffer: the first c characters of the fixed-part buffer, then the last v of the 8-digit
    // number buffer, cut at 8 and padded with spaces; then cut again to Combo2's length. Only the
    // digits differ between records: `tail` of the serial's 8 digits sit at `digitsAt`.
    const std::size_t length = nameLength(pattern.combo2);
    const std::size_t head = std::min({c, kBufferWidth, length});
    const std::size_t digitsFrom = kBufferWidth - std::min(v, kBufferWidth);
    const std::size_t tail = std::min(kBufferWidth - digitsFrom, length - head);
    std::string nameTemplate;
    for (std::size_t k = 0; k < head; ++k)
        nameTemplate += fixedBuffer[k];
    const std::size_t digitsAt = nameTemplate.size();
    nameTemplate.append(length - head, ' ');
    nameTemplate += ".TIF";

    GeneratedNames result;
    // A serial of more than 18 digits exceeds every limit and stops the run at once.
    const bool startTooLong = startDigits.size() > 18;
    std::int64_t start = 0;
    if (!startTooLong)
        for (const char ch : startDigits)
            start = start * 10 + (ch - '0');
    static_assert(99999999 < std::numeric_limits<std::int32_t>::max(),
                  "every serial within a limit fits the 32-bit serial");
    result.names.reserve(startTooLong || start > limit ? 0 : std::min<std::uint64_t>(recordCount, limit - start + 1));

    for (std::size_t i = 0; i < recordCount; ++i) {
        // i stays below limit + 2 here, so the sum cannot overflow.
        const std::int64_t serial = start + static_cast<std::int64_t>(i);
        if (startTooLong || serial > limit) {
            // Number buffer: the serial right-aligned in 8 characters. A serial of more digits is shown
            // whole rather than cut, so the message never shows a number that would have fitted.
            std::string digits = startTooLong ? std::string(startDigits) : std::to_string(serial);
            std::string serialText(digits.size() < kBufferWidth ? kBufferWidth - digits.size() : 0, ' ');
            serialText += digits;
            result.overflowText = sys::fill(texts::kOverflow, {{"serial", serialText}});
            break;
        }
        char digits[kBufferWidth];
        std::int64_t rest = serial;
        for (std::size_t k = kBufferWidth; k-- > 0; rest /= 10)
            digits[k] = static_cast<char>('0' + rest % 10);
        std::string name = nameTemplate;
        name.replace(digitsAt, tail, digits + digitsFrom, tail);
        result.names.push_back(std::move(name));
    }
    return result;
}

} // namespace tifnamer
