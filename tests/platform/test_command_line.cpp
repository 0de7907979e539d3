// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' command line, read before any window exists: help and version, one folder to start
// in, and the wrong arguments that end the program with exit code 2 and a message.

#include "platform/ui/command_line.h"
#include "support/plain_permissions.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const ui::ProgramInfo kProgram{QStringLiteral("tifnamer"), QStringLiteral("説明"), QStringLiteral("フォルダの説明")};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root_ / "scans");
        fs::create_directory(root_ / "スキャン 2");
        std::ofstream(root_ / "A.TIF") << "x";
        fs::create_directory(root_ / "closed");
        ::chmod((root_ / "closed").c_str(), 0);
    }
    QString path(const char* name) const { return QString::fromStdString((root_ / name).string()); }
    static ui::StartRequest parse(QStringList args) {
        args.prepend(QStringLiteral("tifnamer"));
        return ui::parseStartArguments(args, kProgram);
    }

    support::TempFolder temp_{"command_line"}; // opens "closed" again to remove it
    fs::path root_ = temp_.path();
};

TEST_F(CommandLine, HelpAndVersionEndAtOnce) {
    for (const char* opt : {"--help", "-h"}) {
        const auto r = parse({QString::fromLatin1(opt)});
        EXPECT_EQ(r.exitCode, 0) << opt;
        EXPECT_NE(r.out.find("使い方: tifnamer [オプション] [フォルダ]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("フォルダの説明"), std::string::npos);
        EXPECT_TRUE(r.error.empty());
    }
    for (const char* opt : {"--version", "-v"}) {
        const auto r = parse({QString::fromLatin1(opt)});
        EXPECT_EQ(r.exitCode, 0) << opt;
        EXPECT_EQ(r.out.rfind("tifnamer ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
    }
}

TEST_F(CommandLine, AFolderToStartIn) {
    EXPECT_EQ(parse({}).exitCode, -1);
    EXPECT_TRUE(parse({}).folder.isEmpty());
    // Relative, with a trailing separator and with a space and Japanese letters in the name.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root_.string())));
    const auto r = parse({QStringLiteral("scans/")});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.folder, path("scans"));
    EXPECT_EQ(parse({path("スキャン 2")}).folder, path("スキャン 2"));
    // "--" ends the options, so a folder may begin with a dash.
    fs::create_directory(root_ / "-x");
    EXPECT_EQ(parse({QStringLiteral("--"), QStringLiteral("-x")}).folder, path("-x"));

    ASSERT_TRUE(ui::enterStartFolder(r, kProgram));
    EXPECT_EQ(QDir::currentPath(), path("scans"));
}

// A Shift JIS folder name from an old archive: found and entered by its bytes, shown with U+FFFD.
TEST_F(CommandLine, AFolderWhoseNameIsNotUtf8) {
    const std::string name = "bad\x83\x5cname";
    fs::create_directory(root_ / name);
    std::string folder = (root_ / name).string();
    char program[] = "tifnamer";
    char* argv[] = {program, folder.data(), nullptr};
    const auto r = ui::parseStartArguments(2, argv, kProgram);
    EXPECT_EQ(r.exitCode, -1) << r.error;
    EXPECT_EQ(r.folderBytes.toStdString(), folder);
    EXPECT_EQ(r.folder, QString::fromUtf8(folder.c_str()));
    EXPECT_TRUE(r.folder.contains(QChar(0xFFFD)));
    ASSERT_TRUE(ui::enterStartFolder(r, kProgram));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), folder);

    // One that is truly missing is said so, shown as a file manager shows it.
    std::string gone = (root_ / "gone\x83").string();
    char* argv2[] = {program, gone.data(), nullptr};
    const auto missing = ui::parseStartArguments(2, argv2, kProgram);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.error.find("gone\xef\xbf\xbd」がありません。"), std::string::npos) << missing.error;
}

struct Wrong {
    const char* name;
    std::vector<const char*> args; // "@" stands for the test's folder
    const char* says;
};
void PrintTo(const Wrong& c, std::ostream* os) {
    *os << c.name;
}

class WrongArgument : public CommandLine, public ::testing::WithParamInterface<Wrong> {};

TEST_P(WrongArgument, ExitCodeTwoAndAMessage) {
    QStringList args;
    for (const char* a : GetParam().args) {
        QString s = QString::fromUtf8(a);
        args << s.replace(QLatin1Char('@'), QString::fromStdString(root_.string()));
    }
    const auto r = parse(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.error.find(GetParam().says), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("tifnamer は起動していません"), std::string::npos) << r.error;
    EXPECT_TRUE(r.folder.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongArgument,
    ::testing::Values(Wrong{"unknown_long", {"--bogus"}, "オプション「--bogus」はありません"},
                      Wrong{"unknown_short", {"-x", "@/scans"}, "オプション「-x」はありません"},
                      Wrong{"two_folders", {"@/scans", "@/スキャン 2"}, "フォルダは一つだけ指定できます（2 個"},
                      Wrong{"a_file", {"@/A.TIF"}, "はフォルダではありません"},
                      Wrong{"missing", {"@/none"}, "フォルダ「"}, Wrong{"empty", {""}, "フォルダ「」がありません"}),
    [](const auto& row) { return std::string(row.param.name); });

// Qt's parser finds these itself; its texts come from qtbase_ja, loaded before the parse.
TEST_F(CommandLine, QtParserTextsAreJapanese) {
    for (const char* arg : {"--version=3", "--help=x"}) {
        const auto r = parse({QString::fromLatin1(arg)});
        EXPECT_EQ(r.exitCode, 2) << arg;
        const std::string first = r.error.substr(0, r.error.find('\n'));
        EXPECT_EQ(first.find("Unexpected"), std::string::npos) << first;
        EXPECT_TRUE(
            std::any_of(first.begin(), first.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            << "no Japanese in: " << first;
    }
}

// A file manager hands namebook the database file itself: its folder is the one to start in.
TEST_F(CommandLine, TheDatabaseFileStandsForItsFolder) {
    const ui::ProgramInfo namebook{QStringLiteral("namebook"), QStringLiteral("説明"), QStringLiteral("フォルダ"),
                                   QStringLiteral("fildb1.mdb")};
    std::ofstream(root_ / "scans" / "fildb1.mdb") << "x";
    const auto ok = ui::parseStartArguments({QStringLiteral("namebook"), path("scans/fildb1.mdb")}, namebook);
    EXPECT_EQ(ok.exitCode, -1) << ok.error;
    EXPECT_EQ(ok.folder, path("scans"));
    const auto other = ui::parseStartArguments({QStringLiteral("namebook"), path("A.TIF")}, namebook);
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_NE(other.error.find("はフォルダでも fildb1.mdb でもありません"), std::string::npos) << other.error;
    // tifnamer takes folders only.
    EXPECT_EQ(parse({path("scans/fildb1.mdb")}).exitCode, 2);
}

TEST_F(CommandLine, AFolderThatCannotBeRead) {
    const support::PlainPermissions plain; // root too
    ASSERT_TRUE(plain.inForce());
    const auto r = parse({path("closed")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.error.find("を読めません"), std::string::npos) << r.error;
}

} // namespace
