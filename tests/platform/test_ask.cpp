// SPDX-License-Identifier: GPL-3.0-or-later
// The question port: scripted answers in order, and a question nobody answered stops the test.

#include "platform/ask.h"

#include <gtest/gtest.h>

namespace {

using sys::Answer;
using sys::Buttons;
using sys::Icon;

TEST(ScriptedAnswers, AnswersInOrderAndRecordsEveryBox) {
    sys::ScriptedAnswers script({Answer::Cancel, Answer::No});
    EXPECT_EQ(sys::ask("a", Buttons::OKCancel, Icon::Exclamation, "t"), Answer::Cancel);
    EXPECT_EQ(sys::ask("b", Buttons::YesNoCancel, Icon::Exclamation, "t"), Answer::No);
    sys::inform("c", "KYP tools (1)"); // a box that only tells needs no script
    sys::beep();
    ASSERT_EQ(script.shown().size(), 3u);
    EXPECT_EQ(script.shown()[0].code(), 49);
    EXPECT_EQ(script.shown()[1].code(), 51);
    EXPECT_EQ(script.shown()[2].code(), 64);
    EXPECT_EQ(script.shown()[2].title, "KYP tools (1)");
    EXPECT_EQ(script.beeps(), 1);
}

TEST(ScriptedAnswers, InnerScriptGivesWayToTheOuterOne) {
    sys::ScriptedAnswers outer({Answer::OK});
    {
        sys::ScriptedAnswers inner({Answer::Cancel});
        EXPECT_EQ(sys::ask("a", Buttons::OKCancel, Icon::Information, "t"), Answer::Cancel);
    }
    EXPECT_EQ(sys::ask("b", Buttons::OKCancel, Icon::Information, "t"), Answer::OK);
    EXPECT_EQ(outer.shown().size(), 1u);
}

struct Unanswered {
    const char* name;
    Buttons buttons;
};
void PrintTo(const Unanswered& c, std::ostream* os) {
    *os << c.name;
}
class UnansweredQuestion : public testing::TestWithParam<Unanswered> {};

// Answering OK on a question nobody scripted would let a test pass on a choice it never made.
TEST_P(UnansweredQuestion, StopsTheTest) {
    const Buttons buttons = GetParam().buttons;
    EXPECT_DEATH(
        {
            sys::ScriptedAnswers script;
            sys::ask("ファイルを削除します。", buttons, Icon::Information, "KYP tools (2)");
        },
        "answer missing for the question");
    EXPECT_DEATH(sys::ask("ファイルを削除します。", buttons, Icon::Information, "KYP tools (2)"),
                 "ファイルを削除します。"); // no handler at all
}

INSTANTIATE_TEST_SUITE_P(Boxes, UnansweredQuestion,
                         testing::Values(Unanswered{"OKCancel", Buttons::OKCancel},
                                         Unanswered{"YesNoCancel", Buttons::YesNoCancel}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
