#include "workbench/pass_journal.h"

#include "platform/error_text.h"
#include "platform/toolkit.h"
#include "workbench/conversion_db.h"
#include "workbench/rename_commands.h"
#include "workbench/title_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

constexpr int kWarn = ui::vbOKOnly | ui::vbExclamation;

const char* kindText(PassKind k) { return k == PassKind::Rename ? "書き換え" : "元に戻す"; }

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The table exists only while a pass runs, made anew each time, so a table of another shape left
// by anyone never stands in the way.
void freshTable(db::Database& database) {
    database.exec("DROP TABLE IF EXISTS " + quoted(kJournalTable));
    database.exec("CREATE TABLE " + quoted(kJournalTable) +
                  " (\"処理\" TEXT NOT NULL, \"件数\" INTEGER NOT NULL, \"内容\" TEXT NOT NULL)");
}

struct Identity {
    std::uint64_t device, inode;
    bool operator<(const Identity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

// Regular files of the folder by (device, inode), the device being the folder's.
std::optional<std::map<Identity, std::vector<std::string>>> listIdentities(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    struct stat folderStat {};
    if (!d || ::fstat(dirfd(d), &folderStat) != 0) {
        if (d)
            closedir(d);
        return std::nullopt;
    }
    std::map<Identity, std::vector<std::string>> names;
    while (dirent* e = readdir(d)) {
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            struct stat s {};
            regular = fstatat(dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode);
        }
        if (regular)
            names[{static_cast<std::uint64_t>(folderStat.st_dev), static_cast<std::uint64_t>(e->d_ino)}].push_back(
                e->d_name);
    }
    closedir(d);
    return names;
}

} // namespace

void writeJournal(db::Database& database, const std::string& folder, PassKind kind,
                  const std::vector<RenameRecord>& records, const std::vector<std::uint64_t>& inodes) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folderStat {};
    if (dir < 0 || ::fstat(dir, &folderStat) != 0) {
        const int err = errno;
        if (dir >= 0)
            ::close(dir);
        throw std::runtime_error("フォルダ " + folder + " を開けません（" + sys::errnoText(err, sys::Access::Read) + "）。");
    }
    // One row, one line a file (names hold no tab or line end: the check refused those), so a
    // pass of 100,000 files is recorded in one insert.
    std::string text;
    text.reserve(records.size() * 48);
    const std::string device = std::to_string(folderStat.st_dev);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RenameRecord& r = records[i];
        std::uint64_t inode = i < inodes.size() ? inodes[i] : 0;
        if (inode == 0) {
            struct stat s {};
            if (::fstatat(dir, r.from->c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
                const int err = errno;
                ::close(dir);
                throw std::runtime_error(*r.from + " を調べられません（" + sys::errnoText(err, sys::Access::Read) + "）。");
            }
            inode = s.st_ino;
        }
        text += std::to_string(r.no) + '\t' + *r.from + '\t' + *r.to + '\t' + device + '\t' + std::to_string(inode) +
                '\n';
    }
    ::close(dir);
    freshTable(database);
    database.exec("INSERT INTO " + quoted(kJournalTable) + " VALUES (?, ?, ?)",
                  {std::string(kindText(kind)), static_cast<std::int64_t>(records.size()), std::move(text)});
    database.commit();
}

void clearJournal(db::Database& database) {
    if (!database.hasTable(kJournalTable))
        return;
    database.exec("DROP TABLE " + quoted(kJournalTable));
    database.commit();
}

std::optional<Journal> readJournal(db::Database& database) {
    if (!database.hasTable(kJournalTable))
        return std::nullopt;
    const auto rows = database.query("SELECT \"処理\", \"内容\" FROM " + quoted(kJournalTable));
    if (rows.empty())
        return std::nullopt;
    Journal j;
    j.kind = rows[0][0].toText() == kindText(PassKind::RenameBack) ? PassKind::RenameBack : PassKind::Rename;
    const std::string text = rows[0][1].toText();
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
        if (f.size() != 5)
            throw db::Error("記録の行の形が正しくありません",
                            "Journal: a line of " + quoted(kJournalTable) + " has " + std::to_string(f.size()) +
                                " fields, not 5, in " + database.path());
        JournalEntry e;
        try {
            e.no = std::stoll(f[0]);
            e.device = std::stoull(f[3]);
            e.inode = std::stoull(f[4]);
        } catch (const std::logic_error&) {
            throw db::Error("記録の行に数があるべき所に数がありません",
                            "Journal: a line of " + quoted(kJournalTable) +
                                " holds no numbers where they belong, in " + database.path());
        }
        e.from = f[1];
        e.to = f[2];
        j.entries.push_back(std::move(e));
    }
    return j;
}

