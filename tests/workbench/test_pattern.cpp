// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tifnamer {
namespace {

// Pins how key codes are filtered and how a variable length is derived from a fixed and a total
// length given as text. The key filters are checked against one table of codes, and the length
// lists against exact contents. The recompute test runs once per row of kRecomputeCases, which the
// instantiation at the end binds to the fixture. No state is shared, so the tests can run in any
// order.
TEST(KeyFilters, AcceptExactlyTheirCodes) {
    struct Row {
        // Signed 16 bits, so the rows can reach both ends of the range, -32768 and 32767, as well
        // as zero.
        std::int16_t code;
        // True for the digit rows and from 64 to 90; the neighbours 63 and 91 are refused, and so
        // are small letters.
        bool fixedPart;
        bool startNumber;
    };
    // clang-format off
    const std::vector<Row> rows{
        {8, false, false},      // Backspace
        {13, false, false},     // Enter
        {-1, false, false},     {-32768, false, false}, {0, false, false},
        {' ', false, false},    {'-', false, false},    {47, false, false},
        {48, true, true},       {'7', true, true},      {57, true, true},
        {58, false, false},     {63, false, false},     {64, true, false}, // "@"
        {'A', true, false},     {90, true, false},      {91, false, false},
        {'a', false, false},    {'z', false, false},    {127, false, false},
        {32767, false, false},
    };
    // clang-format on
    for (const Row& row : rows) {
        // The code is streamed because the loop goes on after a failure, and the values alone
        // would not tell which row failed.
        EXPECT_EQ(fixedPartAccepts(row.code), row.fixedPart) << "code " << row.code;
        EXPECT_EQ(startNumberAccepts(row.code), row.startNumber) << "code " << row.code;
    }
}

TEST(LengthLists, HoldSevenEntriesAndTheInitialTextsAreInStep) {
    EXPECT_EQ(kFixedLengthItems, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(kTotalLengthItems, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8"}));
    // The three initial texts are separate constants, so changing one alone breaks this agreement.
    const auto r = recomputeVariableLength(kInitialFixedLength, kInitialTotalLength);
    EXPECT_EQ(r.text6, kInitialVariableLength);
    EXPECT_FALSE(r.refused);
}

struct RecomputeCase {
    // Also becomes the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* label;
    const char* combo1;
    const char* combo2;
    const char* text6;
    bool refused;
    const char* written; // what Text6 shows while the refusal message is open
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecomputeCase.
void PrintTo(const RecomputeCase& c, std::ostream* os) {
    *os << c.label;
}

class Recompute : public ::testing::TestWithParam<RecomputeCase> {};

TEST_P(Recompute, GivesTheDifferenceOrRefuses) {
    const RecomputeCase& c = GetParam();
    const auto r = recomputeVariableLength(c.combo1, c.combo2);
    // A refusal leaves "5" here whatever the inputs: 6 and 6 give 0, which is below 1.
    EXPECT_EQ(r.text6, c.text6);
    // The limit applies to the rounded text: 1.9999999999999996 less 1 is just under 1, but shows
    // as "1" and is accepted.
    EXPECT_EQ(r.refused, c.refused);
    // Equals text6 when accepted, holds the rejected difference such as "-1" when too small, and
    // is empty when either input is not a number.
    EXPECT_EQ(r.written, c.written);
}

// clang-format off
const RecomputeCase kRecomputeCases[] = {
    {"Fixed6Total8",                    "6",   "8",                  "2",     false, "2"},
    {"Fixed0Total8",                    "0",   "8",                  "8",     false, "8"},
    {"Fixed6Total7IsSmallestAccepted",  "6",   "7",                  "1",     false, "1"},
    {"ZeroIsRefused",                   "6",   "6",                  "5",     true,  "0"},
    {"NegativeIsRefused",               "3",   "2",                  "5",     true,  "-1"},
    // Typed list texts.
    {"TypedNegativeFixed",              "-1",  "8",                  "9",     false, "9"},
    {"Fraction",                        "3",   "5.5",                "2.5",   false, "2.5"},
    {"FractionBelowOneRefused",         "3",   "3.5",                "5",     true,  "0.5"},
    {"FifteenDigitsNoTrailingZeros",    "5.1", "8",                  "2.9",   false, "2.9"},
    {"ReadBackSeesRoundedText",         "1",   "1.9999999999999996", "1",     false, "1"},
    {"Exponent",                        "3",   "1E3",                "997",   false, "997"},
    {"LargeInExponentForm",             "3",   "1e20",               "1E+20", false, "1E+20"},
    {"OutOfRangeIsNotANumber",          "3",   "1E400",              "5",     true,  ""},
    {"LettersAreNotANumber",            "abc", "8",                  "5",     true,  ""},
    {"EmptyIsNotANumber",               "3",   "",                   "5",     true,  ""},
    {"FullWidthDigitIsNotANumber",      "3",   "８",                 "5",     true,  ""},
    {"SpacesAreNotANumber",             " 3",  "8",                  "5",     true,  ""},
    {"InfinityIsNotANumber",            "3",   "inf",                "5",     true,  ""},
    {"HexIsNotANumber",                 "3",   "0x10",               "5",     true,  ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Picks, Recompute, ::testing::ValuesIn(kRecomputeCases),
                         [](const auto& row) { return std::string(row.param.label); });

} // namespace
} // namespace tifnamer
