// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rename pass and the rename-back pass over one folder, all or nothing.
//
// The files renamed here are the users' only copies of their scans, so a pass is checked as a whole
// before its first rename (checkBatch), planned so that any batch that passes the check can be done
// and undone (planBatch: reordering for chains, temporary names for cycles and case-only changes),
// and carried out with renames that can never replace a file (executePlan). When a step fails, the
// steps already made are undone in reverse order.
//
// Everything works on names within one folder, through a descriptor of that folder, so a path is
// never joined. Names compare without regard to ASCII letter case, as the Windows shares the
// folders go back to do; where the folder itself ignores case, as it does (full-width letters too).

#include "platform/files.h"
#include "workbench/messages.h"
#include "workbench/rename_pass/name_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tifnamer {

// One record of the pass, in pass order: the file named `from` is to be named `to`. For the rename
// pass these are the current and the converted name; for the rename-back pass the other way round.
// This is a record as it is given (the recovery, the tests); a batch holds its records as below.
struct RenameRecord {
    std::int64_t no = 0;
    std::optional<std::string> from, to;
};

// Walks a container that hands out its elements by value (views), by index.
template <class Container, class Value> class IndexIterator {
public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    IndexIterator() = default;
    IndexIterator(const Container* of, std::size_t i) : of_(of), i_(i) {}
    Value operator*() const { return (*of_)[i_]; }
    IndexIterator& operator++() {
        ++i_;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator was = *this;
        ++i_;
        return was;
    }
    bool operator==(const IndexIterator& o) const { return i_ == o.i_; }

private:
    const Container* of_ = nullptr;
    std::size_t i_ = 0;
};

// A record of a batch as it is read: views of the batch's names, each of which is followed by a
// NUL there, so that its data() may go to a system call as it stands.
struct RecordNames {
    std::int64_t no = 0;
    std::optional<std::string_view> from, to;
};

// The records of a pass, in pass order, each name held once in one buffer: a million records cost
// their names and 16 bytes each, where two strings and a number a record cost 88. Copies share the
// records (the plan, title.csv's draft and the window's file list keep them while the pass goes
// on); a batch is filled once and then only read. Adding to a copy that is shared first gives it
// names of its own, so that the other copies' views stay as they were.
class RenameRecords {
public:
    RenameRecords();
    RenameRecords(std::initializer_list<RenameRecord> records);
    explicit RenameRecords(const std::vector<RenameRecord>& records);

    // Room for `records` records whose names take about `nameBytes` bytes.
    void reserve(std::size_t records, std::size_t nameBytes);
    // Throws std::length_error past 4 GiB of names.
    void add(std::int64_t no, std::optional<std::string_view> from, std::optional<std::string_view> to);
    void push_back(const RenameRecord& r) { add(r.no, r.from, r.to); }

    std::size_t size() const { return store_->entries.size(); }
    bool empty() const { return store_->entries.empty(); }
    std::int64_t no(std::size_t i) const { return store_->entries[i].no; }
    std::optional<std::string_view> from(std::size_t i) const {
        const Entry& e = store_->entries[i];
        return name(e.at, e.fromSize);
    }
    std::optional<std::string_view> to(std::size_t i) const {
        const Entry& e = store_->entries[i];
        return name(targetAt(e), e.toSize);
    }
    // The source's or the target's name where the caller knows it is not Null (the check let it through).
    std::string_view source(std::size_t i) const {
        const Entry& e = store_->entries[i];
        return text(e.at, e.fromSize);
    }
    std::string_view target(std::size_t i) const {
        const Entry& e = store_->entries[i];
        return text(targetAt(e), e.toSize);
    }
    RecordNames operator[](std::size_t i) const { return {no(i), from(i), to(i)}; }
    RecordNames back() const { return (*this)[size() - 1]; }

