// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/journal.h"

#include "platform/error_text.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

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
    database.exec("DROP TABLE IF EXISTS \"名前変更記録\";"
                  "CREATE TABLE \"名前変更記録\" (\"処理\" TEXT NOT NULL, \"件数\" INTEGER NOT NULL, \"内容\" TEXT "
                  "NOT NULL, \"所有者\" TEXT)");
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The process's start in clock ticks since boot: field 22 of /proc/<pid>/stat, counted after the
// name's closing parenthesis (a name may hold spaces and parentheses); 0 when it cannot be read.
std::uint64_t processStart(std::int64_t pid) {
    const std::string stat = firstLine("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22 && allDigits(field) && field.size() <= 19)
            return std::stoull(field);
    return 0;
}

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string host = buf;
    std::erase_if(host, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return host;
}

std::string ownerText(const JournalOwner& o) {
    return o.host + '\t' + std::to_string(o.pid) + '\t' + std::to_string(o.start) + '\t' + o.boot;
}

} // namespace

JournalOwner currentOwner() {
    JournalOwner o;
    o.host = hostName();
    o.boot = firstLine("/proc/sys/kernel/random/boot_id");
    o.pid = ::getpid();
    o.start = processStart(o.pid);
    return o;
}

OwnerState ownerState(const JournalOwner& owner) {
    if (!owner.known())
        return OwnerState::Unknown;
    const JournalOwner self = currentOwner();
    if (owner.host != self.host || owner.boot != self.boot) {
        // Another host's process cannot be seen; the same host after a reboot has none left.
        return owner.host == self.host ? OwnerState::Gone : OwnerState::Unknown;
    }
    if (owner.pid == self.pid && owner.start == self.start)
        return OwnerState::Self;
    // A pid used again by another process has another start.
    const std::uint64_t start = processStart(owner.pid);
    return start != 0 && start == owner.start ? OwnerState::Alive : OwnerState::Gone;
}

std::string describeOwner(const JournalOwner& owner) {
    return "ホスト " + (owner.host.empty() ? std::string("（名前なし）") : owner.host) + " のプロセス " +
           std::to_string(owner.pid);
}

const char* passName(PassKind k) {
    return k == PassKind::Rename ? "書き換え" : "元に戻す";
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
        text += static_cast<char>(s.kind);
        field(std::to_string(s.file));
        field(s.to);
        text += '\n';
    }
    freshTable(database);
    db::Statement(database,
                  "INSERT INTO \"名前変更記録\" (\"処理\", \"件数\", \"内容\", \"所有者\") VALUES (?1, ?2, ?3, ?4)",
                  kJournalTable)
        .bind(1, passName(journal.kind))
        .bind(2, static_cast<std::int64_t>(journal.files.size()))
        .bindUncopied(3, text) // a second copy of the whole record otherwise
        .bind(4, ownerText(currentOwner()))
        .run();
    transaction.commitAndContinue();
}

