#include "workbench/journal.h"

#include "platform/error_text.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

std::string bracket(const std::string& name) {
    return "「" + name + "」";
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The table exists only while a pass runs, made anew each time, so a table of another shape left
// by anyone never stands in the way.
void freshTable(db::Connection& database) {
    database.exec(
        "DROP TABLE IF EXISTS \"名前変更記録\";"
        "CREATE TABLE \"名前変更記録\" (\"処理\" TEXT NOT NULL, \"件数\" INTEGER NOT NULL, \"内容\" TEXT NOT NULL)");
}

} // namespace

const char* passName(PassKind k) {
    return k == PassKind::Rename ? "書き換え" : "元に戻す";
}

// The hidden names the passes move a file through: ".tifnamer-<pid>-<n>.tmp".
bool isTemporaryName(std::string_view n) {
    constexpr std::string_view head = ".tifnamer-", tail = ".tmp";
    if (n.size() <= head.size() + tail.size() || !n.starts_with(head) || !n.ends_with(tail))
        return false;
    const std::string_view mid = n.substr(head.size(), n.size() - head.size() - tail.size());
    const auto dash = mid.find('-');
    return dash != std::string_view::npos && allDigits(mid.substr(0, dash)) && allDigits(mid.substr(dash + 1));
}

void writeJournal(db::Connection& database, db::Transaction& transaction, const Journal& journal) {
    // One row, one line a file and one a step (names hold no tab or line end: the check refused
    // those), so a pass of 100,000 files is recorded in one insert.
    // Reserved for the longest numbers: the text is tens of MB at a million files, and growing it
    // by doubling would hold it twice. Pages reserved and never written cost no memory.
    constexpr std::size_t number = 20;
    std::size_t longest = 0;
    for (const JournalFile& f : journal.files)
        longest += 9 + 5 * number + f.before.size() + f.after.size();
    for (const JournalStep& s : journal.steps)
        longest += 4 + number + s.to.size();
    std::string text;
    text.reserve(longest);
    auto field = [&text](const auto& value) {
        text += '\t';
        text += value;
    };
    for (const JournalFile& f : journal.files) {
        text += 'F';
        field(std::to_string(f.no));
        field(f.before);
        field(f.after);
        field(std::to_string(f.device));
        field(std::to_string(f.inode));
        field(std::to_string(f.size));
        field(std::to_string(f.mtime));
        text += '\n';
    }
    for (const JournalStep& s : journal.steps) {
        text += 'S';
        field(std::to_string(s.file));
        field(s.to);
        text += '\n';
    }
    freshTable(database);
    db::Statement(database, "INSERT INTO \"名前変更記録\" (\"処理\", \"件数\", \"内容\") VALUES (?1, ?2, ?3)",
                  kJournalTable)
        .bind(1, passName(journal.kind))
        .bind(2, static_cast<std::int64_t>(journal.files.size()))
        .bindUncopied(3, text) // a second copy of the whole record otherwise
        .run();
    transaction.commitAndContinue();
}

