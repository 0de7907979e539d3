// SPDX-License-Identifier: GPL-3.0-or-later
// The one way a message cuts a list short: the first five, then how many more.

#include "workbench/messages.h"

#include <gtest/gtest.h>

namespace {

// Checks how firstItems turns a list into message text: each case sets the list length, indent and
// limit, and the test builds that many names and compares the whole string.
struct ListCase {
    const char* name;
    std::size_t items;
    const char* indent;
    std::size_t shown;
    const char* text;
};
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstItems : public testing::TestWithParam<ListCase> {};

TEST_P(FirstItems, ShowsTheFirstAndCountsTheRest) {
    const ListCase c = GetParam();
    std::vector<std::string> items;
    // Item i is named by the i-th letter from A, counting from 0, so six items run from A.TIF to
    // F.TIF.
    for (std::size_t i = 0; i < c.items; ++i)
        items.push_back(std::string(1, static_cast<char>('A' + i)) + ".TIF");
    // Seven items with five shown leave 7 - 5 = 2 for the count line.
    EXPECT_EQ(tifnamer::firstItems(items, c.indent, c.shown), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FirstItems,
    testing::Values(ListCase{"none", 0, "  ", 5, ""},
                    ListCase{"five", 5, "  ", 5, "\n  A.TIF\n  B.TIF\n  C.TIF\n  D.TIF\n  E.TIF"},
                    ListCase{"six", 6, "  ", 5, "\n  A.TIF\n  B.TIF\n  C.TIF\n  D.TIF\n  E.TIF\n  ほか 1 件"},
                    ListCase{"unindented", 7, "", 5, "\nA.TIF\nB.TIF\nC.TIF\nD.TIF\nE.TIF\nほか 2 件"},
                    ListCase{"two shown", 3, "", 2, "\nA.TIF\nB.TIF\nほか 1 件"}),
    [](const auto& row) {
        // GoogleTest allows no spaces in a test name, so "two shown" becomes two_shown.
        std::string n = row.param.name;
        for (char& ch : n)
            if (ch == ' ')
                ch = '_';
        return n;
    });

} // namespace