void writeJournal(db::Connection& database, db::Transaction& transaction, const std::string& folder, PassKind kind,
                  const std::vector<RenameRecord>& records, const std::vector<RenameStep>& plan,
                  const std::vector<std::uint64_t>& inodes, StepKind steps) {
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
        j.steps.push_back({s.record, s.to, steps});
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

Journal parseJournalText(const std::string& text, PassKind kind) {
    Journal j;
    j.kind = kind;
    auto spoiled = [](const std::string& why) { return JournalError(why); };
    auto number = [&](std::string_view s) {
        if (!allDigits(s) || s.size() > 19)
            throw spoiled("数字のはずの所に「" + std::string(s) + "」");
        return std::stoull(std::string(s));
    };
    // NO as the table holds it: a whole number of 64 bits, its negative end left out so that it
    // can always be negated.
    auto recordNo = [&](std::string_view s) {
        const bool negative = s.starts_with('-');
        const std::uint64_t n = number(negative ? s.substr(1) : s);
        if (n > static_cast<std::uint64_t>(INT64_MAX))
            throw spoiled("NO " + std::string(s) + " が範囲外");
        return negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    };
    // The record is text in a database anyone can edit: every name in it must be one plain name
    // in the folder, and none of the program's own files.
    auto checkName = [&](std::string_view name, bool temporaryAllowed) {
        if (temporaryAllowed && isTemporaryName(name))
            return std::string(name);
        std::string n(name);
        if (const auto why = invalidNameReason(n))
            throw spoiled("名前" + bracket(n) + "は使えません：" + *why);
        for (const std::string& own : programFileNames())
            if (sys::sameFolded(n, own))
                throw spoiled("名前" + bracket(n) + "はこのプログラムのファイルの名前です");
        return n;
    };
    auto addFile = [&](std::string_view no, std::string_view before, std::string_view after, std::string_view device,
                       std::string_view inode, std::string_view size, std::string_view mtime) {
        if (!j.steps.empty())
            throw spoiled("手順の後にファイルの行");
        j.files.push_back({recordNo(no), checkName(before, false), checkName(after, false), number(device),
                           number(inode), number(size), number(mtime)});
    };
    auto step = [&](StepKind k, std::string_view index, std::string_view to) {
        const std::uint64_t f = number(index);
        if (f >= j.files.size())
            throw spoiled("手順の番号 " + std::string(index));
        j.steps.push_back({static_cast<std::size_t>(f), checkName(to, true), k});
    };

    std::vector<std::string_view> f;
    const std::string_view all(text);
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string_view::npos)
            end = all.size();
        f.clear();
        for (std::size_t a = pos; a <= end;) {
            std::size_t b = all.find('\t', a);
            if (b == std::string_view::npos || b > end)
                b = end;
            f.push_back(all.substr(a, b - a));
            a = b + 1;
        }
        pos = end + 1;
        // The kinds of line, by their first field.
        if (f[0] == "F" && f.size() == 8) {
            addFile(f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
        } else if (f[0].size() == 1 && f[0][0] == static_cast<char>(StepKind::Rename) && f.size() == 3) {
            step(StepKind::Rename, f[1], f[2]);
        } else if (f[0].size() == 1 && f[0][0] == static_cast<char>(StepKind::OverPlaceholder) && f.size() == 3) {
            step(StepKind::OverPlaceholder, f[1], f[2]);
        } else if (f.size() == 5 && allDigits(f[0])) {
            // The earlier record: a line a file, the pass giving each its new name directly.
            addFile(f[0], f[1], f[2], f[3], f[4], "0", "0");
        } else {
            throw spoiled("項目が " + std::to_string(f.size()) + " 個の行");
        }
    }
    // Two files with one name before, or one name after, cannot both be placed: a plan over them
    // would chase its own tail.
    std::unordered_set<std::string> befores, afters;
    for (const JournalFile& file : j.files) {
        if (!befores.insert(sys::foldAscii(file.before)).second)
            throw spoiled("名前" + bracket(file.before) + "が二つのファイルの元の名前");
        if (!afters.insert(sys::foldAscii(file.after)).second)
            throw spoiled("名前" + bracket(file.after) + "が二つのファイルの新しい名前");
    }
    if (j.steps.empty())
        for (std::size_t i = 0; i < j.files.size(); ++i)
            if (j.files[i].before != j.files[i].after)
                j.steps.push_back({i, j.files[i].after});
    return j;
}

std::optional<Journal> readJournal(db::Connection& database) {
    if (!database.hasTable(kJournalTable))
        return std::nullopt;
    const bool owned = [&] {
        for (const auto& c : database.columns(kJournalTable))
            if (c.name == "所有者")
                return true;
        return false;
    }();
    db::Statement row(
        database, std::string("SELECT \"処理\", \"内容\"") + (owned ? ", \"所有者\"" : "") + " FROM \"名前変更記録\"",
        kJournalTable);
    if (!row.step())
        return std::nullopt;
    const PassKind kind = row.text(0) == passName(PassKind::RenameBack) ? PassKind::RenameBack : PassKind::Rename;
    const std::string text = row.text(1);
    const std::string owner = owned ? row.text(2) : std::string();
    row.reset();
    Journal j;
    try {
        j = parseJournalText(text, kind);
        if (!owner.empty()) {
            std::vector<std::string> o;
            for (std::size_t a = 0;;) {
                const std::size_t b = owner.find('\t', a);
                o.push_back(owner.substr(a, b - a));
                if (b == std::string::npos)
                    break;
                a = b + 1;
            }
            if (o.size() != 4 || !allDigits(o[1]) || o[1].size() > 18 || !allDigits(o[2]) || o[2].size() > 19)
                throw JournalError("所有者が「" + owner + "」");
            j.owner = {o[0], o[3], static_cast<std::int64_t>(std::stoll(o[1])), std::stoull(o[2])};
        }
    } catch (const JournalError& e) {
        throw JournalError("表" + bracket(kJournalTable) + "の内容が正しくありません（" + e.what() +
                           "）: " + database.path());
    }
    return j;
}

} // namespace tifnamer
