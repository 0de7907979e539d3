// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/journal.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/progress.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_set>

namespace tifnamer {

namespace {

// An empty string is refused, and so is a sign or a space, so text that passes can go to stoull or
// stoll. Length is for the caller to check: 19 digits still fit an unsigned 64-bit number, 20 may
// not.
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

// A file that cannot be opened gives "", since getline then leaves the line empty; the callers
// treat that as nothing known.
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
    // The first field after the parenthesis is number 3, the state, so the count starts there.
    // With fewer than 22 fields the loop ends early and the result is 0.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22 && allDigits(field) && field.size() <= 19)
            return std::stoull(field);
    return 0;
}

std::string hostName() {
    char buf[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and a host name cut to
    // fit is still terminated.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string host = buf;
    // A tab in the name would add a field to ownerText's line, and readJournal refuses an owner
    // that does not split into exactly four.
    std::erase_if(host, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    return host;
}

// The order host, pid, start, boot is the stored format: readJournal picks the fields by position,
// so a change here must be made there too.
std::string ownerText(const JournalOwner& o) {
    return o.host + '\t' + std::to_string(o.pid) + '\t' + std::to_string(o.start) + '\t' + o.boot;
}

} // namespace

// A part that cannot be read stays empty or 0 here instead of failing, so a record can still be
// written without it.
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
    // Start 0 means that no such process could be read. Without that test, an owner stored with
    // start 0 would match a process that has ended and count as alive.
    return start != 0 && start == owner.start ? OwnerState::Alive : OwnerState::Gone;
}

std::string describeOwner(const JournalOwner& owner) {
    return sys::fill(texts::kRecordOwner,
                     {{"host", owner.host.empty() ? sys::fill(texts::kRecordOwnerNoHost) : owner.host},
                      {"pid", std::to_string(owner.pid)}});
}

// The record's own words for its kind ("処理"), stored: they are the record's format, not a message.
const char* passName(PassKind k) {
    // readJournal compares the stored word with the one for RenameBack and takes any other as
    // Rename, so changing these words changes how existing records are read.
    return k == PassKind::Rename ? "書き換え" : "元に戻す";
}

namespace {

constexpr std::size_t kRowFiles = 4096;  // inode numbers a row
constexpr std::size_t kRowBytes = 32768; // a row's text, about: lines are never split

// FNV-1a, with the running value passed in so that calls can be chained over several pieces. The
// bytes are read as unsigned char, since a sign-extended UTF-8 byte would alter the upper bits and
// with them the sum.
std::uint64_t fnv(std::uint64_t h, std::string_view bytes) {
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211u;
    }
    return h;
}

// Fixed at 16 digits with leading zeros, because hexNumber refuses any other length: 255 becomes
// "00000000000000ff".
std::string hex(std::uint64_t v) {
    static const char* digits = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = digits[v & 15];
    return s;
}

// The record's rows as they are written: each one inserted once it holds a few thousand files'
// worth, with a tick between, all in the transaction committed at the end.
class RowWriter {
public:
    // Kind, file count and owner are bound once and repeated in each row; flush binds just the
    // text. The count is that of the whole pass, not of the row.
    RowWriter(db::Connection& database, PassKind kind, std::size_t files)
        : insert_(database,
                  "INSERT INTO \"名前変更記録\" (\"処理\", \"件数\", \"内容\", \"所有者\") VALUES (?1, ?2, ?3, ?4)",
                  kJournalTable) {
        insert_.bind(1, passName(kind)).bind(2, static_cast<std::int64_t>(files)).bind(4, ownerText(currentOwner()));
        text_.reserve(kRowBytes + 4096);
    }
    // The tab goes before the value, so the letter from begin is the first field and a line has no
    // tab at its end: begin('s'), field(0), field(5) gives "s", "0", "5" with tabs between.
    RowWriter& field(std::string_view s) {
        text_ += '\t';
        text_ += s;
        return *this;
    }
    // The explicit string_view selects the overload above, which copies the digits into text_
    // before the temporary string is gone.
    RowWriter& field(std::uint64_t n) { return field(std::string_view(std::to_string(n))); }
    void begin(char kind) { text_ += kind; }
    // The size is tested only at a line's end. A row may thus grow past kRowBytes by part of a
    // line, but the reader can take each row by itself.
    void end() {
        text_ += '\n';
        if (text_.size() >= kRowBytes)
            flush();
    }
    // Must be called once after the last line, or the text still held is lost. With nothing held
    // it inserts no row, so a call just after end has flushed does no harm.
    void flush() {
        if (text_.empty())
            return;
        insert_.bind(3, text_).run();
        text_.clear();
        sys::keepAlive();
    }

private:
    db::Statement insert_;
    std::string text_;
};

// A signed difference as the I line writes it.
std::string delta(std::uint64_t from, std::uint64_t to) {
    // The smaller is taken from the larger, so the unsigned subtraction cannot wrap: from 1000 to
    // 998 gives "-2", from 998 to 1003 gives "5".
    return to >= from ? std::to_string(to - from) : "-" + std::to_string(from - to);
}

// The steps, a run of steps to the names after written as one line: `direct(k)` says whether
// step k goes to its file's name after (one that differs from its name before), `fileOf(k)` its
// file, `gapFree(a, b)` whether no file between a and b (both left out) has names that differ.
template <class Step>
void writeSteps(RowWriter& w, std::size_t count, const Step& step, const std::function<bool(std::size_t)>& direct,
                const std::function<bool(std::size_t, std::size_t)>& gapFree) {
    // With files 0 to 4, of which file 2 keeps its name, and direct steps for 0, 1, 3 and 4 of one
    // kind, the result is the single line "s 0 5". RecordReader::run goes through those five files
    // and leaves out file 2, which gives the same four steps back.
    for (std::size_t k = 0; k < count;) {
        const auto [file, to, kind] = step(k);
        // A step to a temporary name, or to any name but the file's name after, cannot be worked
        // out from the file's names, so it gets a line of its own with the name spelled out.
        if (!direct(k)) {
            w.begin(static_cast<char>(kind));
            w.field(file).field(to).end();
            ++k;
            continue;
        }
        std::size_t last = file, m = k + 1;
        for (; m < count; ++m) {
            // A run ends at an indirect step, another kind, a file number that does not rise, or a
            // moving file left out between. The reader replays a run in rising order over all
            // moving files in it, so a run let past one of these would come back as other steps.
            const auto [next, nextTo, nextKind] = step(m);
            if (!direct(m) || nextKind != kind || next <= last || !gapFree(last, next))
                break;
            last = next;
        }
        w.begin(kind == StepKind::Rename ? 's' : 'p');
        // The number is the span of files from first to last, unchanged ones included, not the
        // number of steps.
        w.field(file).field(last - file + 1).end();
        k = m;
    }
}

// Every file between a and b (both left out) keeps its name, by `same(f)`; counted along a
// table of the next file whose names differ, so that the whole record is read once.
class Gaps {
public:
    // Filled from the back, entry f holds the first file at or after f whose names differ, or the
    // file count when there is none. With files 0 to 4 and only file 2 unchanged, the table is 0,
    // 1, 3, 3, 4, 5.
    template <class Same> Gaps(std::size_t files, const Same& same) : nextMoving_(files + 1, files) {
        for (std::size_t f = files; f-- > 0;)
            nextMoving_[f] = same(f) ? nextMoving_[f + 1] : f;
    }
    // In that example free(1, 3) looks at entry 2, which is 3, and says yes; free(0, 3) looks at
    // entry 1, which is 1, and says no. Neighbours are free by definition. The extra entry at the
    // end keeps a + 1 in range for the last file.
    bool free(std::size_t a, std::size_t b) const { return nextMoving_[a + 1] >= b; }

private:
    std::vector<std::size_t> nextMoving_;
};

} // namespace

