// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/error_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <new>
#include <regex>
#include <stdexcept>
#include <system_error>

namespace {

// A run of Latin letters: an English word that reached a text meant for the user.
bool hasEnglish(const std::string& s) {
    // The search matches anywhere in the text, so one run of three ASCII letters is enough, while
    // shorter runs such as the "x" of a path pass. Japanese characters in UTF-8 consist only of
    // bytes above 0x7F, so they never count as letters.
    return std::regex_search(s, std::regex("[A-Za-z]{3,}"));
}

// One row of the errno table. The name becomes the end of the test's name, so it must be unique in
// the table and hold only letters, digits and underscores, as googletest requires.
struct ErrnoCase {
    const char* name;
    int err;
    // The same errno can need other words depending on what was attempted: EACCES has three texts,
    // for Folder, Read and Write, while EPERM has one for both Write and Folder.
    sys::Access access;
    const char* words;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const ErrnoCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrnoWords : public testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoWords, NameTheCauseInJapanese) {
    const ErrnoCase& c = GetParam();
    const std::string text = sys::errnoText(c.err, c.access);
    EXPECT_EQ(text, c.words);
    // Checks the table as well as the function: an English word put into both would pass the
    // comparison above and fail here.
    EXPECT_FALSE(hasEnglish(text)) << text;
}

// The last row takes a number outside the named errors and expects the general text with that
// number in it; digits do not count as English.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrnoWords,
    testing::Values(ErrnoCase{"FolderNotWritable", EACCES, sys::Access::Folder, "フォルダに書き込む権限がありません"},
                    ErrnoCase{"FileNotReadable", EACCES, sys::Access::Read, "読み取る権限がありません"},
                    ErrnoCase{"FileNotWritable", EACCES, sys::Access::Write, "書き込む権限がありません"},
                    ErrnoCase{"FileProtected", EPERM, sys::Access::Write,
                              "ファイルかフォルダが変更できないように保護されています（変更禁止の属性）"},
                    ErrnoCase{"RenameInProtectedFolder", EPERM, sys::Access::Folder,
                              "ファイルかフォルダが変更できないように保護されています（変更禁止の属性）"},
                    ErrnoCase{"ReadOnlyDisk", EROFS, sys::Access::Folder, "読み取り専用のディスクのため書き込めません"},
                    ErrnoCase{"DiskFull", ENOSPC, sys::Access::Write, "ディスクの空きがありません"},
                    ErrnoCase{"InUse", EBUSY, sys::Access::Folder, "ファイルが使用中です"},
                    ErrnoCase{"Locked", EAGAIN, sys::Access::Write, "ファイルが他のプログラムにロックされています"},
                    ErrnoCase{"Missing", ENOENT, sys::Access::Read, "ファイルがありません"},
                    ErrnoCase{"Taken", EEXIST, sys::Access::Folder, "同じ名前のファイルが既にあります"},
                    ErrnoCase{"NameTooLong", ENAMETOOLONG, sys::Access::Folder, "名前が長すぎます"},
                    ErrnoCase{"Link", ELOOP, sys::Access::Read, "シンボリックリンクのため開きません"},
                    ErrnoCase{"Share", ESTALE, sys::Access::Read, "ネットワーク上のフォルダに接続できません"},
                    ErrnoCase{"Unknown", 12345, sys::Access::Any, "システムのエラーです（番号 12345）"}),
    [](const auto& row) { return std::string(row.param.name); });

struct SqliteCase {
    const char* name;
    // The code may be a primary or an extended one, and a sysErrno of 0 stands for no system
    // error. With ENOSPC a failed write is reported as a full disk; a read error with 0 gets the
    // general disk text.
    int code, sysErrno;
    bool opening;
    const char* words;
};
void PrintTo(const SqliteCase& c, std::ostream* os) {
    *os << c.name;
}

class SqliteWords : public testing::TestWithParam<SqliteCase> {};

TEST_P(SqliteWords, NameTheCauseInJapanese) {
    const SqliteCase& c = GetParam();
    const std::string text = sys::sqliteText(c.code, c.sysErrno, c.opening);
    EXPECT_EQ(text, c.words);
    EXPECT_FALSE(hasEnglish(text)) << text;
}

// Extended codes keep the primary code in their low byte. SQLITE_CONSTRAINT_UNIQUE (2067) and
// SQLITE_CONSTRAINT_CHECK (275) both reduce to 19 yet expect different texts, so the code must not
// be cut down to its primary part before the choice.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteWords,
    testing::Values(
        SqliteCase{"ReadOnly", SQLITE_READONLY, 0, false,
                   "データベースのファイルが読み取り専用か、書き込む権限がないため、書き込めません"},
        SqliteCase{"ReadOnlyFolder", SQLITE_READONLY_DIRECTORY, 0, false,
                   "フォルダが読み取り専用か、書き込む権限がないため、データベースを変更できません"},
        SqliteCase{"JournalCannotBeMade", SQLITE_CANTOPEN, ENOENT, false,
                   "フォルダが読み取り専用か、書き込む権限がないため、データベースを変更できません"},
        SqliteCase{"FileCannotBeOpened", SQLITE_CANTOPEN, EACCES, true, "読み取る権限がありません"},
        SqliteCase{"Busy", SQLITE_BUSY, 0, false, "データベースは他のプログラムが使用中です"},
        SqliteCase{"Locked", SQLITE_LOCKED, 0, false, "データベースは他のプログラムが使用中です"},
        SqliteCase{"Full", SQLITE_FULL, 0, false, "ディスクの空きがありません"},
        SqliteCase{"WriteFailsForSpace", SQLITE_IOERR_WRITE, ENOSPC, false, "ディスクの空きがありません"},
        SqliteCase{"IoWithoutErrno", SQLITE_IOERR_READ, 0, false, "ディスクの読み書きでエラーが起きました"},
        SqliteCase{"NotADatabase", SQLITE_NOTADB, 0, true, "データベースのファイルではないか、壊れています"},
        SqliteCase{"Damaged", SQLITE_CORRUPT, 0, false, "データベースのファイルが壊れています"},
        SqliteCase{"Duplicate", SQLITE_CONSTRAINT_UNIQUE, 0, false, "同じ値のレコードが既にあります"},
        SqliteCase{"TooLong", SQLITE_CONSTRAINT_CHECK, 0, false, "値が文字数などフィールドの制限に合いません"},
        SqliteCase{"TableNotAsExpected", SQLITE_ERROR, 0, false, "データベースの表が想定した形ではありません"},
        SqliteCase{"LinkRefused", SQLITE_CANTOPEN_SYMLINK, 0, true, "シンボリックリンクのため開きません"},
        SqliteCase{"Other", SQLITE_NOTFOUND, 0, false, "データベースの処理に失敗しました（コード 12）"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ExceptionText, KeepsOurJapaneseAndReplacesLibraryEnglish) {
    EXPECT_EQ(sys::exceptionText(std::runtime_error("フォルダ /x を読めません。")), "フォルダ /x を読めません。");
    EXPECT_EQ(sys::exceptionText(std::bad_alloc()), "メモリが足りません");
    // The text comes from the error code, with the same words as ENOSPC in the errno table; the
    // "write" prefix must not show.
    EXPECT_EQ(sys::exceptionText(std::system_error(ENOSPC, std::generic_category(), "write")),
              "ディスクの空きがありません");
    EXPECT_EQ(sys::exceptionText(std::out_of_range("vector::_M_range_check")), "プログラムの内部エラーです");
}

} // namespace