    using const_iterator = IndexIterator<RenameRecords, RecordNames>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    friend class RenamePlan;
    // A name of the plan's own: where it starts in its buffer, and its length.
    struct NameAt {
        std::uint32_t at, size;
    };
    // A record's source, then its target, lie one after the other in the buffer from `at`, each
    // followed by a NUL; a Null name takes no room. A name of kLong bytes or more (only a table
    // edited by hand holds one) is preceded there by its length in four bytes.
    static constexpr std::uint16_t kNull = UINT16_MAX, kLong = UINT16_MAX - 1;
    struct Entry {
        std::int64_t no;
        std::uint32_t at;
        std::uint16_t fromSize, toSize;
    };
    struct Store {
        std::vector<Entry> entries;
        std::string names;
    };

    std::uint32_t longSize(std::uint32_t at) const {
        std::uint32_t n;
        std::memcpy(&n, store_->names.data() + at, sizeof n);
        return n;
    }
    std::string_view text(std::uint32_t at, std::uint16_t size) const {
        if (size == kLong)
            return {store_->names.data() + at + sizeof(std::uint32_t), longSize(at)};
        return {store_->names.data() + at, size};
    }
    std::optional<std::string_view> name(std::uint32_t at, std::uint16_t size) const {
        return size == kNull ? std::nullopt : std::optional<std::string_view>(text(at, size));
    }
    std::uint32_t targetAt(const Entry& e) const {
        if (e.fromSize == kNull)
            return e.at;
        if (e.fromSize == kLong)
            return e.at + static_cast<std::uint32_t>(sizeof(std::uint32_t)) + longSize(e.at) + 1;
        return e.at + e.fromSize + 1u;
    }
    std::uint16_t keep(std::optional<std::string_view> name);
    void unshare();

    std::shared_ptr<Store> store_;
};

struct RenameConflict {
    std::int64_t no;
    std::string name;   // "" for a Null name
    std::string reason; // Japanese, short
};

// Names the program keeps for its own files in the folder; no record may rename to or from them
// (a scan named "title.csv" would be overwritten by the title list, and deleted by the rename-back).
const std::vector<std::string>& programFileNames();

// The most characters a name of a record holds: 変換ＴＢ's fields, the pass's names, Command1's check.
constexpr std::size_t kNameSize = 12;

// Japanese reason when `name` is not one plain file name, else nullopt.
std::optional<std::string> invalidNameReason(std::optional<std::string_view> name);

// What the reasons call a record's two names: the grid's columns, which swap roles in the
// rename-back pass.
struct NameLabels {
    std::string from = "現在名", to = "変換名";
};

// What the check learns of a batch that the plan needs again: each record by its folded source,
// and the targets' hashes. Filled by a check that found no conflict, so that the plan
// neither hashes nor checks a name again; left empty otherwise.
// A record's source name, or its target's, by the record's number: what the tables of records
// key on, so that they store numbers alone.
struct RecordName {
    const RenameRecords* records = nullptr;
    bool target = false;
    std::string_view operator()(std::size_t i) const { return target ? records->target(i) : records->source(i); }
};
using RecordTable = rename_pass::IndexTable<RecordName>;

struct BatchTables {
    RecordTable sources{0, rename_pass::Match::Ascii, {}};
    std::vector<std::uint64_t> toHash;
    bool folderIgnoresCase = false;
    const RenameRecords* of = nullptr; // the records checked
    bool filled = false;
};

// The folder's names as checkBatch lists them, listed apart (listForCheck) so that a caller can
// list the folder on a thread of its own while it reads the records.
struct CheckListing {
    struct Names;
    std::shared_ptr<const Names> names;
    bool folderIgnoresCase = false;
};
// Throws as checkBatch does when the folder cannot be opened or read.
CheckListing listForCheck(const std::string& folder, bool folderIgnoresCase);
// The listed names that fold like one of `reserved`, as checkBatch's `reservedHeld` gives them.
std::vector<std::string> heldAmong(const CheckListing& listed, const std::vector<std::string>& reserved);