// Covers number, both names and order of the records, so tableLine notices an edit to any of them.
// The byte after the tab keeps a null name apart from an empty one. Any change to what is hashed
// makes records already stored fail the comparison.
std::uint64_t tableSum(const RenameRecords& records) {
    std::uint64_t h = 14695981039346656037u;
    const char present = 1, null = 0, tab = '\t', end = '\n';
    for (const RecordNames r : records) {
        h = fnv(h, std::to_string(r.no));
        for (const auto* name : {&r.from, &r.to}) {
            h = fnv(h, std::string_view(&tab, 1));
            h = fnv(h, std::string_view(*name ? &present : &null, 1));
            if (*name)
                h = fnv(h, **name);
        }
        h = fnv(h, std::string_view(&end, 1));
    }
    return h;
}

// Writes a Journal already in memory. With namesInTable the names are left to the table and only
// their checksum is stored; otherwise each file gets an F line with its names. File lines come
// before M lines and steps in both forms, as the reader refuses them later.
void writeJournal(db::Connection& database, db::Transaction& transaction, const Journal& journal) {
    freshTable(database);
    RowWriter w(database, journal.kind, journal.files.size());
    const std::size_t nf = journal.files.size();
    if (journal.namesInTable) {
        w.begin('T');
        // One device stands for all the files, taken from the first; the reader gives it back to
        // each of them.
        w.field(nf).field(nf ? journal.files[0].device : 0).field(hex(journal.namesSum)).end();
        std::uint64_t last = 0;
        for (std::size_t f = 0; f < nf; ++f) {
            if (f % kRowFiles == 0) {
                if (f) {
                    w.end();
                    w.flush();
                }
                w.begin('I');
            }
            w.field(delta(last, journal.files[f].inode));
            last = journal.files[f].inode;
        }
        if (nf)
            w.end();
        // A time of 0 stands for no size and time recorded; the reader leaves both at 0 for a file
        // without an M line.
        for (std::size_t f = 0; f < nf; ++f)
            if (journal.files[f].mtime != 0) {
                w.begin('M');
                w.field(f).field(journal.files[f].size).field(journal.files[f].mtime).end();
            }
    } else {
        for (const JournalFile& f : journal.files) {
            w.begin('F');
            // The record number is signed and goes in as text: through the unsigned overload -1
            // would become 18446744073709551615, which recordNo refuses.
            w.field(std::string_view(std::to_string(f.no))).field(f.before).field(f.after);
            w.field(f.device).field(f.inode).field(f.size).field(f.mtime).end();
        }
    }
    const auto& files = journal.files;
    const Gaps gaps(nf, [&](std::size_t f) { return files[f].before == files[f].after; });
    const auto& steps = journal.steps;
    writeSteps(
        w, steps.size(),
        [&](std::size_t k) { return std::tuple(steps[k].file, std::string_view(steps[k].to), steps[k].kind); },
        [&](std::size_t k) {
            const JournalFile& f = files[steps[k].file];
            // A step of a file whose two names are equal must not count as direct, since the
            // reader leaves such files out of a run and the step would vanish.
            return steps[k].to == f.after && f.before != f.after;
        },
        [&](std::size_t a, std::size_t b) { return gaps.free(a, b); });
    w.flush();
    transaction.commitAndContinue();
}