RecoveryResult recoverPass(const std::string& folder, bool finish, FileOps& ops) {
    const std::string path = databasePath(folder);
    const std::string notDone = "ファイル名は変更していません。";
    RecoveryResult result;
    try {
        db::Database database = db::Workspace::defaultWorkspace().openDatabase(path);
        auto journal = readJournal(database);
        if (!journal)
            return result;
        result.kind = journal->kind;
        auto fail = [&](const std::string& text) {
            ui::msgBox(text, kWarn, kTitle2Wide);
            result.result = Recovery::Failed;
            return result;
        };

        // Every file of the pass, found by its identity under whatever name it has now, read the
        // way it was recorded: the listing's inode numbers on the folder's device.
        std::map<Identity, std::vector<std::string>> names;
        if (auto listed = listIdentities(folder)) {
            names = std::move(*listed);
        } else {
            return fail("フォルダ " + folder + " を読めません（" + sys::errnoText(errno, sys::Access::Read) + "）。\n" + notDone);
        }
        struct Move {
            std::int64_t no;
            std::string now, want;
        };
        std::vector<Move> moves;
        std::vector<std::string> missing;
        std::vector<std::pair<std::string, std::uint64_t>> extraLinks; // name, inode
        for (const JournalEntry& e : journal->entries) {
            const std::string& want = finish ? e.to : e.from;
            // The record is text in a database anyone can edit: a name in it must stay in the folder.
            if (const auto why = invalidNameReason(want))
                return fail("中断していた「" + std::string(kindText(journal->kind)) + "」の記録にある名前「" + want +
                            "」は使えません（" + *why + "）。\n" + notDone + "記録はそのまま残しています。");
            auto it = names.find({e.device, e.inode});
            if (it == names.end()) {
                missing.push_back(e.from + " → " + e.to);
                continue;
            }
            // A link made by the fallback rename may still have its old name beside it.
            std::string now = it->second.front();
            for (const std::string& n : it->second)
                if (n == want)
                    now = n;
            for (const std::string& n : it->second)
                if (n != now)
                    extraLinks.emplace_back(n, e.inode);
            moves.push_back({e.no, now, want});
        }
        if (!missing.empty()) {
            std::string text = "中断していた「" + std::string(kindText(journal->kind)) +
                               "」のファイルのうち、次のファイルが見つかりません：";
            for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
                text += "\n  " + missing[i];
            if (missing.size() > 5)
                text += "\n  ほか " + std::to_string(missing.size() - 5) + " 件";
            return fail(text + "\n" + notDone + "記録はそのまま残しています。");
        }

        struct FolderFd {
            int fd;
            ~FolderFd() {
                if (fd >= 0)
                    ::close(fd);
            }
        } folderFd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        const int dir = folderFd.fd;
        if (dir < 0)
            return fail("フォルダ " + folder + " を開けません（" + sys::errnoText(errno, sys::Access::Read) + "）。\n" + notDone);
        // A leftover link goes first: its name may be the one another file of the pass is to get.
        // The file keeps its other name; a name that no longer leads to it is left alone.
        for (const auto& [n, inode] : extraLinks) {
            struct stat s {};
            if (fstatat(dir, n.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && s.st_ino == inode && s.st_nlink > 1)
                ::unlinkat(dir, n.c_str(), 0);
        }
        auto isTemporary = [](const std::string& n) { return n.rfind(".tifnamer-", 0) == 0; };
        auto direct = [&](Move& m) {
            const int err = ops.renameNoReplace(dir, m.now.c_str(), m.want.c_str());
            if (err == 0)
                m.now = m.want;
            return err;
        };
        // Files under a temporary name go straight home where that is free; the rest are one
        // ordinary batch; what still waits under a temporary name then finds its name free.
        for (Move& m : moves) {
            struct stat s {};
            if (isTemporary(m.now) && fstatat(dir, m.want.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
                direct(m);
        }
        std::vector<RenameRecord> batch;
        for (const Move& m : moves)
            if (!isTemporary(m.now))
                batch.push_back({m.no, m.now, m.want});
        const auto conflicts = checkBatch(folder, batch);
        if (!conflicts.empty()) {
            return fail("中断していた「" + std::string(kindText(journal->kind)) + "」を" +
                        (finish ? "最後まで実行" : "元に戻す") + "ことができません。\n" + describeConflicts(conflicts) +
                        "\n記録はそのまま残しています。");
        }
        const PassOutcome outcome = executePlan(folder, planBatch(folder, batch), {}, ops);
        if (!outcome.ok) {
            return fail(describeOutcome(outcome) + "\n記録はそのまま残しています。");
        }
        for (Move& m : moves) {
            if (isTemporary(m.now)) {
                if (const int err = direct(m)) {
                    return fail(m.now + " を " + m.want + " に戻せません（" + errorText(err) +
                                "）。\n記録はそのまま残しています。");
                }
            }
        }
        ::fsync(dir);

        std::string text = "中断していた「" + std::string(kindText(journal->kind)) + "」を" +
                           (finish ? "最後まで実行しました。" : "元に戻しました。");
        const bool titlesWanted = journal->kind == PassKind::Rename && finish;
        // The title files are found without regard to case; two that differ only in case are
        // left alone, and the text says so.
        try {
            if (titlesWanted) {
                if (!findTitleFile(folder, "title.idx", "title.csv は作成していません。").empty()) {
                    std::vector<std::pair<std::string, std::string>> pairs;
                    for (const JournalEntry& e : journal->entries)
                        pairs.emplace_back(e.from, e.to);
                    writeTitleCsv(folder, pairs, nullptr);
                    text += "\ntitle.csv を作成しました。";
                }
            } else if (const std::string csv = findTitleFile(folder, "title.csv", "title.csv は削除していません。");
                       !csv.empty() && ::unlink(ui::joinPath(folder, csv).c_str()) == 0) {
                // title.csv lists the converted names, which no file bears any longer.
                text += "\n" + csv + " を削除しました。";
            }
        } catch (const std::exception& e) {
            text += "\n" + sys::exceptionText(e);
        }
        clearJournal(database);
        database.close();
        ui::msgBox(text, ui::vbOKOnly | ui::vbInformation, kTitle2Wide);
        result.result = finish ? Recovery::Finished : Recovery::RolledBack;
        return result;
    } catch (const std::exception& e) {
        ui::msgBox("変換データベース " + path + " の記録から名前変更を再開できません。\n（" + sys::exceptionText(e) + "）\n" + notDone,
                   kWarn, kTitle2Wide);
        result.result = Recovery::Failed;
        return result;
    }
}

namespace {

// Files of the pass that already bear the name it was giving them, read off the disk.
std::size_t renamedSoFar(const std::string& folder, const Journal& journal) {
    const auto names = listIdentities(folder);
    std::size_t n = 0;
    if (!names)
        return n;
    for (const JournalEntry& e : journal.entries) {
        auto it = names->find({e.device, e.inode});
        if (e.from != e.to && it != names->end() &&
            std::find(it->second.begin(), it->second.end(), e.to) != it->second.end())
            ++n;
    }
    return n;
}

} // namespace

RecoveryResult recoverInterruptedPass(const std::string& folder) {
    const std::string path = databasePath(folder);
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0)
        return {};
    std::optional<Journal> journal;
    try {
        db::Database database = db::Workspace::defaultWorkspace().openDatabase(path);
        try {
            journal = readJournal(database);
        } catch (const db::Error& e) {
            // Nothing can be done from a spoiled record; the user may drop it after looking at the folder.
            const int answer = ui::msgBox("変換データベース " + path + " の名前変更の記録が壊れています。\n（" + e.what() +
                                              "）\nファイル名は変更していません。フォルダを確かめたうえで、記録を消してよろしいですか？",
                                          ui::vbOKCancel | ui::vbExclamation, kTitle2Wide);
            if (answer == ui::vbOK) {
                clearJournal(database);
                database.close();
            }
            return {Recovery::Failed, PassKind::Rename};
        }
    } catch (const std::exception&) {
        return {}; // the command's own checks report an unusable database
    }
    if (!journal)
        return {};
    const std::string what = kindText(journal->kind);
    const int answer = ui::msgBox(
        "前回の「" + what + "」が途中で終わっています（" + std::to_string(journal->entries.size()) + " 件中 " +
            std::to_string(renamedSoFar(folder, *journal)) + " 件は新しい名前になっています）。\n" +
            "はい：最後まで実行します。\nいいえ：すべてのファイルを「" + what + "」の前の名前に戻します。\n" +
            "キャンセル：今は何もしません。",
        ui::vbYesNoCancel | ui::vbExclamation, kTitle2Wide);
    if (answer == ui::vbCancel)
        return {Recovery::Left, journal->kind};
    return recoverPass(folder, answer == ui::vbYes);
}

} // namespace tifnamer