void writeJournal(db::Connection& database, db::Transaction& transaction, const std::string& folder, PassKind kind,
                  const std::vector<RenameRecord>& records, const std::vector<RenameStep>& plan,
                  const std::vector<std::uint64_t>& inodes) {
    const sys::UniqueFd dir = sys::openFolder(folder);
    struct stat folderStat {};
    if (dir.get() < 0 || ::fstat(dir.get(), &folderStat) != 0)
        throw std::runtime_error("フォルダ " + folder + " を開けません（" + sys::errnoText(errno, sys::Access::Read) +
                                 "）。");
    Journal j;
    j.kind = kind;
    j.files.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RenameRecord& r = records[i];
        std::uint64_t inode = i < inodes.size() ? inodes[i] : 0;
        if (inode == 0) {
            struct stat s {};
            if (::fstatat(dir.get(), r.from->c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
                throw std::runtime_error(*r.from + " を調べられません（" + sys::errnoText(errno, sys::Access::Read) +
                                         "）。");
            inode = s.st_ino;
        }
        j.files.push_back({r.no, *r.from, *r.to, static_cast<std::uint64_t>(folderStat.st_dev), inode});
    }
    j.steps.reserve(plan.size());
    for (const RenameStep& s : plan)
        j.steps.push_back({s.record, s.to});
    // A cycle runs from a file's step to a temporary name to that file's last step.
    for (std::size_t k = 0; k < plan.size(); ++k) {
        if (plan[k].last || (k + 1 < plan.size() && plan[k + 1].record == plan[k].record))
            continue;
        for (std::size_t m = k; m < plan.size(); ++m) {
            JournalFile& f = j.files[plan[m].record];
            struct stat s {};
            if (f.size == 0 && ::fstatat(dir.get(), f.before.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
                f.size = static_cast<std::uint64_t>(s.st_size);
                f.mtime = static_cast<std::uint64_t>(s.st_mtim.tv_sec) * 1000000000u +
                          static_cast<std::uint64_t>(s.st_mtim.tv_nsec);
            }
            if (m > k && plan[m].record == plan[k].record)
                break;
        }
    }
    writeJournal(database, transaction, j);
}

void clearJournal(db::Connection& database, db::Transaction& transaction) {
    if (!database.hasTable(kJournalTable))
        return;
    database.exec("DROP TABLE \"名前変更記録\"");
    transaction.commitAndContinue();
}

bool hasJournal(db::Connection& database) {
    return database.hasTable(kJournalTable) &&
           db::Statement(database, "SELECT 1 FROM \"名前変更記録\" LIMIT 1", kJournalTable).step();
}

std::optional<Journal> readJournal(db::Connection& database) {
    if (!database.hasTable(kJournalTable))
        return std::nullopt;
    db::Statement row(database, "SELECT \"処理\", \"内容\" FROM \"名前変更記録\"", kJournalTable);
    if (!row.step())
        return std::nullopt;
    Journal j;
    j.kind = row.text(0) == passName(PassKind::RenameBack) ? PassKind::RenameBack : PassKind::Rename;
    const std::string text = row.text(1);
    row.reset();
    auto spoiled = [&](const std::string& why) {
        return JournalError("表" + bracket(kJournalTable) + "の内容が正しくありません（" + why +
                            "）: " + database.path());
    };
    // The record is text in a database anyone can edit: every name in it must stay in the folder.
    auto checkName = [&](const std::string& name, bool temporaryAllowed) {
        if (temporaryAllowed && isTemporaryName(name))
            return;
        if (const auto why = invalidNameReason(name))
            throw JournalError("中断していた名前変更の記録にある名前" + bracket(name) + "は使えません（" + *why +
                               "）: " + database.path());
    };
    auto number = [&](const std::string& s) {
        if (!allDigits(s) || s.size() > 19)
            throw spoiled("数字のはずの所に「" + s + "」");
        return std::stoull(s);
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> f;
        for (std::size_t a = pos; a <= end;) {
            std::size_t b = text.find('\t', a);
            if (b == std::string::npos || b > end)
                b = end;
            f.push_back(text.substr(a, b - a));
            a = b + 1;
        }
        pos = end + 1;
        if (f[0] == "F" && f.size() == 8 && j.steps.empty()) {
            const bool negative = f[1].starts_with('-');
            const std::int64_t no = static_cast<std::int64_t>(number(negative ? f[1].substr(1) : f[1]));
            j.files.push_back(
                {negative ? -no : no, f[2], f[3], number(f[4]), number(f[5]), number(f[6]), number(f[7])});
        } else if (f[0] == "S" && f.size() == 3) {
            const std::uint64_t file = number(f[1]);
            if (file >= j.files.size())
                throw spoiled("手順の番号 " + f[1]);
            checkName(f[2], true);
            j.steps.push_back({static_cast<std::size_t>(file), f[2]});
        } else if (f.size() == 5 && j.steps.empty() && allDigits(f[0])) {
            // The earlier record: a line a file, the pass giving each its new name directly.
            j.files.push_back({static_cast<std::int64_t>(number(f[0])), f[1], f[2], number(f[3]), number(f[4]), 0, 0});
        } else {
            throw spoiled("項目が " + std::to_string(f.size()) + " 個の行");
        }
    }
    for (const JournalFile& file : j.files) {
        checkName(file.before, false);
        checkName(file.after, false);
    }
    if (j.steps.empty())
        for (std::size_t i = 0; i < j.files.size(); ++i)
            if (j.files[i].before != j.files[i].after)
                j.steps.push_back({i, j.files[i].after});
    return j;
}

} // namespace tifnamer
