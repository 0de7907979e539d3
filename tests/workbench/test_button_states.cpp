// SPDX-License-Identifier: GPL-3.0-or-later
// Which of the naming and database buttons can be clicked after each step of the work.

#include "workbench/button_states.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace tifnamer;

namespace {

// The naming group and the database group, step by step.
struct FlagCase {
    const char* name;
    // Applied in order to a default-constructed ButtonStates; an empty list, as in the "start"
    // row, checks that default itself.
    std::vector<WorkStep> steps;
    ButtonStates want;
};
// Test output would otherwise show the case as raw bytes. GoogleTest finds this overload through
// the argument's type, so it has to stay in the same namespace as FlagCase.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class ButtonRules : public testing::TestWithParam<FlagCase> {};

TEST_P(ButtonRules, FlagsFollowTheWork) {
    ButtonStates s;
    // Only the end state is compared, so a state on the way is covered by a row that stops there:
    // "filled" stops where "indexed" goes one step further.
    for (WorkStep w : GetParam().steps)
        step(s, w);
    const ButtonStates& w = GetParam().want;
    // Comparing all five flags as one tuple makes a failure print the whole state, in the order
    // listed here, not just the first flag that differs.
    EXPECT_EQ(std::tie(s.command1, s.command3, s.command4, s.command7, s.command5),
              std::tie(w.command1, w.command3, w.command4, w.command7, w.command5));
}

using W = WorkStep;
INSTANTIATE_TEST_SUITE_P(
    Steps, ButtonRules,
    testing::Values(
        FlagCase{"start", {}, {true, false, true, false, false}},
        FlagCase{"filled", {W::TableFilled}, {false, true, true, false, false}},
        FlagCase{"indexed", {W::TableFilled, W::Indexed}, {false, false, true, false, false}},
        FlagCase{"named", {W::NamesMade}, {true, false, true, true, false}},
        FlagCase{"named twice", {W::NamesMade, W::NamesMade}, {true, false, true, true, false}},
        FlagCase{"renamed", {W::NamesMade, W::RenameStarting, W::RenameDone}, {true, false, false, false, true}},
        FlagCase{
            "back", {W::NamesMade, W::RenameStarting, W::RenameDone, W::RenamedBack}, {true, false, true, true, false}},
        FlagCase{"undone", {W::NamesMade, W::RenameStarting, W::RenameUndone}, {true, false, true, true, false}},
        FlagCase{"undone for title csv",
                 {W::NamesMade, W::RenameStarting, W::RenameDone, W::RenameUndone},
                 {true, false, true, true, false}},
        FlagCase{"opened named", {W::OpenedNamedFolder}, {true, false, true, true, false}},
        FlagCase{"opened renamed", {W::NamesMade, W::OpenedRenamedFolder}, {true, false, false, false, true}},
        FlagCase{"opened afresh", {W::NamesMade, W::OpenedFolder}, {true, false, true, false, false}},
        FlagCase{"recovered renamed", {W::RecoveredToRenamed}, {true, false, false, false, true}},
        FlagCase{"recovered named", {W::RecoveredToNamesMade}, {true, false, true, true, false}}),
    [](const auto& i) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, and each name
        // must be unique once changed: "undone for title csv" becomes "undone_for_title_csv".
        std::string n = i.param.name;
        for (char& c : n)
            if (c == ' ')
                c = '_';
        return n;
    });

} // namespace
