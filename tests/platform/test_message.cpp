// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// Checks how message patterns with parts in braces are filled, taken apart and shown. Each
// parameterized case pairs a pattern with its expected text and runs it against one fixed set of
// values. The plain tests cover the list of parts, the check for well-formed braces, and the split
// between the words shown in a box and the technical words written to stderr.
struct FillCase {
    const char* label;
    std::string_view pattern;
    std::string expected;
};
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.label;
}

class Fill : public testing::TestWithParam<FillCase> {};

TEST_P(Fill, ReplacesEachNamedPart) {
    const sys::Text text{"kCase", GetParam().pattern};
    // No pattern names "unused", so the cases also show that a surplus value does no harm.
    EXPECT_EQ(sys::fill(text, {{"folder", "/scans/2026"}, {"count", "3"}, {"unused", "x"}}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Fill,
    testing::Values(
        FillCase{"plain", "ファイル名は変更していません。", "ファイル名は変更していません。"},
        FillCase{"two parts", "フォルダ {folder} に {count} 件あります。", "フォルダ /scans/2026 に 3 件あります。"},
        FillCase{"a part twice, at both ends", "{count}/{folder}/{count}", "3//scans/2026/3"},
        // A slip stays visible instead of dropping words.
        FillCase{"a part not given", "「{file}」を削除できません。", "「{file}」を削除できません。"},
        FillCase{"an unclosed brace", "フォルダ {folder がありません。", "フォルダ {folder がありません。"}),
    [](const testing::TestParamInfo<FillCase>& p) {
        // gtest takes only letters, digits and underscores in a parameter name: "two parts"
        // becomes two_parts.
        std::string name;
        for (const char* c = p.param.label; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(Message, PartsAreNamedOnceInOrder) {
    // The second {b} adds nothing, and b stays ahead of a because it came first.
    EXPECT_EQ(sys::partsOf("{b} と {a} と {b}"), (std::vector<std::string_view>{"b", "a"}));
    EXPECT_TRUE(sys::wellFormed("{a}。{b}"));
    for (std::string_view bad : {"{", "}", "{}", "{a{b}}", "a}"})
        EXPECT_FALSE(sys::wellFormed(bad)) << bad;
}

TEST(Message, TellLogsTheTechnicalWordsAndShowsTheBoxes) {
    sys::ScriptedAnswers answers;
    testing::internal::CaptureStderr();
    sys::tell({{"一つ目。", sys::Icon::Exclamation, "T", "UPDATE 変換ＴＢ on /f/＠ＦＤＢ.MDB: disk I/O error"},
               {"二つ目。", sys::Icon::Information, "T", ""}});
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].text, "一つ目。");
    EXPECT_EQ(answers.shown()[1].icon, sys::Icon::Information);
    EXPECT_NE(log.find(": UPDATE 変換ＴＢ on /f/＠ＦＤＢ.MDB: disk I/O error\n"), std::string::npos) << log;
    // Two boxes but one log line: the second has no technical words.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

} // namespace