// Writes the table form straight from the records and the plan, without building a Journal. The
// folder is opened before the record's table is touched, and a source that cannot be examined
// throws before the commit.
void writeJournal(db::Connection& database, db::Transaction& transaction, const std::string& folder, PassKind kind,
                  const RenameRecords& records, const RenamePlan& plan, const std::vector<std::uint64_t>& inodes,
                  StepKind steps) {
    const sys::UniqueFd dir = sys::openFolder(folder);
    struct stat folderStat {};
    if (dir.get() < 0 || ::fstat(dir.get(), &folderStat) != 0)
        throw std::runtime_error(sys::fill(texts::kRecordFolderNotOpened,
                                           {{"folder", folder}, {"cause", sys::errnoText(errno, sys::Access::Read)}}));
    const std::size_t nf = records.size();
    auto inodeOf = [&](std::size_t i) {
        // An inode the caller already knows saves a look at the file; 0 or a vector too short
        // means it has to be asked for. A symbolic link gives its own inode, not its target's.
        std::uint64_t inode = i < inodes.size() ? inodes[i] : 0;
        if (inode == 0) {
            struct stat s {};
            if (::fstatat(dir.get(), records.source(i).data(), &s, AT_SYMLINK_NOFOLLOW) != 0)
                throw std::runtime_error(
                    sys::fill(texts::kRecordSourceUnexamined,
                              {{"name", records.source(i)}, {"cause", sys::errnoText(errno, sys::Access::Read)}}));
            inode = s.st_ino;
        }
        return inode;
    };

    freshTable(database);
    RowWriter w(database, kind, nf);
    w.begin('T');
    w.field(nf).field(static_cast<std::uint64_t>(folderStat.st_dev)).field(hex(tableSum(records))).end();
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < nf; ++i) {
        if (i % kRowFiles == 0) {
            if (i) {
                w.end();
                w.flush();
            }
            w.begin('I');
        }
        const std::uint64_t inode = inodeOf(i);
        w.field(delta(last, inode));
        last = inode;
    }
    if (nf)
        w.end();
    // A cycle runs from a file's step to a temporary name to that file's last step: its files'
    // size and time, which a copy keeps, tell its end from its start where names look alike.
    std::vector<char> sized(nf, 0);
    for (std::size_t k = 0; k < plan.size(); ++k) {
        // Passes over a file's last step, and a step followed at once by the same file's next one,
        // where no other file moves between. For a swap planned as 0 to a temporary name, 1 to 0's
        // old name, 0 to 1's old name, only the first step gets past this test.
        if (plan[k].last || (k + 1 < plan.size() && plan[k + 1].record == plan[k].record))
            continue;
        for (std::size_t m = k; m < plan.size(); ++m) {
            const std::size_t f = plan[m].record;
            struct stat s {};
            // Files in several cycles or steps are written once. One that cannot be examined is
            // left without an M line instead of stopping the pass.
            if (!sized[f] && ::fstatat(dir.get(), records.source(f).data(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
                sized[f] = 1;
                w.begin('M');
                w.field(f).field(static_cast<std::uint64_t>(s.st_size));
                // Seconds and nanoseconds are joined into one count of nanoseconds, so files
                // written within the same second can still differ.
                w.field(static_cast<std::uint64_t>(s.st_mtim.tv_sec) * 1000000000u +
                        static_cast<std::uint64_t>(s.st_mtim.tv_nsec));
                w.end();
            }
            // In the swap above this stops at the third step, after files 0 and 1 have their M
            // lines. The test m > k is needed because the first step would otherwise match itself.
            if (m > k && plan[m].record == plan[k].record)
                break;
        }
    }
    const Gaps gaps(nf, [&](std::size_t f) { return records.source(f) == records.target(f); });
    writeSteps(
        w, plan.size(), [&](std::size_t k) { return std::tuple(plan[k].record, plan[k].to, steps); },
        [&](std::size_t k) {
            const RenameStep s = plan[k];
            return s.to == records.target(s.record) && records.source(s.record) != records.target(s.record);
        },
        [&](std::size_t a, std::size_t b) { return gaps.free(a, b); });
    w.flush();
    // The commit's syncs take a while after a million files' rows: the window paints meanwhile.
    sys::keptAlive([&transaction] { transaction.commitAndContinue(); });
}

void clearJournal(db::Connection& database, db::Transaction& transaction) {
    // Without the table there is nothing to drop, and the caller's transaction is left
    // uncommitted.
    if (!database.hasTable(kJournalTable))
        return;
    sys::keptAlive([&] {
        database.exec("DROP TABLE \"名前変更記録\"");
        transaction.commitAndContinue();
    });
}

// A table without rows counts as no record, as in readJournal. The table is looked for first, so
// that the SELECT is not prepared against one that does not exist.
bool hasJournal(db::Connection& database) {
    return database.hasTable(kJournalTable) &&
           db::Statement(database, "SELECT 1 FROM \"名前変更記録\" LIMIT 1", kJournalTable).step();
}

namespace {

// Reads the record's text, a row at a time: every line checked as it comes, the whole at the end.
class RecordReader {
public:
    // `table` may be null; a T line is then refused. The pointer is kept, so the records must
    // outlive the reader.
    RecordReader(PassKind kind, const RenameRecords* table) : table_(table) { j_.kind = kind; }

    // Splits into lines and tab-separated fields. A last line without a line break is still read,
    // and an empty line becomes one empty field, which line() refuses. The fields are views into
    // `all`, so what is kept from them must be copied before the next row is fetched.
    void feed(std::string_view all) {
        std::vector<std::string_view> f;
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
            line(f);
            first_ = false;
        }
    }

    // To be called once, after the last feed, as it moves the journal out. It makes the checks
    // that need the whole record: an inode for each file of the table form, and no name used
    // twice. Names that differ only in ASCII case count as the same.
    Journal finish() {
        if (tableForm_ && identities_ != j_.files.size())
            throw spoiled(sys::fill(texts::kSpoiledIdentityCount, {{"count", std::to_string(identities_)},
                                                                   {"files", std::to_string(j_.files.size())}}));
        // Two files with one name before, or one name after, cannot both be placed: a plan over
        // them would chase its own tail.
        std::unordered_set<std::string> befores, afters;
        for (const JournalFile& file : j_.files) {
            if (!befores.insert(sys::foldAscii(file.before)).second)
                throw spoiled(sys::fill(texts::kSpoiledTwoBefore, {{"name", file.before}}));
            if (!afters.insert(sys::foldAscii(file.after)).second)
                throw spoiled(sys::fill(texts::kSpoiledTwoAfter, {{"name", file.after}}));
        }
        // A record without step lines means one direct step for each file whose names differ, in
        // the order of the files.
        if (j_.steps.empty())
            for (std::size_t i = 0; i < j_.files.size(); ++i)
                if (j_.files[i].before != j_.files[i].after)
                    j_.steps.push_back({i, j_.files[i].after});
        return std::move(j_);
    }

private:
    static JournalError spoiled(const std::string& why) { return JournalError(why); }

    static std::uint64_t number(std::string_view s) {
        // The largest number of 19 digits is below the limit of 64 bits, so stoull cannot throw
        // out_of_range here and damaged text ends as a JournalError.
        if (!allDigits(s) || s.size() > 19)
            throw spoiled(sys::fill(texts::kSpoiledNotANumber, {{"text", s}}));
        return std::stoull(std::string(s));
    }
    static std::uint64_t hexNumber(std::string_view s) {
        std::uint64_t v = 0;
        if (s.size() != 16)
            throw spoiled(sys::fill(texts::kSpoiledSum, {{"text", s}}));
        for (const char c : s) {
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                throw spoiled(sys::fill(texts::kSpoiledSum, {{"text", s}}));
            v = v << 4 | static_cast<std::uint64_t>(d);
        }
        return v;
    }
    // NO as the table holds it: a whole number of 64 bits, its negative end left out so that it
    // can always be negated.
    static std::int64_t recordNo(std::string_view s) {
        const bool negative = s.starts_with('-');
        const std::uint64_t n = number(negative ? s.substr(1) : s);
        if (n > static_cast<std::uint64_t>(INT64_MAX))
            throw spoiled(sys::fill(texts::kSpoiledNoOutOfRange, {{"no", s}}));
        return negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    }
    // The record is text in a database anyone can edit, and so is the table: every name must be
    // one plain name in the folder, and none of the program's own files.
    static std::string checkName(std::string_view name, bool temporaryAllowed) {
        // Only a step's target may be a temporary name; the names before and after, where a file
        // starts and ends, go through the full check.
        if (temporaryAllowed && isTemporaryName(name))
            return std::string(name);
        std::string n(name);
        if (const auto why = invalidNameReason(n))
            throw spoiled(sys::fill(texts::kSpoiledNameUnusable, {{"name", n}, {"why", *why}}));
        for (const std::string& own : programFileNames())
            if (sys::sameFolded(n, own))
                throw spoiled(sys::fill(texts::kSpoiledProgramFile, {{"name", n}}));
        return n;
    }
    // Steps and M lines refer to files by index, so the list of files and their inodes must be
    // complete before the first of them.
    void fileLine() const {
        if (!j_.steps.empty() || sized_)
            throw spoiled(sys::fill(texts::kSpoiledFileAfterSteps));
    }
    void earlierFile(std::string_view no, std::string_view before, std::string_view after, std::string_view device,
                     std::string_view inode, std::string_view size, std::string_view mtime) {
        if (tableForm_)
            throw spoiled(sys::fill(texts::kSpoiledNamesBesideTable));
        fileLine();
        j_.files.push_back({recordNo(no), checkName(before, false), checkName(after, false), number(device),
                            number(inode), number(size), number(mtime)});
    }
    void tableLine(std::string_view count, std::string_view device, std::string_view sum) {
        if (!first_)
            throw spoiled(sys::fill(texts::kSpoiledTableNotFirst));
        if (!table_)
            throw spoiled(sys::fill(texts::kSpoiledNoTableNames));
        const std::uint64_t n = number(count), dev = number(device);
        if (n != table_->size())
            throw spoiled(sys::fill(texts::kSpoiledTableCount,
                                    {{"count", std::to_string(n)}, {"rows", std::to_string(table_->size())}}));
        if (hexNumber(sum) != tableSum(*table_))
            throw spoiled(sys::fill(texts::kSpoiledTableChanged));
        tableForm_ = true;
        j_.namesInTable = true;
        j_.namesSum = hexNumber(sum);
        j_.files.reserve(table_->size());
        for (const RecordNames r : *table_) {
            if (!r.from || !r.to)
                throw spoiled(sys::fill(texts::kSpoiledEmptyName, {{"no", std::to_string(r.no)}}));
            j_.files.push_back({r.no, checkName(*r.from, false), checkName(*r.to, false), dev, 0});
        }
    }
    void identities(const std::vector<std::string_view>& f) {
        if (!tableForm_)
            throw spoiled(sys::fill(texts::kSpoiledIdentityWithoutTable));
        fileLine();
        for (std::size_t i = 1; i < f.size(); ++i) {
            if (identities_ == j_.files.size())
                throw spoiled(sys::fill(texts::kSpoiledMoreIdentities));
            std::uint64_t inode;
            if (identities_ == 0) {
                inode = number(f[i]);
            } else {
                const bool down = f[i].starts_with('-');
                const std::uint64_t d = number(down ? f[i].substr(1) : f[i]);
                // Tested before the sum is made, since unsigned arithmetic would wrap to a wrong
                // inode without a sign of it.
                if (down ? d > lastInode_ : d > UINT64_MAX - lastInode_)
                    throw spoiled(sys::fill(texts::kSpoiledDeltaOutOfRange, {{"delta", f[i]}}));
                inode = down ? lastInode_ - d : lastInode_ + d;
            }
            j_.files[identities_++].inode = inode;
            lastInode_ = inode;
        }
    }
    std::size_t fileIndex(std::string_view index) const {
        const std::uint64_t f = number(index);
        if (f >= j_.files.size())
            throw spoiled(sys::fill(texts::kSpoiledStepNo, {{"index", index}}));
        return static_cast<std::size_t>(f);
    }
    void sizeAndTime(std::string_view file, std::string_view size, std::string_view mtime) {
        if (!tableForm_)
            throw spoiled(sys::fill(texts::kSpoiledSizeWithoutTable));
        if (!j_.steps.empty())
            throw spoiled(sys::fill(texts::kSpoiledSizeAfterSteps));
        sized_ = true;
        JournalFile& f = j_.files[fileIndex(file)];
        f.size = number(size);
        f.mtime = number(mtime);
    }
    void step(StepKind k, std::string_view index, std::string_view to) {
        j_.steps.push_back({fileIndex(index), checkName(to, true), k});
    }
    void run(StepKind k, std::string_view first, std::string_view count) {
        const std::size_t a = fileIndex(first);
        const std::uint64_t n = number(count);
        // fileIndex has made sure that a is below the file count, so the subtraction cannot wrap,
        // whereas a + n could for a huge n. A run of nothing is refused, as the writer makes none.
        if (n == 0 || n > j_.files.size() - a)
            throw spoiled(sys::fill(texts::kSpoiledStepCount, {{"count", count}}));
        for (std::size_t f = a; f < a + n; ++f)
            if (j_.files[f].before != j_.files[f].after)
                j_.steps.push_back({f, j_.files[f].after, k});
    }

    // The kinds of line, by their first field.
    void line(const std::vector<std::string_view>& f) {
        // feed hands over at least one field, so f[0] exists. The field count is part of the
        // match: a known letter with too many or too few fields falls through to the error at the
        // end.
        auto is = [&](char c, std::size_t fields) { return f[0].size() == 1 && f[0][0] == c && f.size() == fields; };
        if (is('F', 8)) {
            earlierFile(f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
        } else if (is('T', 4)) {
            tableLine(f[1], f[2], f[3]);
        } else if (f[0] == "I" && f.size() >= 2) {
            identities(f);
        } else if (is('M', 4)) {
            sizeAndTime(f[1], f[2], f[3]);
        } else if (is(static_cast<char>(StepKind::Rename), 3)) {
            step(StepKind::Rename, f[1], f[2]);
        } else if (is(static_cast<char>(StepKind::OverPlaceholder), 3)) {
            step(StepKind::OverPlaceholder, f[1], f[2]);
        } else if (is('s', 3)) {
            run(StepKind::Rename, f[1], f[2]);
        } else if (is('p', 3)) {
            run(StepKind::OverPlaceholder, f[1], f[2]);
        } else if (f.size() == 5 && allDigits(f[0])) {
            // The first record: a line a file, the pass giving each its new name directly.
            earlierFile(f[0], f[1], f[2], f[3], f[4], "0", "0");
        } else {
            throw spoiled(sys::fill(texts::kSpoiledFields, {{"count", std::to_string(f.size())}}));
        }
    }

    const RenameRecords* table_;
    Journal j_;
    bool first_ = true, tableForm_ = false, sized_ = false;
    std::size_t identities_ = 0;
    std::uint64_t lastInode_ = 0;
};

} // namespace

// Reads a record held as one text with the same checks as readJournal; the owner is not part of
// that text and stays unset.
Journal parseJournalText(const std::string& text, PassKind kind, const RenameRecords* table) {
    RecordReader reader(kind, table);
    reader.feed(text);
    return reader.finish();
}

// Gives nothing when the table is missing or has no rows. A damaged record throws a JournalError
// instead, so the caller can tell it from no record at all.
std::optional<Journal> readJournal(db::Connection& database, const TableNames& table) {
    if (!database.hasTable(kJournalTable))
        return std::nullopt;
    // The owner's column is looked for first, and the SELECT names it only where it exists, so a
    // record without it can be read with its owner unset.
    const bool owned = [&] {
        for (const auto& c : database.columns(kJournalTable))
            if (c.name == "所有者")
                return true;
        return false;
    }();
    db::Statement rows(database,
                       std::string("SELECT \"処理\", \"内容\"") + (owned ? ", \"所有者\"" : "") +
                           " FROM \"名前変更記録\" ORDER BY rowid",
                       kJournalTable);
    if (!rows.step())
        return std::nullopt;
    const PassKind kind = rows.text(0) == passName(PassKind::RenameBack) ? PassKind::RenameBack : PassKind::Rename;
    const std::string owner = owned ? rows.text(2) : std::string();
    Journal j;
    try {
        // 変換ＴＢ is read only for a record of the table's form.
        std::optional<RenameRecords> names;
        // Declared before the reader and kept until finish, because the reader points into it. The
        // first row is enough to tell the form, as a T line is accepted only as the first line.
        if (table && rows.textView(1).starts_with("T\t"))
            names = table(kind);
        RecordReader reader(kind, names ? &*names : nullptr);
        // The first row was already fetched above to learn kind and owner, so it is fed before the
        // next step.
        do
            reader.feed(rows.textView(1)); // a line never goes on into the next row
        while (rows.step());
        rows.reset();
        j = reader.finish();
        if (!owner.empty()) {
            std::vector<std::string> o;
            for (std::size_t a = 0;;) {
                const std::size_t b = owner.find('\t', a);
                // At the last field b is npos, and substr cuts the oversized length at the end of
                // the string.
                o.push_back(owner.substr(a, b - a));
                if (b == std::string::npos)
                    break;
                a = b + 1;
            }
            // 18 digits fit a signed 64-bit pid and 19 an unsigned start, so the conversions below
            // cannot overflow.
            if (o.size() != 4 || !allDigits(o[1]) || o[1].size() > 18 || !allDigits(o[2]) || o[2].size() > 19)
                throw JournalError(sys::fill(texts::kSpoiledOwner, {{"owner", owner}}));
            // The stored order is host, pid, start, boot, while JournalOwner is filled as host,
            // boot, pid, start; hence the index 3 in second place.
            j.owner = {o[0], o[3], static_cast<std::int64_t>(std::stoll(o[1])), std::stoull(o[2])};
        }
    } catch (const JournalError& e) {
        // Wraps the reason once more to name the database it was found in. Only JournalError is
        // caught, so other exceptions go on to the caller as they are.
        throw JournalError(sys::fill(texts::kRecordSpoiled, {{"why", e.what()}, {"database", database.path()}}));
    }
    return j;
}

} // namespace tifnamer
