// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/name_generator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tifnamer {
namespace {

// Checks how generateNames turns five window texts and a record count into file names, and what it
// reports when the serial number outgrows its digits. Two tables drive one test body that compares
// the names and the overflow text: one with lengths that fit together, one with lengths that do
// not. A third table holds texts that must end in a PatternError naming the field. The last test
// runs up to the largest five-digit number.
const std::string kOverflow = "=>桁あふれです。中止します。";

// The fields in the order of the window: fixed part, fixed-part length, total length, variable-part length,
// start number.
PatternTexts p(std::string text1, std::string combo1, std::string combo2, std::string text6, std::string text2) {
    // The members are filled in another order than the arguments come in. All five are strings, so
    // a swapped pair would still compile: with "AA", "3", "8", "5", "0", Combo1 is 3, Combo2 is 8,
    // Text6 is 5 and Text2 is 0.
    return PatternTexts{std::move(text1), std::move(text2), std::move(text6), std::move(combo1), std::move(combo2)};
}

// The label becomes the test's name unchanged, so it may hold letters and digits but no spaces. An
// empty overflow means the run must end without an overflow text.
struct NameCase {
    const char* label;
    PatternTexts pattern;
    std::size_t records;
    std::vector<std::string> names;
    std::optional<std::string> overflow;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class Names : public ::testing::TestWithParam<NameCase> {};

// Overflow is a result, not an exception, and the names made before it are kept. Start 98 with two
// digits and four records gives 98 and 99, then stops at 100, which the text shows padded on the
// left to eight characters.
TEST_P(Names, FollowThePatternTexts) {
    const NameCase& c = GetParam();
    const GeneratedNames g = generateNames(c.pattern, c.records);
    EXPECT_EQ(g.names, c.names);
    // An empty optional equals only another empty one, so an overflow text that is present but
    // blank would fail here.
    EXPECT_EQ(g.overflowText, c.overflow);
}

// Columns: fixed part, fixed-part length, total length, variable-part length, start number; records;
// the names; the overflow message.
// clang-format off
const NameCase kInStep[] = {
    {"InitialPattern", p("AA", "3", "8", "5", "0"), 3, {"AA_00000.TIF", "AA_00001.TIF", "AA_00002.TIF"}, {}},
    {"CutToTotalLength", p("B", "2", "6", "4", "7"), 3, {"B_0007.TIF", "B_0008.TIF", "B_0009.TIF"}, {}},
    {"OverflowStopsTheRun", p("AA", "3", "5", "2", "98"), 4, {"AA_98.TIF", "AA_99.TIF"}, "     100" + kOverflow},
    {"StartLongerCountsFirstDigits", p("AA", "3", "5", "2", "987"), 2, {"AA_98.TIF", "AA_99.TIF"}, {}},
    {"StartShorterIsPadded", p("AA", "3", "7", "4", "7"), 1, {"AA_0007.TIF"}, {}},
    {"StartLeadingZeros", p("AA", "3", "8", "5", "007"), 1, {"AA_00007.TIF"}, {}},
    {"StartDigitsBeforeText", p("AA", "3", "8", "5", "12ab"), 1, {"AA_00012.TIF"}, {}},
    {"FixedPartShorter", p("A", "3", "8", "5", "0"), 1, {"A__00000.TIF"}, {}},
    {"FixedPartEmpty", p("", "3", "8", "5", "0"), 1, {"___00000.TIF"}, {}},
    {"FixedPartLonger", p("ABCDE", "3", "8", "5", "0"), 1, {"ABC00000.TIF"}, {}},
    {"FixedPartBlankInside", p("A B", "3", "8", "5", "0"), 1, {"A_B00000.TIF"}, {}},
    {"FullWidthCountsAsOne", p("ＡＢ", "3", "8", "5", "0"), 1, {"ＡＢ_00000.TIF"}, {}},
    {"FullWidthCut", p("漢字かなカナ全角", "6", "8", "2", "5"), 1, {"漢字かなカナ05.TIF"}, {}},
    {"NoFixedPart", p("AA", "0", "8", "8", "0"), 2, {"00000000.TIF", "00000001.TIF"}, {}},
    {"OneDigitOverflowsAtTen", p("AA", "7", "8", "1", "8"), 3, {"AA_____8.TIF", "AA_____9.TIF"},
      "      10" + kOverflow},
    {"FiveDigitsPast99999", p("AA", "3", "8", "5", "99998"), 3, {"AA_99998.TIF", "AA_99999.TIF"},
      "  100000" + kOverflow},
    {"EightDigitsPast99999999", p("AA", "0", "8", "8", "99999998"), 3, {"99999998.TIF", "99999999.TIF"},
      "100000000" + kOverflow},
    {"NoRecords", p("AA", "3", "8", "5", "0"), 0, {}, {}},
};

// Typed list texts: the fields no longer agree, and the names come out as the buffers give them.
const NameCase kOutOfStep[] = {
    {"LongerThanEightLosesDigits", p("AA", "7", "8", "5", "0"), 2, {"AA_____0.TIF", "AA_____0.TIF"}, {}},
    {"ShorterThanEightKeepsSpaces", p("AA", "1", "8", "5", "0"), 2, {"A00000  .TIF", "A00001  .TIF"}, {}},
    {"FixedLengthTenFillsBuffer", p("ABCDEFGHIJ", "10", "8", "5", "0"), 1, {"ABCDEFGH.TIF"}, {}},
    // "2" is above "10" as text: only position 1 becomes "_".
    {"FixedLengthTenComparedAsText", p("AA", "10", "8", "5", "0"), 1, {"AA      .TIF"}, {}},
    {"FixedLength03LeavesBlank", p("AA", "03", "8", "5", "0"), 1, {"AA 00000.TIF"}, {}},
    {"Total1", p("AA", "3", "1", "5", "0"), 1, {"A.TIF"}, {}},
    {"Total5", p("AA", "3", "5", "5", "0"), 1, {"AA_00.TIF"}, {}},
    {"Total7", p("AA", "3", "7", "5", "0"), 1, {"AA_0000.TIF"}, {}},
    {"Total9TakesWholeBuffer", p("AA", "3", "9", "5", "0"), 1, {"AA_00000.TIF"}, {}},
    {"Total08TakesWholeBuffer", p("AA", "3", "08", "5", "0"), 1, {"AA_00000.TIF"}, {}},
    {"TotalTextTakesWholeBuffer", p("AA", "3", "abc", "5", "0"), 1, {"AA_00000.TIF"}, {}},
    {"Variable9HasLimitZero", p("AA", "3", "8", "9", "0"), 3, {"AA_00000.TIF"}, "       1" + kOverflow},
    {"Variable05HasLimitZero", p("AA", "3", "8", "05", "0"), 2, {"AA_00000.TIF"}, "       1" + kOverflow},
    {"Variable12ReadsTwelveDigits", p("AA", "3", "8", "12", "0000000000001"), 1, {"AA_00000.TIF"}, {}},
    {"SerialBeyond32Bits", p("AA", "0", "8", "10", "2147483648"), 2, {}, "2147483648" + kOverflow},
    {"SerialBeyond64Bits", p("AA", "0", "8", "25", "0001234567890123456789012345"), 1, {},
      "1234567890123456789012" + kOverflow},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(InStep, Names, ::testing::ValuesIn(kInStep),
                         [](const auto& row) { return std::string(row.param.label); });
// The name is built in eight characters. Fixed length 7 with five digits leaves room for one
// digit, so serials 0 and 1 both give AA_____0; fixed length 1 with five digits fills six and
// leaves two spaces. A variable length of 9 has limit 0, so serial 0 still gets a name and serial
// 1 overflows.
INSTANTIATE_TEST_SUITE_P(OutOfStep, Names, ::testing::ValuesIn(kOutOfStep),
                         [](const auto& row) { return std::string(row.param.label); });

// The field is the window's name for the wrong text, such as Combo1 for the fixed-part length,
// which is what the exception must report.
struct ErrorCase {
    const char* label;
    PatternTexts pattern;
    const char* field;
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.label;
}

class WrongField : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(WrongField, ThrowsBeforeAnyName) {
    const ErrorCase& c = GetParam();
    try {
        generateNames(c.pattern, 3);
        // Reached only when generateNames returns normally. An exception of another type is not
        // caught below and fails the test too.
        FAIL() << "no PatternError";
    } catch (const PatternError& e) {
        EXPECT_EQ(e.field(), c.field);
        // Whatever the field, the message must also say that the converted names were not changed.
        EXPECT_NE(std::string(e.what()).find("変換名は変更していません。"), std::string::npos) << e.what();
    }
}

// clang-format off
const ErrorCase kWrongFields[] = {
    {"FixedLengthLetters",     p("AA", "abc", "8", "5", "0"), "Combo1"},
    {"FixedLengthEmpty",       p("AA", "", "8", "5", "0"), "Combo1"},
    {"FixedLengthFraction",    p("AA", "2.5", "8", "5", "0"), "Combo1"},
    {"FixedLengthNegative",    p("AA", "-1", "8", "5", "0"), "Combo1"},
    {"FixedLengthFullWidth",   p("AA", "３", "8", "5", "0"), "Combo1"},
    {"VariableLengthEmpty",    p("AA", "3", "8", "", "0"), "Text6"},
    {"VariableLengthFraction", p("AA", "3", "8", "2.5", "0"), "Text6"},
    {"VariableLengthZero",     p("AA", "3", "8", "0", "0"), "Text6"},
    {"VariableLengthNegative", p("AA", "3", "8", "-3", "0"), "Text6"},
    {"StartEmpty",             p("AA", "3", "8", "5", ""), "Text2"},
    {"StartLetterFirst",       p("AA", "3", "8", "5", "a1"), "Text2"},
    {"StartSpaceFirst",        p("AA", "3", "8", "5", " 1"), "Text2"},
    {"StartNegative",          p("AA", "3", "8", "5", "-5"), "Text2"},
    {"FixedPartNotUtf8",       p("A\xff", "3", "8", "5", "0"), "Text1"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Preconditions, WrongField, ::testing::ValuesIn(kWrongFields),
                         [](const auto& row) { return std::string(row.param.label); });

// A plain TEST uses WrongField only as a suite name, not as the fixture class above, so it takes
// no parameter.
TEST(WrongField, MessageNamesTheFieldAndItsText) {
    try {
        generateNames(p("AA", "abc", "8", "5", "0"), 1);
        FAIL() << "no PatternError";
    } catch (const PatternError& e) {
        // Compares the characters, not the pointers, and so fixes the whole wording, with the
        // rejected text abc quoted in it.
        EXPECT_STREQ(e.what(), "固定部の桁数の設定が間違っています（「abc」）。変換名は変更していません。");
    }
}

// Its speed is measured in bench/; here the names of a large table.
TEST(Names, HundredThousandRecords) {
    // Serials 0 to 99999 are exactly 100000 numbers, so the run uses up all five digits without
    // needing 100000.
    const GeneratedNames g = generateNames(p("AA", "3", "8", "5", "0"), 100000);
    // Stops the test on a wrong size, since the index and back() below need a filled list.
    ASSERT_EQ(g.names.size(), 100000u);
    // The start number is 0, so the index of a name equals its serial.
    EXPECT_EQ(g.names[12345], "AA_12345.TIF");
    EXPECT_EQ(g.names.back(), "AA_99999.TIF");
    EXPECT_FALSE(g.overflowText);
}

} // namespace
} // namespace tifnamer
