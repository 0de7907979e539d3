// SPDX-License-Identifier: GPL-3.0-or-later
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

std::uint64_t mtimeOf(const struct stat& st) {
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

// Whether two regular files of the folder hold the same bytes; false when either cannot be read.
bool sameBytes(int dir, const std::string& a, const std::string& b) {
    const sys::UniqueFd fa(::openat(dir, a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const sys::UniqueFd fb(::openat(dir, b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fa.valid() || !fb.valid())
        return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
        if (na < 0)
            return false;
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(na)) {
            const ssize_t nb = ::read(fb.get(), bb.data() + got, static_cast<std::size_t>(na) - got);
            if (nb <= 0)
                return false;
            got += static_cast<std::size_t>(nb);
        }
        if (std::memcmp(ba.data(), bb.data(), got) != 0)
            return false;
        if (na == 0) {
            char c;
            return ::read(fb.get(), &c, 1) == 0;
        }
    }
}

// What is on disk under one name.
struct Seen {
    bool listed = false;  // the listing holds exactly this name
    bool regular = false; // ... and it is a regular file
    std::uint64_t device = 0, inode = 0, size = 0, mtime = 0;
};

} // namespace

bool isPartialTitleCsv(std::string_view n) {
    constexpr std::string_view head = kPartialTitleHead;
    return n.size() == head.size() + kPartialTitleLetters && n.starts_with(head) &&
           std::all_of(n.begin() + head.size(), n.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

std::optional<Journal> readRecordedPass(db::Connection& database) {
    return readJournal(database, [&database](PassKind kind) {
        RenameRecords records;
        try {
            for (const ConversionRecord& r : readRecords(database))
                records.push_back(kind == PassKind::RenameBack ? RenameRecord{r.no, r.converted, r.current}
                                                               : RenameRecord{r.no, r.current, r.converted});
        } catch (const db::Error& e) {
            throw JournalError(sys::fill(texts::kSpoiledTableUnreadable, {{"cause", e.what()}}));
        }
        return records;
    });
}

Leftovers leftoversAmong(const std::vector<std::string>& names) {
    Leftovers l;
    for (const std::string& n : names)
        if (isTemporaryName(n))
            l.hidden.push_back(n);
        else if (isPartialTitleCsv(n))
            l.partialCsv.push_back(n);
    std::sort(l.hidden.begin(), l.hidden.end());
    std::sort(l.partialCsv.begin(), l.partialCsv.end());
    return l;
}

Leftovers findLeftovers(int dir) {
    std::vector<std::string> names;
    sys::FolderReader d(dir);
    while (const dirent* e = d.next())
        if (e->d_name[0] == '.')
            names.emplace_back(e->d_name);
    if (d.error() != 0)
        throw std::runtime_error(sys::fill(texts::kRecordFolderUnreadableCause, {{"cause", errorText(d.error())}}));
    return leftoversAmong(names);
}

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
            throw std::runtime_error(sys::fill(texts::kRecordFolderUnreadableCause, {{"cause", errorText(d.error())}}));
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
                s.mtime = mtimeOf(st);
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

    auto sameInode = [&](std::size_t f, std::size_t name) {
        const JournalFile& file = j.files[f];
        return file.device == folderDevice && seen[name].device == file.device && seen[name].inode == file.inode;
    };
    // Where any file of the record still bears its recorded inode, the inodes speak; in a copy,
    // names do, and the size and time recorded for the files of a cycle.
    bool inodesHold = false;
    for (std::size_t f = 0; f < nf && !inodesHold; ++f)
        for (std::size_t name : path[f])
            inodesHold = inodesHold || (seen[name].regular && sameInode(f, name));
    // 3 when the name holds this very file (its inode, or the size and time recorded for a file of
    // a cycle), 2 when it holds a file of the size recorded, 1 when it holds a file, 0 else.
    // Another inode or time only lowers the score: a scan saved again, or a folder copied or
    // restored, holds the file under new ones. A name that holds the inode of another file of the
    // record holds that file, not this one.
    std::unordered_map<std::uint64_t, std::size_t> recordedInodes;
    for (const JournalFile& file : j.files)
        if (file.device == folderDevice)
            ++recordedInodes[file.inode];
    auto weight = [&](std::size_t f, std::size_t name) {
        const Seen& s = seen[name];
        const JournalFile& file = j.files[f];
        if (!s.regular)
            return 0;
        const bool sized = file.mtime != 0 && s.size == file.size;
        if (inodesHold && file.device == folderDevice) {
            if (sameInode(f, name))
                return 3;
            if (s.device == folderDevice && recordedInodes.count(s.inode))
                return 0;
        } else if (sized && s.mtime == file.mtime) {
            return 3;
        }
        return sized ? 2 : 1;
    };
    // Away from where the cut puts it, a file is taken only on its identity where inodes speak.
    auto identified = [&](std::size_t f, std::size_t name) {
        return inodesHold && j.files[f].device == folderDevice ? weight(f, name) == 3 : weight(f, name) > 0;
    };

    // Steps are made in order, so the folder is the record cut after some step. Each cut is scored
    // by the files found where it puts them; names of the pass held where it expects none count
    // against it. Ties go to the earlier cut: a link-then-unlink cut short has the file under both
    // names, and the step counts as not made.
    std::vector<std::size_t> at(nf, 0), expected(names.size(), 0);
    long score = 0, unexpected = 0;
    for (std::size_t f = 0; f < nf; ++f) {
        score += weight(f, path[f][0]);
        ++expected[path[f][0]];
    }
    for (std::size_t n = 0; n < names.size(); ++n)
        unexpected += seen[n].regular && expected[n] == 0;
    std::vector<long> scoreAt{score};
    long bestScore = score, bestUnexpected = unexpected;
    for (std::size_t k = 0; k < j.steps.size(); ++k) {
        const std::size_t f = j.steps[k].file;
        const std::size_t from = path[f][at[f]], to = path[f][at[f] + 1];
        ++at[f];
        score += weight(f, to) - weight(f, from);
        scoreAt.push_back(score);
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

    // A step that a link-then-unlink left half made shows as two names of one file, where no two
    // files of the record were one: the pass stopped just before it, wherever the folder is. In a
    // copy made without hard links (or with one name saved again) the two names are two files with
    // the same bytes; those count only where that cut, with the file under either name, scores as
    // well as the best, so two equal scans are never taken for one.
    std::vector<char> oneScan(j.steps.size(), 0);
    {
        std::unordered_map<std::size_t, std::vector<std::size_t>> filesAt; // name -> files that pass it
        for (std::size_t f = 0; f < nf; ++f)
            for (std::size_t name : path[f])
                filesAt[name].push_back(f);
        std::fill(at.begin(), at.end(), 0);
        std::optional<std::size_t> halfMade;
        std::size_t found = 0;
        for (std::size_t k = 0; k < j.steps.size(); ++k) {
            const std::size_t f = j.steps[k].file;
            const std::size_t from = path[f][at[f]], to = path[f][++at[f]];
            if (!seen[from].regular || !seen[to].regular)
                continue;
            const bool linked = seen[from].device == seen[to].device && seen[from].inode == seen[to].inode;
            // The file counted under whichever of its two names it scores better.
            const long both = scoreAt[k] - weight(f, from) + std::max(weight(f, from), weight(f, to));
            if (!linked &&
                (seen[from].size != seen[to].size || both < bestScore || !sameBytes(dir, names[from], names[to])))
                continue;
            bool linkedRecords = false;
            for (std::size_t g : filesAt[to])
                linkedRecords = linkedRecords || (g != f && j.files[g].device == j.files[f].device &&
                                                  j.files[g].inode == j.files[f].inode);
            if (!linkedRecords) {
                halfMade = k;
                oneScan[k] = 1;
                ++found;
            }
        }
        if (found == 1)
            p.cut = *halfMade;
    }
    std::fill(at.begin(), at.end(), 0);
    std::fill(expected.begin(), expected.end(), 0);
    for (std::size_t k = 0; k < p.cut; ++k)
        ++at[j.steps[k].file];
    for (std::size_t f = 0; f < nf; ++f)
        ++expected[path[f][at[f]]];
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
            if (expected[name] == 0 && identified(f, name) && claimed.insert(name).second) {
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
        const bool sameFile = seen[to].device == seen[from].device && seen[to].inode == seen[from].inode;
        if (p.now[f] == names[from] && seen[to].regular && expected[to] == 0 && !claimed.count(to) &&
            (sameFile || oneScan[p.cut])) {
            p.extraLink = names[to];
            p.extraLinkFile = f;
        }
        // A step over a placeholder stopped before its rename left the placeholder: empty, while
        // the source still holds the scan. Only then does it go.
        if (j.steps[p.cut].kind == StepKind::OverPlaceholder && p.extraLink.empty() && p.now[f] == names[from] &&
            seen[to].regular && seen[to].size == 0 && expected[to] == 0 && !claimed.count(to) && !sameFile)
            p.placeholder = names[to];
    }
    return p;
}

namespace {

// Whether no entry has the name; throws when the folder cannot say.
bool freeName(int dir, const std::string& n) {
    struct stat s {};
    if (::fstatat(dir, n.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (errno != ENOENT)
        throw std::runtime_error(sys::fill(texts::kRecoveryNameUnexamined, {{"name", n}, {"cause", errorText(errno)}}));
    return true;
}

// A visible name for a file that cannot stay hidden: one of its own names when free, else the
// first free "復元NNN.TIF".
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
        const std::string name = sys::fill(texts::kRestoredName, {{"number", buf}});
        if (free(name))
            return name;
    }
}

} // namespace

RecoveryPlan planRecovery(const std::string& folder, int dir, const Journal& j, const Placement& p, bool finish,
                          bool folderIgnoresCase) {
    const std::size_t nf = j.files.size();
    auto want = [&](std::size_t f) -> const std::string& { return finish ? j.files[f].after : j.files[f].before; };
    RecoveryPlan plan;
    plan.why.assign(nf, "");

    // Which files move, and which cannot because a name they need is held by something else.
    std::unordered_map<std::string, std::size_t> holder; // name -> file of the record there now
    for (std::size_t f = 0; f < nf; ++f)
        if (!p.now[f].empty() && !holder.emplace(p.now[f], f).second)
            throw std::logic_error("planRecovery: two files under " + p.now[f]);
    std::vector<char> moves(nf, 0);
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
        // Where the folder ignores case, the file itself answers to its name in another case.
        const bool itself = folderIgnoresCase && sys::sameFoldedLetters(p.now[f], want(f));
        struct stat s {};
        const bool taken =
            !itself && (p.present.count(want(f)) || ::fstatat(dir, want(f).c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0);
        if (taken || h != holder.end()) {
            ::fstatat(dir, want(f).c_str(), &s, AT_SYMLINK_NOFOLLOW);
            plan.why[f] = sys::fill(S_ISDIR(s.st_mode) ? texts::kRecoveryFolderThere : texts::kRecoveryFileThere);
            work.push_back(f);
        }
    }
    while (!work.empty()) {
        const std::size_t h = work.back();
        work.pop_back();
        for (std::size_t f : waiting[h])
            if (plan.why[f].empty()) {
                plan.why[f] = sys::fill(texts::kRecoveryCannotMove, {{"name", p.now[h]}});
                work.push_back(f);
            }
    }

    // The pass's planner orders the rest: chains, cycles and changes of letter case. Its temporary
    // names pass over every name the record holds, so the record never names one twice.
    RenameRecords records;
    std::vector<std::size_t> fileOf;
    for (std::size_t f = 0; f < nf; ++f)
        if (moves[f] && plan.why[f].empty()) {
            records.push_back({j.files[f].no, p.now[f], want(f)});
            fileOf.push_back(f);
        }
    std::unordered_set<std::string> recorded;
    for (const JournalStep& s : j.steps)
        recorded.insert(s.to);
    for (const RenameStep& s : planBatch(
             folder, records, {}, [&](const std::string& n) { return recorded.count(n) != 0; }, folderIgnoresCase))
        plan.steps.push_back({fileOf[s.record], std::string(s.to)});

    // A hidden file that cannot go home goes to a visible name, free once the plan is made.
    std::unordered_set<std::string> endTaken = p.present;
    for (std::size_t f = 0; f < nf; ++f)
        if (moves[f] && plan.why[f].empty()) {
            endTaken.erase(p.now[f]);
            endTaken.insert(want(f));
        }
    for (std::size_t f = 0; f < nf; ++f)
        if (!plan.why[f].empty() && isTemporaryName(p.now[f])) {
            const std::string to = visibleName(dir, &j.files[f], endTaken);
            endTaken.insert(to);
            plan.steps.push_back({f, to});
        }
    return plan;
}

namespace {

// title.csv as the files' names now ask: written from title.idx when every file found bears its
// converted name, gone when not. Both found without regard to case. The line for the message, and
// whether it is a warning.
std::pair<std::string, bool> settleTitleCsv(const std::string& folder, const Journal& j, bool converted, bool mixed) {
    try {
        if (!converted) {
            const std::string csv = findTitleFile(folder, "title.csv", sys::fill(texts::kRecoveryTitleCsvNotDeleted));
            if (csv.empty())
                return {"", false};
            if (::unlink(sys::joinPath(folder, csv).c_str()) == 0)
                return {sys::fill(mixed ? texts::kRecoveryTitleCsvDeletedMixed : texts::kRecoveryTitleCsvDeleted,
                                  {{"csv", csv}}),
                        false};
            return {sys::fill(texts::kRecoveryTitleCsvNotDeletable, {{"csv", csv}, {"cause", errorText(errno)}}), true};
        }
        const std::string idx = findTitleFile(folder, "title.idx", sys::fill(texts::kRecoveryTitleCsvNotWritten));
        struct stat s {};
        if (idx.empty() || ::lstat(sys::joinPath(folder, idx).c_str(), &s) != 0)
            return {sys::fill(texts::kRecoveryTitleCsvNoIdx), false};
        if (S_ISLNK(s.st_mode))
            return {sys::fill(texts::kRecoveryTitleCsvIdxLink), true};
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve(j.files.size());
        for (const JournalFile& f : j.files)
            pairs.emplace_back(j.kind == PassKind::Rename ? f.before : f.after,
                               j.kind == PassKind::Rename ? f.after : f.before);
        writeTitleCsv(folder, pairs, nullptr);
        return {sys::fill(texts::kRecoveryTitleCsvWritten), false};
    } catch (const std::exception& e) {
        return {(converted ? sys::fill(texts::kRecoveryTitleCsvNotWritten) : "") + sys::exceptionText(e), true};
    }
}

// The renames of a recovery as they went.
struct Execution {
    std::vector<std::string> at;     // per file: its name now
    std::vector<std::string> failed; // per file: why its rename failed; "" when none did
    std::vector<JournalStep> made;   // in order
};

// Makes the plan's steps; a file whose rename fails takes no further step. A file of a cycle left
// under its temporary name by a failure gets a visible name, recorded (by `record`) first.
Execution carryOut(int dir, const Journal& j, const Placement& p, const RecoveryPlan& plan, FileOps& ops,
                   const std::function<void(const Execution&, const std::vector<JournalStep>&)>& record,
                   std::size_t& moved) {
    const std::size_t nf = j.files.size();
    Execution x{p.now, std::vector<std::string>(nf), {}};
    auto step = [&](const JournalStep& s) {
        if (!x.failed[s.file].empty())
            return;
        if (const int err = ops.renameNoReplace(dir, x.at[s.file].c_str(), s.to.c_str())) {
            x.failed[s.file] = sys::fill(texts::kRecoveryStepFailed, {{"name", s.to}, {"cause", errorText(err)}});
            return;
        }
        x.at[s.file] = s.to;
        x.made.push_back(s);
        ++moved;
    };
    for (const JournalStep& s : plan.steps)
        step(s);
    std::unordered_set<std::string> taken = p.present;
    for (const std::string& n : x.at)
        taken.insert(n);
    std::vector<JournalStep> late;
    for (std::size_t f = 0; f < nf; ++f)
        if (!x.failed[f].empty() && isTemporaryName(x.at[f])) {
            x.failed[f].clear();
            const std::string to = visibleName(dir, &j.files[f], taken);
            taken.insert(to);
            // Made the folder's way, and recorded so: a placeholder of a rescue cut short is known.
            late.push_back(
                {f, to,
                 ops.ways().route == sys::RenameRoute::Placeholder ? StepKind::OverPlaceholder : StepKind::Rename});
        }
    if (!late.empty()) {
        record(x, late);
        for (const JournalStep& s : late)
            step(s);
    }
    ::fsync(dir);
    return x;
}

// What the recovery says of where each file is.
struct Report {
    std::string text;
    bool all = false;       // every file has the name asked for
    bool hidden = false;    // some file stays under a hidden name
    bool converted = false; // title.csv was settled for converted names
    bool warn = false;
};

Report report(const std::string& folder, const Journal& j, const Placement& p, const RecoveryPlan& plan,
              const Execution& x, bool finish, const std::vector<std::string>& notes) {
    const std::size_t nf = j.files.size();
    auto want = [&](std::size_t f) -> const std::string& { return finish ? j.files[f].after : j.files[f].before; };
    std::size_t files = 0; // files whose name changed
    std::vector<std::string> missing, stuck, hidden;
    // title.csv follows the names the files have, not the ones asked for.
    bool allConverted = true, allCurrent = true;
    for (std::size_t f = 0; f < nf; ++f) {
        const JournalFile& file = j.files[f];
        if (p.now[f].empty()) {
            missing.push_back(file.before + " → " + file.after);
            continue;
        }
        const std::string& convertedName = j.kind == PassKind::Rename ? file.after : file.before;
        const std::string& currentName = j.kind == PassKind::Rename ? file.before : file.after;
        allConverted = allConverted && x.at[f] == convertedName;
        allCurrent = allCurrent && x.at[f] == currentName;
        files += x.at[f] != p.now[f];
        if (x.at[f] == want(f))
            continue;
        std::string why = !x.failed[f].empty() ? x.failed[f]
                          : !plan.why[f].empty()
                              ? sys::fill(texts::kRecoveryStepFailed, {{"name", want(f)}, {"cause", plan.why[f]}})
                              : "";
        if (isTemporaryName(p.now[f]) && !isTemporaryName(x.at[f]))
            stuck.push_back(
                sys::fill(texts::kRecoveryMovedFromHidden, {{"name", x.at[f]}, {"hidden", p.now[f]}, {"why", why}}));
        else if (isTemporaryName(x.at[f]))
            hidden.push_back(sys::fill(texts::kRecoveryStillHidden, {{"name", x.at[f]}, {"why", why}}));
        else
            stuck.push_back(sys::fill(texts::kRecoveryStayed, {{"name", x.at[f]}, {"why", why}}));
    }
    Report r;
    r.all = missing.empty() && stuck.empty() && hidden.empty();
    r.hidden = !hidden.empty();
    const bool goalConverted = (j.kind == PassKind::Rename) == finish;
    r.converted = allConverted && (goalConverted || !allCurrent);
    auto [titleLine, titleWarn] = settleTitleCsv(folder, j, r.converted, !allConverted && !allCurrent);
    r.warn = titleWarn;

    std::string& text = r.text;
    text = sys::fill(finish ? (r.all ? texts::kRecoveryFinished : texts::kRecoveryFinishedPartly)
                            : (r.all ? texts::kRecoveryRolledBack : texts::kRecoveryRolledBackPartly),
                     {{"pass", passName(j.kind)}});
    text += "\n" + sys::fill(texts::kRecoveryCount,
                             {{"files", std::to_string(files)},
                              {"all", std::to_string(nf)},
                              {"placed", std::to_string(nf - missing.size() - stuck.size() - hidden.size())}});
    if (!missing.empty())
        text += "\n" + sys::fill(texts::kRecoveryMissing, {{"list", firstItems(missing)}});
    if (!stuck.empty())
        text += "\n" + sys::fill(texts::kRecoveryStuck, {{"list", firstItems(stuck)}});
    if (!hidden.empty())
        text += "\n" + sys::fill(texts::kRecoveryHidden, {{"list", firstItems(hidden)}});
    for (const std::string& n : notes)
        text += "\n" + n;
    if (!titleLine.empty())
        text += "\n" + titleLine;
    return r;
}

std::string ownerBusyText(const Journal& j, const std::string& path) {
    return passStillRunning(path, passName(j.kind), describeOwner(j.owner));
}

} // namespace

RecoveryResult recoverPass(const std::string& folder, bool finish, FileOps& ops) {
    const std::string path = databasePath(folder);
    RecoveryResult result;
    std::size_t moved = 0; // renames made so far, for a message after a failure
    try {
        db::Connection database = db::Connection::open(path);
        db::Transaction transaction(database);

        // Read.
        std::optional<Journal> journal;
        try {
            journal = readRecordedPass(database);
        } catch (const JournalError& e) {
            result.messages.push_back(passMessage(
                sys::fill(texts::kRecordKeptUnread, {{"why", sys::exceptionText(e)}, {"notDone", kNothingRenamed}})));
            result.result = Recovery::Failed;
            return result;
        }
        if (!journal)
            return result;
        const Journal& j = *journal;
        result.kind = j.kind;
        result.converted = (j.kind == PassKind::Rename) == finish;
        if (ownerState(j.owner) == OwnerState::Alive) {
            result.messages.push_back(passMessage(ownerBusyText(j, path)));
            result.result = Recovery::Busy;
            return result;
        }
        const sys::UniqueFd dir = sys::openFolder(folder);
        if (dir.get() < 0) {
            result.messages.push_back(passMessage(
                sys::fill(texts::kRecordFolderNotOpened, {{"folder", folder}, {"cause", errorText(errno)}}) + "\n" +
                kNothingRenamed));
            result.result = Recovery::Failed;
            return result;
        }

        const sys::FolderWays ways = ops.useFolder(dir.get());
        const bool placeholders = ways.route == sys::RenameRoute::Placeholder;

        // Locate, and take away the second name a link-then-unlink cut short left, or the empty
        // placeholder of a step over one.
        Placement p = locate(dir.get(), j);
        std::vector<std::string> notes; // what else was done, for the message
        if (!p.placeholder.empty()) {
            if (::unlinkat(dir.get(), p.placeholder.c_str(), 0) == 0)
                p.present.erase(p.placeholder);
            else
                notes.push_back(sys::fill(texts::kRecoveryPlaceholderNotRemoved,
                                          {{"name", p.placeholder}, {"cause", errorText(errno)}}));
        }
        if (!p.extraLink.empty()) {
            if (::unlinkat(dir.get(), p.extraLink.c_str(), 0) == 0) {
                p.present.erase(p.extraLink);
            } else {
                notes.push_back(
                    sys::fill(texts::kRecoveryExtraLinkNotRemoved,
                              {{"name", p.extraLink}, {"file", p.now[p.extraLinkFile]}, {"cause", errorText(errno)}}));
            }
        }

        // Plan, recorded after the steps the pass made before the first of them is made.
        RecoveryPlan plan = planRecovery(folder, dir.get(), j, p, finish, ways.ignoresCase);
        for (JournalStep& s : plan.steps)
            s.kind = placeholders ? StepKind::OverPlaceholder : StepKind::Rename;
        Journal record = j;
        record.steps.resize(p.cut);
        const std::size_t prefix = record.steps.size();
        auto recordMade = [&](const Execution& x, const std::vector<JournalStep>& next) {
            record.steps.resize(prefix);
            record.steps.insert(record.steps.end(), x.made.begin(), x.made.end());
            record.steps.insert(record.steps.end(), next.begin(), next.end());
            writeJournal(database, transaction, record);
        };
        if (!plan.steps.empty()) {
            record.steps.insert(record.steps.end(), plan.steps.begin(), plan.steps.end());
            writeJournal(database, transaction, record);
        }

        // Execute.
        const Execution x = carryOut(dir.get(), j, p, plan, ops, recordMade, moved);
        for (const std::string& n : p.partialCsv)
            if (::unlinkat(dir.get(), n.c_str(), 0) == 0)
                notes.push_back(sys::fill(texts::kRecoveryPartialCsvRemoved, {{"name", n}}));

        // Report, and end the record.
        Report r = report(folder, j, p, plan, x, finish, notes);
        result.converted = r.converted;
        for (std::size_t f = 0; f < j.files.size(); ++f)
            result.moved += x.at[f] != p.now[f];
        if (!r.all) {
            result.result = Recovery::Partial;
            bool drop = false;
            if (r.hidden) {
                // Dropped, the record would leave those files hidden with their names nowhere.
                result.messages.push_back(passMessage(r.text + "\n" + sys::fill(texts::kRecordKeptForNext)));
            } else {
                drop = sys::ask(sys::fill(texts::kRecordDropQuestion, {{"report", r.text}}), sys::Buttons::OKCancel,
                                sys::Icon::Exclamation, kTitle2Wide) == sys::Answer::OK;
            }
            if (drop) {
                clearJournal(database, transaction);
            } else {
                recordMade(x, {});
                result.recordKept = true;
            }
            return result;
        }
        try {
            clearJournal(database, transaction);
        } catch (const std::exception& e) {
            r.text += "\n" + sys::fill(texts::kRecordNotCleared, {{"cause", sys::exceptionText(e)}});
            r.warn = true;
        }
        transaction.commit();
        result.messages.push_back(passMessage(r.text, r.warn ? sys::Icon::Exclamation : sys::Icon::Information));
        result.result = finish ? Recovery::Finished : Recovery::RolledBack;
        return result;
    } catch (const std::exception& e) {
        result.messages.push_back(passMessage(
            sys::fill(texts::kRecoveryFailed,
                      {{"database", path},
                       {"cause", withoutNothingDone(sys::exceptionText(e))},
                       {"done", moved ? sys::fill(texts::kRecoveryStopped, {{"moves", std::to_string(moved)}})
                                      : kNothingRenamed}})));
        result.result = Recovery::Failed;
        return result;
    }
}

namespace {

// Every file under a temporary name gets a visible one, and unfinished title.csv files go. The
// lines for the message.
std::vector<std::string> tidyLeftovers(int dir, const Leftovers& l) {
    std::vector<std::string> lines;
    std::unordered_set<std::string> taken;
    FileOps& ops = systemFileOps();
    ops.useFolder(dir);
    for (const std::string& n : l.hidden) {
        std::string to;
        try {
            to = visibleName(dir, nullptr, taken);
        } catch (const std::exception& e) {
            lines.push_back(sys::fill(texts::kHiddenNotNamed, {{"hidden", n}, {"cause", sys::exceptionText(e)}}));
            continue;
        }
        taken.insert(to);
        if (const int err = ops.renameNoReplace(dir, n.c_str(), to.c_str()))
            lines.push_back(
                sys::fill(texts::kHiddenNotRenamed, {{"hidden", n}, {"name", to}, {"cause", errorText(err)}}));
        else
            lines.push_back(sys::fill(texts::kHiddenRenamed, {{"hidden", n}, {"name", to}}));
    }
    for (const std::string& n : l.partialCsv)
        if (::unlinkat(dir, n.c_str(), 0) == 0)
            lines.push_back(sys::fill(texts::kRecoveryPartialCsvRemoved, {{"name", n}}));
    ::fsync(dir);
    return lines;
}

// After a spoiled record is dropped: the leftovers the pass may have left, put right.
std::vector<std::string> tidyAfterDrop(const std::string& folder) {
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        return {};
    try {
        return tidyLeftovers(dir.get(), findLeftovers(dir.get()));
    } catch (const std::exception& e) {
        return {sys::exceptionText(e)};
    }
}

} // namespace

RecoveryResult offerLeftovers(const std::string& folder, const Leftovers& l) {
    RecoveryResult result;
    if (l.empty())
        return result;
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        return result;
    result.result = Recovery::Tidied;
    if (!l.hidden.empty()) {
        std::vector<std::string> plan;
        std::unordered_set<std::string> taken;
        try {
            for (const std::string& n : l.hidden) {
                const std::string to = visibleName(dir.get(), nullptr, taken);
                taken.insert(to);
                plan.push_back(sys::fill(texts::kHiddenPlanLine, {{"hidden", n}, {"name", to}}));
            }
        } catch (const std::exception& e) {
            result.result = Recovery::Failed;
            result.messages.push_back(passMessage(withNothingDone(sys::exceptionText(e), kNothingRenamed)));
            return result;
        }
        const sys::Answer answer = sys::ask(hiddenWithoutRecord(folder, l.hidden.size(), firstItems(plan)),
                                            sys::Buttons::OKCancel, sys::Icon::Exclamation, kTitle2Wide);
        if (answer != sys::Answer::OK) {
            result.result = Recovery::Left;
            return result;
        }
    }
    std::string text;
    for (const std::string& line : tidyLeftovers(dir.get(), l))
        text += (text.empty() ? "" : "\n") + line;
    result.messages.push_back(passMessage(text, sys::Icon::Information));
    return result;
}

namespace {

// Without a record (a database put back from before the pass, or deleted): the passes' hidden
// names are offered for visible ones, each named, and unfinished title lists go.
RecoveryResult lookForLeftovers(const std::string& folder, bool look, const sys::FolderListing* listing) {
    if (!look)
        return {};
    if (listing && listing->error() == 0) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < listing->size(); ++i)
            if (listing->name(i).starts_with('.'))
                names.emplace_back(listing->name(i));
        return offerLeftovers(folder, leftoversAmong(names));
    }
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        return {};
    try {
        return offerLeftovers(folder, findLeftovers(dir.get()));
    } catch (const std::exception&) {
        return {}; // the command's own listing says why
    }
}

// Every file at its new name, and title.csv as the pass leaves it: only clearing the record failed.
bool passFinished(const std::string& folder, const Journal& j, const Placement& p) {
    for (std::size_t f = 0; f < j.files.size(); ++f)
        if (p.now[f] != j.files[f].after)
            return false;
    try {
        const bool csv = !findTitleFile(folder, "title.csv", "").empty();
        if (j.kind == PassKind::RenameBack)
            return !csv;
        return csv || findTitleFile(folder, "title.idx", "").empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool passRecordStands(const std::string& folder) {
    try {
        db::Connection database = db::Connection::open(databasePath(folder));
        return hasJournal(database);
    } catch (const db::Error&) {
        return false; // the grid cannot write to it either
    }
}

RecoveryResult recoverInterruptedPass(const std::string& folder, bool leftovers, const sys::FolderListing* listing) {
    const std::string path = databasePath(folder);
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0)
        return lookForLeftovers(folder, leftovers, listing);
    std::optional<Journal> journal;
    std::optional<Placement> placement;
    std::string unreadable; // why the folder could not be read for the record
    try {
        db::Connection database = db::Connection::open(path);
        db::Transaction transaction(database);
        try {
            journal = readRecordedPass(database);
        } catch (const JournalError& e) {
            // Nothing can be followed from a spoiled record; the user may drop it after looking at the folder.
            const sys::Answer answer = sys::ask(
                sys::fill(texts::kRecordSpoiledQuestion,
                          {{"database", path}, {"cause", sys::exceptionText(e)}, {"notDone", kNothingRenamed}}),
                sys::Buttons::OKCancel, sys::Icon::Exclamation, kTitle2Wide);
            RecoveryResult failed;
            failed.result = Recovery::Failed;
            if (answer == sys::Answer::OK) {
                clearJournal(database, transaction);
                transaction.commit();
                std::string text = sys::fill(texts::kRecordDropped);
                for (const std::string& line : tidyAfterDrop(folder))
                    text += "\n" + line;
                failed.messages.push_back(passMessage(text, sys::Icon::Information));
            }
            return failed;
        }
        if (journal && ownerState(journal->owner) != OwnerState::Alive) {
            const sys::UniqueFd dir = sys::openFolder(folder);
            try {
                if (dir.get() < 0)
                    throw std::runtime_error(
                        sys::fill(texts::kRecordFolderUnreadableCause, {{"cause", errorText(errno)}}));
                placement = locate(dir.get(), *journal);
            } catch (const std::exception& e) {
                unreadable = sys::exceptionText(e);
            }
        }
    } catch (const std::exception&) {
        return {}; // the command's own checks report an unusable database
    }
    if (!journal)
        return lookForLeftovers(folder, leftovers, listing);
    RecoveryResult refused;
    refused.kind = journal->kind;
    refused.result = Recovery::Failed;
    if (ownerState(journal->owner) == OwnerState::Alive) {
        refused.result = Recovery::Busy;
        refused.messages.push_back(passMessage(ownerBusyText(*journal, path)));
        return refused;
    }
    const std::string what = passName(journal->kind);
    if (!placement) {
        refused.messages.push_back(passMessage(recordFolderUnreadable(path, what, folder, unreadable)));
        return refused;
    }
    if (passFinished(folder, *journal, *placement)) {
        // いいえ would undo a pass that went through; only the record is left to clear.
        const sys::Answer answer = sys::ask(passOverButRecorded(what, journal->files.size()), sys::Buttons::OKCancel,
                                            sys::Icon::Exclamation, kTitle2Wide);
        if (answer != sys::Answer::OK) {
            refused.result = Recovery::Left;
            return refused;
        }
        return recoverPass(folder, true);
    }
    std::size_t atAfter = 0, notFound = 0;
    for (std::size_t f = 0; f < journal->files.size(); ++f) {
        notFound += placement->now[f].empty();
        atAfter += journal->files[f].before != journal->files[f].after && placement->now[f] == journal->files[f].after;
    }
    const sys::Answer answer =
        sys::ask(sys::fill(texts::kPassCutShortQuestion,
                           {{"pass", what},
                            {"files", std::to_string(journal->files.size())},
                            {"renamed", std::to_string(atAfter)},
                            {"notFound",
                             notFound ? sys::fill(texts::kPassCutShortNotFound, {{"count", std::to_string(notFound)}})
                                      : std::string()}}),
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