// Every reason why the batch cannot be done as a whole, in record order; empty when it can.
// Throws std::runtime_error (Japanese text) when the folder cannot be opened or read.
// `sourceInodes`, when given, receives for each record the inode number that the folder's listing
// gives for its source (0 where the listing did not say), so a caller need not ask per file.
// `tick`, when given, is called every few thousand records (so that a window keeps painting).
// `reservedHeld`, when given, receives the folder's names that fold like a reserved name (its title
// files, say), so that the pass needs no second listing to find them. `hiddenHeld`, when given,
// receives the names that begin as the passes' hidden ones do (".tifnamer-", ".title.csv."), for
// the recovery's look at what a pass cut short may have left.
// `folderIgnoresCase` (the probe's FolderWays::ignoresCase): names that fold alike there are one
// name here too, full-width letters included (a target "ａｂｃ.TIF" is taken by "ＡＢＣ.tif").
// `tables`, when given, receives the records' tables for planBatch when no conflict was found; they
// hold views of the records' names, which must outlive them. `listed`, when given and made for the
// same way of folding, is the folder's listing; else the folder is listed here.
std::vector<RenameConflict>
checkBatch(const std::string& folder, const RenameRecords& records,
           const std::vector<std::string>& reserved = programFileNames(), const NameLabels& labels = {},
           std::vector<std::uint64_t>* sourceInodes = nullptr, const std::function<void()>& tick = {},
           std::vector<std::string>* reservedHeld = nullptr, std::vector<std::string>* hiddenHeld = nullptr,
           bool folderIgnoresCase = false, BatchTables* tables = nullptr, const CheckListing* listed = nullptr);

// The first `shown` conflicts, one a line, then how many more, then `notDone` (what was not done:
// the files were not renamed, or not renamed back).
std::string describeConflicts(const std::vector<RenameConflict>& conflicts, std::size_t shown = 5,
                              const std::string& notDone = kNothingRenamed);

// Slots visited in the name tables, and records followed along chains, on this thread since it
// started: the work of checkBatch and planBatch, which tests bound to catch quadratic growth.
std::uint64_t nameTableProbes();
// Names hashed for those tables on this thread: each name of a record about once in each stage.
std::uint64_t nameTableHashes();

// One rename of the plan as it is read; record = index into the records; last = the record's file
// has its final name. The names are views of the plan's (each followed by a NUL there).
struct RenameStep {
    std::string_view from, to;
    std::size_t record;
    bool last;
};

// The steps of a pass in order. Most steps move a record's file from its source to its target, so
// a step names its record and which of the record's names it moves between, in 16 bytes; the few
// temporary names (and any name of a step given whole) are the plan's own. The plan shares its
// records, which stay as long as it does.
class RenamePlan {
public:
    // Which name of its record a step leaves or takes, or one of the plan's own (ownName()).
    using Name = std::uint32_t;
    static constexpr Name kSource = UINT32_MAX, kTarget = UINT32_MAX - 1;

    RenamePlan() = default;
    explicit RenamePlan(RenameRecords records) : records_(std::move(records)) {}

    void reserve(std::size_t steps) { steps_.reserve(steps); }
    // A name of the plan's own, to give add().
    Name ownName(std::string_view name);
    // Throws std::length_error when the record's number does not fit.
    void add(std::size_t record, Name from, Name to, bool last);
    // A step between any two names, copied in.
    void push_back(const RenameStep& step) { add(step.record, ownName(step.from), ownName(step.to), step.last); }

    std::size_t size() const { return steps_.size(); }
    bool empty() const { return steps_.empty(); }
    RenameStep operator[](std::size_t k) const {
        const Step& s = steps_[k];
        return {name(s.record, s.from), name(s.record, s.to), s.record, s.last};
    }
    RenameStep back() const { return (*this)[size() - 1]; }
    const RenameRecords& records() const { return records_; }

    // The first `done` steps undone: in reverse order, each from its `to` back to its `from`.
    RenamePlan inverse(std::size_t done) const;

    using const_iterator = IndexIterator<RenamePlan, RenameStep>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Step {
        std::uint32_t record;
        Name from, to;
        bool last;
    };
    std::string_view name(std::uint32_t record, Name n) const {
        if (n == kSource)
            return records_.source(record);
        if (n == kTarget)
            return records_.target(record);
        const RenameRecords::NameAt at = ownAt_[n];
        return {own_.data() + at.at, at.size};
    }

    RenameRecords records_;
    std::vector<Step> steps_;
    std::vector<RenameRecords::NameAt> ownAt_;
    std::string own_; // each name followed by a NUL
};

