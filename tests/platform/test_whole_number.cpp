// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader of whole numbers in the window's texts.

#include "platform/whole_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Checks readWholeNumber against a table of texts, where each row is run as a test of its own and
// gives either the sign, value and digit count wanted or no result at all. A separate test passes
// an explicit limit in place of the default one.
struct Case {
    const char* text;
    bool signAllowed;
    std::optional<sys::WholeNumber> want; // none: not a whole number
};
// Found by the test library through the namespace of Case, so it must stay beside it; a failing
// row then shows its text.
void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.text << (c.signAllowed ? "\"" : "\" without a sign");
}

constexpr std::uint64_t kCap = 4294967295u;

class WholeNumberText : public testing::TestWithParam<Case> {};

TEST_P(WholeNumberText, Reads) {
    const Case& c = GetParam();
    const auto got = sys::readWholeNumber(c.text, c.signAllowed);
    // Ends the test on a mismatch, so past the early return both optionals hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got)
        return;
    EXPECT_EQ(got->negative, c.want->negative);
    EXPECT_EQ(got->value, c.want->value);
    // Digits are counted as written, without the sign: "08" gives 2, and a text of 23 digits still
    // gives 23 although its value is capped.
    EXPECT_EQ(got->digits, c.want->digits);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WholeNumberText,
    testing::Values(Case{"5", true, sys::WholeNumber{false, 5, 1}}, Case{"08", true, sys::WholeNumber{false, 8, 2}},
                    Case{"+3", true, sys::WholeNumber{false, 3, 1}}, Case{"-12", true, sys::WholeNumber{true, 12, 2}},
                    Case{"-0", true, sys::WholeNumber{false, 0, 1}}, // no negative zero
                    Case{"4294967296", true, sys::WholeNumber{false, kCap, 10}},
                    Case{"99999999999999999999999", true, sys::WholeNumber{false, kCap, 23}}, // no overflow
                    Case{"", true, std::nullopt}, Case{"+", true, std::nullopt}, Case{"-", true, std::nullopt},
                    Case{" 3", true, std::nullopt}, Case{"3 ", true, std::nullopt}, Case{"2.5", true, std::nullopt},
                    Case{"1e3", true, std::nullopt}, Case{"０", true, std::nullopt}, Case{"--1", true, std::nullopt},
                    Case{"+3", false, std::nullopt}, Case{"-3", false, std::nullopt},
                    Case{"30", false, sys::WholeNumber{false, 30, 2}}));

TEST(WholeNumber, CapsAtTheGivenLimit) {
    // The limit is itself a permitted value: 1000 is cut to 999, while 999 and 998 come back
    // unchanged.
    EXPECT_EQ(sys::readWholeNumber("1000", true, 999)->value, 999u);
    EXPECT_EQ(sys::readWholeNumber("999", true, 999)->value, 999u);
    EXPECT_EQ(sys::readWholeNumber("998", true, 999)->value, 998u);
}

} // namespace
