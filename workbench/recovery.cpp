#include "workbench/recovery.h"

#include "platform/ask.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "workbench/conversion_db.h"
#include "workbench/journal.h"
#include "workbench/messages.h"
#include "workbench/title_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tifnamer {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::string bracket(const std::string& name) {
    return "「" + name + "」";
}

// The title list rewrite's unfinished file: ".title.csv." and ten letters or digits.
bool isPartialTitleCsv(std::string_view n) {
    constexpr std::string_view head = ".title.csv.";
    return n.size() == head.size() + 10 && n.starts_with(head) &&
           std::all_of(n.begin() + head.size(), n.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

} // namespace

namespace {

// What is on disk under one name.
struct Seen {
    bool listed = false;  // the listing holds exactly this name
    bool regular = false; // ... and it is a regular file
    std::uint64_t device = 0, inode = 0, size = 0, mtime = 0;
};

// The folder as a recovery finds it, and where each file of the record is in it.
struct Placement {
    std::size_t cut = 0;          // steps of the record that were made
    std::vector<std::string> now; // per file: its name now; "" when not found
    std::string extraLink;        // the second name of a link-then-unlink cut short
    std::size_t extraLinkFile = kNone;
    std::unordered_set<std::string> present; // every name of the folder
    std::vector<std::string> partialCsv;     // unfinished title.csv files
};

Placement locate(int dir, const Journal& j) {
    Placement p;
    std::unordered_map<std::uint64_t, std::string> hiddenByInode; // temporary names, by the listing's inode
    {
        sys::FolderReader d(dir);
        while (const dirent* e = d.next()) {
            const std::string n = e->d_name;
            if (isTemporaryName(n))
                hiddenByInode.emplace(static_cast<std::uint64_t>(e->d_ino), n);
            if (isPartialTitleCsv(n))
                p.partialCsv.push_back(n);
            p.present.insert(n);
        }
        if (d.error() != 0)
            throw std::runtime_error("フォルダを読めません（" + errorText(d.error()) + "）。");
    }
    struct stat folderStat {};
    ::fstat(dir, &folderStat);
    const auto folderDevice = static_cast<std::uint64_t>(folderStat.st_dev);

    // Every name a file of the record can have, numbered, with what holds it now.
    std::unordered_map<std::string, std::size_t> ids;
    std::vector<std::string> names;
    std::vector<Seen> seen;
    auto id = [&](const std::string& n) {
        auto [it, fresh] = ids.emplace(n, names.size());
        if (fresh) {
            names.push_back(n);
            Seen s;
            s.listed = p.present.count(n) != 0;
            struct stat st {};
            if (s.listed && ::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                s.regular = S_ISREG(st.st_mode);
                s.device = static_cast<std::uint64_t>(st.st_dev);
                s.inode = static_cast<std::uint64_t>(st.st_ino);
                s.size = static_cast<std::uint64_t>(st.st_size);
                s.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
            }
            seen.push_back(s);
        }
        return it->second;
    };
    const std::size_t nf = j.files.size();
    std::vector<std::vector<std::size_t>> path(nf); // the names each file goes through, in order
    for (std::size_t f = 0; f < nf; ++f)
        path[f].push_back(id(j.files[f].before));
    for (const JournalStep& s : j.steps)
        path[s.file].push_back(id(s.to));

    // 2 when the name holds this very file (same device and inode, or the size and time recorded
    // for a file of a cycle), 1 when it holds a file, 0 else.
    auto sameInode = [&](std::size_t f, std::size_t name) {
        const JournalFile& file = j.files[f];
        return file.device == folderDevice && seen[name].device == file.device && seen[name].inode == file.inode;
    };
    // Where any file of the record still bears its recorded inode, the inodes decide; in a copy,
    // names do, and the size and time recorded for the files of a cycle.
    bool inodesHold = false;
    for (std::size_t f = 0; f < nf && !inodesHold; ++f)
        for (std::size_t name : path[f])
            inodesHold = inodesHold || (seen[name].regular && sameInode(f, name));
    auto weight = [&](std::size_t f, std::size_t name) {
        const Seen& s = seen[name];
        const JournalFile& file = j.files[f];
        if (!s.regular)
            return 0;
        if (inodesHold && file.device == folderDevice)
            return sameInode(f, name) ? 2 : 0;
        return file.mtime != 0 && s.size == file.size && s.mtime == file.mtime ? 2 : 1;
    };

    // Steps are made in order, so the folder is the record cut after some step. Each cut is scored
    // by the files found where it puts them; names of the pass held where it expects none count
    // against it. Ties go to the earlier cut: a link-then-unlink cut short has the file under both
    // names, and the step counts as not made.
    // A step that a link-then-unlink left half made shows as two names of one file, where no two
    // files of the record were one: the pass stopped just before it, wherever the folder is.
    std::optional<std::size_t> halfMade;
    {
        std::unordered_map<std::size_t, std::vector<std::size_t>> filesAt; // name -> files that pass it
        for (std::size_t f = 0; f < nf; ++f)
            for (std::size_t name : path[f])
                filesAt[name].push_back(f);
        std::vector<std::size_t> at(nf, 0);
        std::size_t found = 0;
        for (std::size_t k = 0; k < j.steps.size(); ++k) {
            const std::size_t f = j.steps[k].file;
            const std::size_t from = path[f][at[f]], to = path[f][++at[f]];
            if (!seen[from].regular || !seen[to].regular || seen[from].device != seen[to].device ||
                seen[from].inode != seen[to].inode)
                continue;
            bool linkedRecords = false;
            for (std::size_t g : filesAt[to])
                linkedRecords = linkedRecords || (g != f && j.files[g].device == j.files[f].device &&
                                                  j.files[g].inode == j.files[f].inode);
            if (!linkedRecords) {
                halfMade = k;
                ++found;
            }
        }
        if (found != 1)
            halfMade.reset();
    }

    std::vector<std::size_t> at(nf, 0), expected(names.size(), 0);
    long score = 0, unexpected = 0;
    for (std::size_t f = 0; f < nf; ++f) {
        score += weight(f, path[f][0]);
        ++expected[path[f][0]];
    }
    for (std::size_t n = 0; n < names.size(); ++n)
        unexpected += seen[n].regular && expected[n] == 0;
    long bestScore = score, bestUnexpected = unexpected;
    for (std::size_t k = 0; k < j.steps.size(); ++k) {
        const std::size_t f = j.steps[k].file;
        const std::size_t from = path[f][at[f]], to = path[f][at[f] + 1];
        ++at[f];
        score += weight(f, to) - weight(f, from);
        if (--expected[from] == 0 && seen[from].regular)
            ++unexpected;
        if (expected[to]++ == 0 && seen[to].regular)
            --unexpected;
        if (score > bestScore || (score == bestScore && unexpected < bestUnexpected)) {
            bestScore = score;
            bestUnexpected = unexpected;
            p.cut = k + 1;
        }
    }
    if (halfMade)
        p.cut = *halfMade;
    std::fill(at.begin(), at.end(), 0);
    std::fill(expected.begin(), expected.end(), 0);
    for (std::size_t k = 0; k < p.cut; ++k)
        ++at[j.steps[k].file];
    for (std::size_t f = 0; f < nf; ++f)
        ++expected[path[f][at[f]]];
    // Where the inodes hold, a name with another inode holds another file.
    auto holds = [&](std::size_t f, std::size_t name) { return weight(f, name) > 0; };

    p.now.assign(nf, "");
    std::unordered_set<std::size_t> claimed;
    for (std::size_t f = 0; f < nf; ++f)
        if (holds(f, path[f][at[f]]) && claimed.insert(path[f][at[f]]).second)
            p.now[f] = names[path[f][at[f]]];
    // A file not where the cut puts it may be under another of its names (moved by hand); on the
    // same device, under a temporary name that the record does not know (an earlier record).
    for (std::size_t f = 0; f < nf; ++f) {
        if (!p.now[f].empty())
            continue;
        for (std::size_t name : path[f])
            if (expected[name] == 0 && holds(f, name) && claimed.insert(name).second) {
                p.now[f] = names[name];
                break;
            }
        if (p.now[f].empty() && j.files[f].device == folderDevice) {
            auto it = hiddenByInode.find(j.files[f].inode);
            if (it != hiddenByInode.end() && claimed.insert(id(it->second)).second)
                p.now[f] = it->second;
        }
    }

    // The step after the cut, when made by link then unlink and stopped between them, left the
    // file under its next name too: that name the pass made, and only that one goes.
    if (p.cut < j.steps.size()) {
        const std::size_t f = j.steps[p.cut].file;
        const std::size_t from = path[f][at[f]], to = path[f][at[f] + 1];
        if (p.now[f] == names[from] && seen[to].regular && expected[to] == 0 && !claimed.count(to) &&
            seen[to].device == seen[from].device && seen[to].inode == seen[from].inode) {
            p.extraLink = names[to];
            p.extraLinkFile = f;
        }
    }
    return p;
}

// A visible name for a file that cannot stay hidden: one of its own names when free, else the
// first free "復元NNN.TIF".
// Whether no entry has the name; throws when the folder cannot say.
bool freeName(int dir, const std::string& n) {
    struct stat s {};
    if (::fstatat(dir, n.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (errno != ENOENT)
        throw std::runtime_error("フォルダの中の「" + n + "」を調べられません（" + errorText(errno) + "）。");
    return true;
}

std::string visibleName(int dir, const JournalFile* file, const std::unordered_set<std::string>& taken) {
    auto free = [&](const std::string& n) { return !taken.count(n) && freeName(dir, n); };
    if (file) {
        if (free(file->before))
            return file->before;
        if (free(file->after))
            return file->after;
    }
    for (unsigned n = 1;; ++n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%03u", n);
        const std::string name = "復元" + std::string(buf) + ".TIF";
        if (free(name))
            return name;
    }
}

std::string temporaryName(int dir, const std::unordered_set<std::string>& taken, unsigned long& serial) {
    const std::string prefix = ".tifnamer-" + std::to_string(::getpid()) + "-";
    for (;;) {
        std::string name = prefix + std::to_string(serial++) + ".tmp";
        if (!taken.count(name) && freeName(dir, name))
            return name;
    }
}

// title.csv as the files' names now ask: written from title.idx when they bear their converted
// names, gone when not. Both found without regard to case. The line for the message, and whether
// it is a warning.
std::pair<std::string, bool> settleTitleCsv(const std::string& folder, const Journal& j, bool converted) {
    try {
        if (!converted) {
            const std::string csv = findTitleFile(folder, "title.csv", "title.csv は削除していません。");
            if (csv.empty())
                return {"", false};
            if (::unlink(sys::joinPath(folder, csv).c_str()) == 0)
                return {csv + " を削除しました（変換名のファイルはもうありません）。", false};
            return {csv + " を削除できません（" + errorText(errno) + "）。", true};
        }
        const std::string idx = findTitleFile(folder, "title.idx", "title.csv は作成していません。");
        struct stat s {};
        if (idx.empty() || ::lstat(sys::joinPath(folder, idx).c_str(), &s) != 0)
            return {"title.idx がないため、title.csv は作成していません。", false};
        if (S_ISLNK(s.st_mode))
            return {"title.idx はシンボリックリンクのため読まず、title.csv は作成していません。", true};
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve(j.files.size());
        for (const JournalFile& f : j.files)
            pairs.emplace_back(j.kind == PassKind::Rename ? f.before : f.after,
                               j.kind == PassKind::Rename ? f.after : f.before);
        writeTitleCsv(folder, pairs, nullptr);
        return {"title.csv を作成しました。", false};
    } catch (const std::exception& e) {
        return {(converted ? "title.csv は作成していません。" : "") + sys::exceptionText(e), true};
    }
}

} // namespace

RecoveryResult recoverPass(const std::string& folder, bool finish, FileOps& ops) {
    const std::string path = databasePath(folder);
    RecoveryResult result;
    std::size_t moved = 0; // renames made so far, for a message after a failure
    try {
        db::Connection database = db::Connection::open(path);
        db::Transaction transaction(database);
        std::optional<Journal> journal;
        try {
            journal = readJournal(database);
        } catch (const JournalError& e) {
            result.messages.push_back(
                {sys::exceptionText(e) + "\n" + kNothingRenamed + "記録はそのまま残しています。"});
            result.result = Recovery::Failed;
            return result;
        }
        if (!journal)
            return result;
        const Journal& j = *journal;
        result.kind = j.kind;
        result.converted = (j.kind == PassKind::Rename) == finish;
        const std::string what = bracket(passName(j.kind));
        const std::string goal = finish ? "最後まで実行" : "元に戻";

        const sys::UniqueFd dir = sys::openFolder(folder);
        if (dir.get() < 0) {
            result.messages.push_back(
                {"フォルダ " + folder + " を開けません（" + errorText(errno) + "）。\n" + kNothingRenamed});
            result.result = Recovery::Failed;
            return result;
        }
        ops.useFolder(dir.get());
        Placement p = locate(dir.get(), j);
        const std::size_t nf = j.files.size();
        auto want = [&](std::size_t f) -> const std::string& { return finish ? j.files[f].after : j.files[f].before; };
        std::vector<std::string> notes; // what else was done, for the message

        if (!p.extraLink.empty()) {
            if (::unlinkat(dir.get(), p.extraLink.c_str(), 0) == 0) {
                p.present.erase(p.extraLink);
            } else {
                notes.push_back(bracket(p.extraLink) + "（" + bracket(p.now[p.extraLinkFile]) +
                                "と同じファイルの二つ目の名前）を削除できません（" + errorText(errno) + "）。");
            }
        }

        // Which files move, and which cannot because a name they need is held by something else.
        std::unordered_map<std::string, std::size_t> holder; // name -> file of the record there now
        for (std::size_t f = 0; f < nf; ++f)
            if (!p.now[f].empty())
                holder.emplace(p.now[f], f);
        std::vector<char> moves(nf, 0), blocked(nf, 0);
        std::vector<std::string> blockedWhy(nf);
        std::vector<std::vector<std::size_t>> waiting(nf); // files waiting for this one's name
        std::vector<std::size_t> work;
        for (std::size_t f = 0; f < nf; ++f)
            moves[f] = !p.now[f].empty() && p.now[f] != want(f);
        for (std::size_t f = 0; f < nf; ++f) {
            if (!moves[f])
                continue;
            auto h = holder.find(want(f));
            if (h != holder.end() && moves[h->second]) {
                waiting[h->second].push_back(f);
                continue;
            }
            struct stat s {};
            const bool taken =
                p.present.count(want(f)) || ::fstatat(dir.get(), want(f).c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0;
            if (taken || h != holder.end()) {
                ::fstatat(dir.get(), want(f).c_str(), &s, AT_SYMLINK_NOFOLLOW);
                blocked[f] = 1;
                blockedWhy[f] = S_ISDIR(s.st_mode) ? "同じ名前のフォルダがあります" : "同じ名前のファイルがあります";
                work.push_back(f);
            }
        }
        while (!work.empty()) {
            const std::size_t h = work.back();
            work.pop_back();
            for (std::size_t f : waiting[h])
                if (!blocked[f]) {
                    blocked[f] = 1;
                    blockedWhy[f] = bracket(p.now[h]) + "を動かせません";
                    work.push_back(f);
                }
        }

        // The plan: chains in order, a cycle or a change of letter case through a temporary name,
        // as a pass plans them; a hidden file that cannot go home goes to a visible name.
        std::unordered_set<std::string> taken = p.present;
        for (const JournalFile& f : j.files) {
            taken.insert(f.before);
            taken.insert(f.after);
        }
        unsigned long serial = 0;
        std::vector<JournalStep> plan;
        std::unordered_map<std::string, std::size_t> bySource;
        for (std::size_t f = 0; f < nf; ++f)
            if (moves[f] && !blocked[f])
                bySource.emplace(p.now[f], f);
        std::vector<char> done(nf, 0);
        for (std::size_t f = 0; f < nf; ++f) {
            if (!moves[f] || blocked[f] || done[f])
                continue;
            if (sys::sameFolded(p.now[f], want(f))) {
                const std::string tmp = temporaryName(dir.get(), taken, serial);
                taken.insert(tmp);
                plan.push_back({f, tmp});
                plan.push_back({f, want(f)});
                done[f] = 1;
                continue;
            }
            std::vector<std::size_t> chain{f};
            bool cycle = false;
            for (;;) {
                auto h = bySource.find(want(chain.back()));
                if (h == bySource.end() || done[h->second])
                    break;
                if (h->second == f) {
                    cycle = true;
                    break;
                }
                chain.push_back(h->second);
            }
            if (cycle) {
                const std::string tmp = temporaryName(dir.get(), taken, serial);
                taken.insert(tmp);
                plan.push_back({f, tmp});
            }
            for (std::size_t k = chain.size(); k-- > (cycle ? 1u : 0u);) {
                plan.push_back({chain[k], want(chain[k])});
                done[chain[k]] = 1;
            }
            if (cycle) {
                plan.push_back({f, want(f)});
                done[f] = 1;
            }
        }
        std::unordered_set<std::string> endTaken = p.present; // the names held once the plan is made
        for (std::size_t f = 0; f < nf; ++f)
            if (moves[f] && !blocked[f]) {
                endTaken.erase(p.now[f]);
                endTaken.insert(want(f));
            }
        auto rescue = [&](std::size_t f) {
            const std::string to = visibleName(dir.get(), &j.files[f], endTaken);
            endTaken.insert(to);
            return JournalStep{f, to};
        };
        for (std::size_t f = 0; f < nf; ++f)
            if (blocked[f] && isTemporaryName(p.now[f]))
                plan.push_back(rescue(f));

        // Recorded before the first of them is made, after the steps the pass made.
        Journal record = j;
        record.steps.resize(p.cut);
        const std::size_t prefix = record.steps.size();
        if (!plan.empty()) {
            record.steps.insert(record.steps.end(), plan.begin(), plan.end());
            writeJournal(database, transaction, record);
        }

        std::vector<std::string> at = p.now, failed(nf);
        std::vector<JournalStep> made;
        auto step = [&](const JournalStep& s) {
            if (!failed[s.file].empty())
                return;
            if (const int err = ops.renameNoReplace(dir.get(), at[s.file].c_str(), s.to.c_str())) {
                failed[s.file] = bracket(s.to) + "にできません（" + errorText(err) + "）";
                return;
            }
            at[s.file] = s.to;
            made.push_back(s);
            ++moved;
        };
        for (const JournalStep& s : plan)
            step(s);
        // A rename that failed may leave a file of a cycle under its temporary name.
        std::vector<JournalStep> late;
        for (std::size_t f = 0; f < nf; ++f)
            if (!failed[f].empty() && isTemporaryName(at[f])) {
                failed[f].clear();
                late.push_back(rescue(f));
            }
        if (!late.empty()) {
            record.steps.resize(prefix);
            record.steps.insert(record.steps.end(), made.begin(), made.end());
            record.steps.insert(record.steps.end(), late.begin(), late.end());
            writeJournal(database, transaction, record);
            for (const JournalStep& s : late)
                step(s);
        }
        ::fsync(dir.get());

        for (const std::string& n : p.partialCsv)
            if (::unlinkat(dir.get(), n.c_str(), 0) == 0)
                notes.push_back("作りかけの title.csv（" + n + "）を削除しました。");

        std::size_t files = 0; // files whose name changed
        std::vector<std::string> missing, stuck, hidden;
        for (std::size_t f = 0; f < nf; ++f) {
            const JournalFile& file = j.files[f];
            if (p.now[f].empty()) {
                missing.push_back(file.before + " → " + file.after);
                continue;
            }
            files += at[f] != p.now[f];
            if (at[f] == want(f))
                continue;
            std::string why = !failed[f].empty() ? failed[f]
                              : blocked[f]       ? bracket(want(f)) + "にできません（" + blockedWhy[f] + "）"
                                                 : "";
            if (isTemporaryName(p.now[f]) && !isTemporaryName(at[f]))
                stuck.push_back(bracket(at[f]) + "（隠れた名前 " + p.now[f] + " から移しました。" + why + "）");
            else if (isTemporaryName(at[f]))
                hidden.push_back(bracket(at[f]) + "（" + why + "）");
            else
                stuck.push_back(bracket(at[f]) + "のまま（" + why + "）");
        }
        result.moved = files;
        const bool all = missing.empty() && stuck.empty() && hidden.empty();
        auto [titleLine, titleWarn] = settleTitleCsv(folder, j, result.converted);

        std::string text = "中断していた" + what + "を" + goal +
                           (all ? "しました。" : "しましたが、目的の名前にできなかったファイルがあります。");
        text += "\n" + std::to_string(files) + " 件のファイル名を変更しました（" + std::to_string(nf) + " 件中 " +
                std::to_string(nf - missing.size() - stuck.size() - hidden.size()) + " 件が目的の名前です）。";
        if (!missing.empty())
            text += "\n見つからないファイル（記録の名前）：" + firstItems(missing);
        if (!stuck.empty())
            text += "\n目的の名前にできなかったファイル：" + firstItems(stuck);
        if (!hidden.empty())
            text += "\n隠れた名前のまま残ったファイル：" + firstItems(hidden);
        for (const std::string& n : notes)
            text += "\n" + n;
        if (!titleLine.empty())
            text += "\n" + titleLine;

        if (!all) {
            result.result = Recovery::Partial;
            bool drop = false;
            if (!hidden.empty()) {
                // Dropped, the record would leave those files hidden with their names nowhere.
                result.messages.push_back({text + "\n名前変更の記録は残しています。次の操作でもう一度確認します。"});
            } else {
                drop = sys::ask(
                           text + "\n\n名前変更の記録を消しますか？\nＯＫ：記録を消します。ファイルは上に書いた名前のま"
                                  "まです。\n"
                                  "キャンセル：記録を残します。フォルダを確かめてから、もう一度操作すると確認します。",
                           sys::Buttons::OKCancel, sys::Icon::Exclamation, kTitle2Wide) == sys::Answer::OK;
            }
            if (drop) {
                clearJournal(database, transaction);
            } else {
                record.steps.resize(prefix);
                record.steps.insert(record.steps.end(), made.begin(), made.end());
                writeJournal(database, transaction, record);
                result.recordKept = true;
            }
            return result;
        }
        try {
            clearJournal(database, transaction);
        } catch (const std::exception& e) {
            text += "\n名前変更の記録を消せません（" + sys::exceptionText(e) +
                    "）。ファイルは上のとおりです。次の操作でもう一度確認します。";
            titleWarn = true;
        }
        transaction.commit();
        result.messages.push_back({text, titleWarn ? sys::Icon::Exclamation : sys::Icon::Information});
        result.result = finish ? Recovery::Finished : Recovery::RolledBack;
        return result;
    } catch (const std::exception& e) {
        result.messages.push_back(
            {"変換データベース " + path + " の記録から名前変更を再開できません。\n（" + sys::exceptionText(e) + "）\n" +
             (moved ? std::to_string(moved) +
                          " 回の名前変更をしたところで止まりました。記録は残しています。次の操作でもう一度確認します。"
                    : kNothingRenamed)});
        result.result = Recovery::Failed;
        return result;
    }
}

namespace {

// After a spoiled record is dropped: every file under a temporary name gets a visible one, and
// unfinished title.csv files go. The lines for the message.
std::vector<std::string> tidyAfterDrop(const std::string& folder) {
    std::vector<std::string> lines;
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        return lines;
    std::vector<std::string> hidden, partial;
    std::unordered_set<std::string> present;
    // What cannot be read stays as it is; the message lists what was put right.
    sys::FolderReader d(dir.get());
    while (const dirent* e = d.next()) {
        const std::string n = e->d_name;
        present.insert(n);
        if (isTemporaryName(n))
            hidden.push_back(n);
        else if (isPartialTitleCsv(n))
            partial.push_back(n);
    }
    std::sort(hidden.begin(), hidden.end());
    FileOps& ops = systemFileOps();
    ops.useFolder(dir.get());
    for (const std::string& n : hidden) {
        std::string to;
        try {
            to = visibleName(dir.get(), nullptr, present);
        } catch (const std::exception& e) {
            lines.push_back("隠れた名前のファイル " + n + " を見える名前にできません（" + sys::exceptionText(e) +
                            "）。");
            continue;
        }
        present.insert(to);
        if (const int err = ops.renameNoReplace(dir.get(), n.c_str(), to.c_str()))
            lines.push_back("隠れた名前のファイル " + n + " を" + bracket(to) + "にできません（" + errorText(err) +
                            "）。");
        else
            lines.push_back("隠れた名前のファイル " + n + " を" + bracket(to) + "にしました。");
    }
    for (const std::string& n : partial)
        if (::unlinkat(dir.get(), n.c_str(), 0) == 0)
            lines.push_back("作りかけの title.csv（" + n + "）を削除しました。");
    ::fsync(dir.get());
    return lines;
}

} // namespace

RecoveryResult recoverInterruptedPass(const std::string& folder) {
    const std::string path = databasePath(folder);
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0)
        return {};
    std::optional<Journal> journal;
    std::size_t atAfter = 0, notFound = 0;
    try {
        db::Connection database = db::Connection::open(path);
        db::Transaction transaction(database);
        try {
            journal = readJournal(database);
        } catch (const JournalError& e) {
            // Nothing can be followed from a spoiled record; the user may drop it after looking at the folder.
            const sys::Answer answer = sys::ask("変換データベース " + path + " の名前変更の記録が壊れています。\n（" +
                                                    sys::exceptionText(e) + "）\n" + kNothingRenamed +
                                                    "フォルダを確かめたうえで、記録を消してよろしいですか？\n（隠れた一"
                                                    "時的な名前のファイルは、見える名前にします。）",
                                                sys::Buttons::OKCancel, sys::Icon::Exclamation, kTitle2Wide);
            RecoveryResult failed;
            failed.result = Recovery::Failed;
            if (answer == sys::Answer::OK) {
                clearJournal(database, transaction);
                transaction.commit();
                std::string text = "名前変更の記録を消しました。";
                for (const std::string& line : tidyAfterDrop(folder))
                    text += "\n" + line;
                failed.messages.push_back({text, sys::Icon::Information});
            }
            return failed;
        }
        if (journal) {
            const sys::UniqueFd dir = sys::openFolder(folder);
            if (dir.get() >= 0) {
                const Placement p = locate(dir.get(), *journal);
                for (std::size_t f = 0; f < journal->files.size(); ++f) {
                    notFound += p.now[f].empty();
                    atAfter +=
                        journal->files[f].before != journal->files[f].after && p.now[f] == journal->files[f].after;
                }
            }
        }
    } catch (const std::exception&) {
        return {}; // the command's own checks report an unusable database
    }
    if (!journal)
        return {};
    const std::string what = passName(journal->kind);
    const sys::Answer answer =
        sys::ask("前回の「" + what + "」が途中で終わっています（" + std::to_string(journal->files.size()) + " 件中 " +
                     std::to_string(atAfter) + " 件は新しい名前になっています" +
                     (notFound ? "。" + std::to_string(notFound) + " 件は見つかりません" : "") + "）。\n" +
                     "はい：最後まで実行します。\nいいえ：すべてのファイルを「" + what + "」の前の名前に戻します。\n" +
                     "キャンセル：今は何もしません。",
                 sys::Buttons::YesNoCancel, sys::Icon::Exclamation, kTitle2Wide);
    if (answer == sys::Answer::Cancel) {
        RecoveryResult left;
        left.result = Recovery::Left;
        left.kind = journal->kind;
        return left;
    }
    return recoverPass(folder, answer == sys::Answer::Yes);
}

} // namespace tifnamer