// The steps that carry out a batch which passed checkBatch: records in their given order, except that
// a record whose target is still held by a later record's file waits for that one (chains), a cycle
// frees its first name through a temporary name, and a change of letter case alone goes through a
// temporary name. A record whose target is its source needs no step. Temporary names are hidden
// (".tifnamer-<pid>-<n>.tmp", longer than any record name) and do not exist in the folder.
// Throws std::logic_error when a name is invalid or two sources or two targets are the same (the
// caller checks first); std::runtime_error when the folder cannot be examined for temporary names.
// `tick`, when given, is called every few thousand records (so that a window keeps painting).
// The recovery plans through it too: its sources may be temporary names, and `taken`, when given,
// names temporary names to pass over although the folder has no such file (its record holds them).
// `folderIgnoresCase`: names fold as that folder folds them (sys::sameFoldedLetters), both for the
// changes of case alone and for which file still holds a target. A change of ASCII case alone goes
// through a temporary name on every folder.
// `checked`: the tables checkBatch filled for these very records, taken (emptied) instead of
// built again; unfilled ones, or ones of another way of folding, are built here as without them.
RenamePlan planBatch(const std::string& folder, const RenameRecords& records, const std::function<void()>& tick = {},
                     const std::function<bool(const std::string&)>& taken = {}, bool folderIgnoresCase = false,
                     BatchTables* checked = nullptr);

// The hidden names planBatch moves a file through: ".tifnamer-<pid>-<n>.tmp".
inline constexpr std::string_view kTemporaryHead = ".tifnamer-", kTemporaryTail = ".tmp";
std::string temporaryName(long pid, unsigned long serial);
bool isTemporaryName(std::string_view name);
// title.csv while it is written, until it takes the list's name: ".title.csv." and ten letters or
// digits (title_list.cpp writes it, the recovery finds what a pass cut short left of it).
inline constexpr std::string_view kPartialTitleHead = ".title.csv.";
constexpr std::size_t kPartialTitleLetters = 10;

// The file system as the passes use it: renames that never replace, the folder's way (probed
// once per folder by useFolder). Tests override its primitives to make a given rename fail.
class FileOps : public sys::NoReplaceRenamer {};

FileOps& systemFileOps();

// Called on the pass's thread. beforeFirst gets the whole plan before anything is renamed; then, for
// each step i: beforeStep(i), the rename, afterStep(i), progress(record, last). A hook that throws
// (std::exception) after the first step stops the pass and the steps made are undone; beforeFirst's
// exceptions pass through, with nothing renamed. The undo calls no hooks. The passes use progress
// only (the pass is recorded before executePlan); the other three are the tests' seam for a pass
// that stops at a given step (test_rename_pass, fuzz_rename_batch).
struct PassHooks {
    std::function<void(const RenamePlan&)> beforeFirst;
    std::function<void(std::size_t step)> beforeStep;
    std::function<void(std::size_t step)> afterStep;
    std::function<void(std::size_t record, bool last)> progress;
};

struct PassOutcome {
    bool ok = true;
    std::size_t stepsDone = 0;         // steps made before the failure (or all of them)
    std::string failedFrom, failedTo;  // the step that failed
    int error = 0;                     // its errno value (0 when a hook failed)
    std::string hookError;             // what a failing hook said
    bool restored = true;              // every file has its name from before the pass again
    std::vector<std::string> stranded; // "name（元の名前 X）" for each file the undo could not move back
    int syncError = 0;                 // errno of fsync of the folder; the renames may not be durable
};

// Carries out the plan in the folder. Throws std::runtime_error (Japanese text) when the folder
// cannot be opened; nothing is renamed then.
PassOutcome executePlan(const std::string& folder, const RenamePlan& plan, const PassHooks& hooks = {},
                        FileOps& ops = systemFileOps());

// A Japanese text for an errno value from FileOps.
std::string errorText(int error);

// The message for a pass that failed or could not be made durable; "" when all went well. It ends
// with `notDone` when every file was put back.
std::string describeOutcome(const PassOutcome& outcome, const std::string& notDone = kNothingRenamed);

} // namespace tifnamer
