// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/passes.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/whole_number.h"
#include "workbench/conversion_db.h"
#include "workbench/messages.h"
#include "workbench/recovery.h"
#include "workbench/title_list.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

std::atomic<std::uint64_t> titleReads{0};

// title.csv written ahead from title.idx; counted for the tests.
std::unique_ptr<TitleCsvDraft> makeDraft(const std::string& folder, const std::string& idx, const std::string& csv,
                                         const TitleKeyLookup& lookup) {
    ++titleReads;
    return std::make_unique<TitleCsvDraft>(folder, idx, csv, lookup, kNothingRenamed);
}

// title.csv begun on a thread of its own while the rename pass checks and plans its batch, from
// the title files its listing found: the same draft draftTitles makes, made before the pass knows
// it will go on. It is taken only where the pass then drafts from the same files; otherwise it
// goes, and its temporary file with it.
class DraftAhead {
public:
    struct Made {
        std::string idx, csv;
        std::unique_ptr<TitleCsvDraft> draft;
    };

    DraftAhead() = default;
    DraftAhead(DraftAhead&&) = default;
    DraftAhead& operator=(DraftAhead&&) = default;
    ~DraftAhead() { wait(); }

    // The draft's thread shares the records (copies of a batch share its names).
    void start(const std::string& folder, std::vector<std::string> held, const RenameRecords& records) {
        made_ = std::async(std::launch::async, [folder, held = std::move(held), records]() -> Made {
            Made m;
            try {
                m.idx = findTitleFileAmong(held, folder, "title.idx", kNothingRenamed);
                m.csv = findTitleFileAmong(held, folder, "title.csv", kNothingRenamed);
                struct stat st {};
                if (m.idx.empty() || ::lstat(sys::joinPath(folder, m.idx).c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                    return {};
                // As draftTitles looks its keys up; a record the check will refuse may lack a name.
                TitleKeysOfRecords keys(records, true);
                m.draft = makeDraft(folder, m.idx, m.csv, keys.lookup());
            } catch (const std::exception&) {
                return {}; // the pass drafts again, and says what is wrong
            }
            return m;
        });
    }

    // The draft begun here, when it was made from these title files.
    std::unique_ptr<TitleCsvDraft> take(const std::string& idx, const std::string& csv) {
        if (!made_.valid())
            return nullptr;
        wait();
        Made m = made_.get();
        return m.draft && m.idx == idx && m.csv == csv ? std::move(m.draft) : nullptr;
    }

private:
    void wait() {
        if (made_.valid())
            while (made_.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                sys::keepAlive(); // the window paints while the list is written
    }

    std::future<Made> made_;
};

// The batch read from the database and checked whole; the database stays open (and holds its
// write lock) until the pass and its journal are done.
struct Batch {
    ConversionDatabase database;
    RenameRecords records;
    RenamePlan plan;                   // shares the records' names
    std::vector<std::uint64_t> inodes; // of the sources, from the check's listing
    std::vector<std::string> held;     // the title files and the database, as the listing names them
    DraftAhead early;                  // title.csv begun beside the check (the rename pass)
};

// One pass under way: its kind, and what it has to tell so far.
struct Pass {
    PassKind kind;
    const std::string& folder;
    std::string notDone;
    const StepSink& sink;
    PassResult result;

    bool back() const { return kind == PassKind::RenameBack; }
    void step(WorkStep w) {
        result.steps.push_back(w);
        if (sink)
            sink(w);
    }
    void warn(std::string text, std::string technical = {}) {
        sys::Message m = passMessage(std::move(text));
        m.technical = std::move(technical);
        result.messages.push_back(std::move(m));
    }
    void inform(std::string text) { result.messages.push_back(passMessage(std::move(text), sys::Icon::Information)); }
};

std::optional<Batch> prepare(Pass& pass, FileOps& ops) {
    sys::keepAlive();
    auto database = openConversionDatabase(pass.folder, {}, kTitle2Wide, pass.notDone, pass.result.messages);
    if (!database)
        return std::nullopt;
    sys::keepAlive();
    // Which names are one to the folder decides both the check and the plan. The probe may make a
    // file there, so it comes before the listing, which is made on a thread of its own while the
    // records are read (it takes no tick: the window is this thread's).
    bool ignoresCase = false;
    if (const sys::UniqueFd dir = sys::openFolder(pass.folder); dir.valid())
        ignoresCase = ops.useFolder(dir.get()).ignoresCase;
    std::future<CheckListing> listing = std::async(
        std::launch::async, [&folder = pass.folder, ignoresCase] { return listForCheck(folder, ignoresCase); });
    RenameRecords records;
    try {
        // The table is read once, in order: a small page cache does, and the pass's peak is the
        // records' and the check's, not a cache of pages read once.
        database->connection.exec("PRAGMA cache_size = -8192");
        records = readPassRecords(database->connection, pass.back());
    } catch (const db::Error& e) {
        pass.warn(sys::fill(texts::kDatabaseUnreadable,
                            {{"database", database->path()}, {"cause", e.what()}, {"notDone", pass.notDone}}),
                  e.technical());
        return std::nullopt;
    }
    sys::keepAlive();
    try {
        while (listing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            sys::keepAlive(); // the window paints while the listing ends
        CheckListing listed = listing.get();
        // The rename pass's title.csv is begun beside the check and the plan, in a folder that
        // takes the new file (elsewhere the database's own message comes first).
        DraftAhead early;
        if (!pass.back() && ::access(pass.folder.c_str(), W_OK) == 0)
            early.start(pass.folder, heldAmong(listed, programFileNames()), records);
        std::vector<std::uint64_t> inodes;
        std::vector<std::string> held, hidden;
        BatchTables tables; // the check's, which the plan takes
        const auto conflicts = checkBatch(pass.folder, records, programFileNames(),
                                          pass.back() ? NameLabels{"変換名", "現在名"} : NameLabels{}, &inodes,
                                          sys::keepAlive, &held, &hidden, ignoresCase, &tables, &listed);
        listed = {}; // the listing's names go before the plan is made
        // What a pass cut short left under hidden names, its record gone (a database put back from
        // before it), comes first, found in this same listing.
        if (const Leftovers left = leftoversAmong(hidden); !left.empty()) {
            RecoveryResult tidy = offerLeftovers(pass.folder, left);
            pass.result.tidied = tidy.result == Recovery::Tidied;
            for (sys::Message& m : tidy.messages)
                pass.result.messages.push_back(std::move(m));
            if (tidy.result != Recovery::None)
                return std::nullopt;
        }
        if (!conflicts.empty()) {
            pass.warn(describeConflicts(conflicts, kItemsShown, pass.notDone));
            return std::nullopt;
        }
        sys::keepAlive();
        auto plan = planBatch(pass.folder, records, sys::keepAlive, {}, ignoresCase, &tables);
        sys::keepAlive();
        return Batch{std::move(*database), std::move(records), std::move(plan),
                     std::move(inodes),    std::move(held),    std::move(early)};
    } catch (const std::exception& e) {
        pass.warn(withNothingDone(sys::exceptionText(e), pass.notDone));
        return std::nullopt;
    }
}

// Records the pass durably before its first rename; false (with the message) when it cannot,
// and then nothing is renamed.
bool record(Pass& pass, Batch& batch, FileOps& ops) {
    try {
        sys::keepAlive();
        // The folder's way is found before the record, which names the placeholders that way makes.
        const sys::UniqueFd dir = sys::openFolder(pass.folder);
        const bool placeholders = dir.valid() && ops.useFolder(dir.get()).route == sys::RenameRoute::Placeholder;
        writeJournal(batch.database.connection, batch.database.transaction, pass.folder, pass.kind, batch.records,
                     batch.plan, batch.inodes, placeholders ? StepKind::OverPlaceholder : StepKind::Rename);
        sys::keepAlive();
        return true;
    } catch (const std::exception& e) {
        pass.warn(sys::fill(texts::kCannotWriteRecord, {{"database", batch.database.path()},
                                                        {"cause", sys::exceptionText(e)},
                                                        {"notDone", pass.notDone}}),
                  db::technicalText(e));
        return false;
    }
}

// The pass is over (done, or undone in full): its record goes. When even that fails the record
// stays, and the next command offers to finish or roll back, which is then harmless.
void endRecord(Pass& pass, Batch& batch) {
    try {
        sys::keepAlive();
        clearJournal(batch.database.connection, batch.database.transaction);
        batch.database.transaction.commit();
        sys::keepAlive();
    } catch (const std::exception& e) {
        pass.warn(sys::fill(texts::kCannotClearRecord,
                            {{"database", batch.database.path()}, {"cause", sys::exceptionText(e)}}),
                  db::technicalText(e));
    }
}

// Carries out the plan with progress; on failure says what happened and returns false.
bool run(Pass& pass, Batch& batch, sys::ProgressSink& bar, FileOps& ops) {
    const bool back = pass.back();
    long finished = 0;
    // The rename pass shows k - 1 after its k-th record, the rename back k.
    auto step = [&] {
        ++finished;
        bar.setValue(back ? finished : finished - 1);
    };
    // A record whose name does not change has no rename, but its Value step all the same: in
    // record order, before the next record that is renamed, or at the end.
    std::vector<bool> renamed(batch.records.size(), false);
    for (const RenameStep s : batch.plan)
        renamed[s.record] = true;
    std::size_t unchanged = 0; // records before this one without a rename have had their step
    auto stepUnchangedBefore = [&](std::size_t record) {
        for (; unchanged < record && unchanged < renamed.size(); ++unchanged)
            if (!renamed[unchanged])
                step();
    };
    PassHooks hooks;
    hooks.progress = [&](std::size_t record, bool last) {
        if (!last)
            return;
        sys::keepAlive(); // also where no bar is shown
        stepUnchangedBefore(record);
        step();
    };
    PassOutcome outcome;
    try {
        outcome = executePlan(pass.folder, batch.plan, hooks, ops);
        if (outcome.ok)
            stepUnchangedBefore(renamed.size());
    } catch (const std::exception& e) {
        pass.warn(withNothingDone(sys::exceptionText(e), pass.notDone));
        endRecord(pass, batch);
        return false;
    }
    if (!outcome.ok) {
        if (outcome.restored)
            endRecord(pass, batch);
        pass.warn(describeOutcome(outcome, pass.notDone));
        return false;
    }
    if (outcome.syncError)
        pass.warn(describeOutcome(outcome, pass.notDone));
    return true;
}

// How Command7 finds title.idx before it renames anything.
struct Titles {
    bool link = false;                    // a symbolic link, which is not read
    std::string idx, csv;                 // their names in the folder; idx "" when there is none to read
    std::unique_ptr<TitleCsvDraft> draft; // title.csv written ahead, put in place after the renames
};

// Asks, when there is no usable title.idx, whether to rename the files alone; checks that every
// converted name can be written into title.csv. Nothing when the pass stops.
std::optional<Titles> findTitles(Pass& pass, const Batch& batch) {
    std::string idxName, csvName;
    try {
        idxName = findTitleFileAmong(batch.held, pass.folder, "title.idx", kNothingRenamed);
        // Two title.csv that differ in case would only show once the files have their new names.
        csvName = findTitleFileAmong(batch.held, pass.folder, "title.csv", kNothingRenamed);
    } catch (const TitleListError& e) {
        pass.warn(e.what());
        return std::nullopt;
    }
    struct stat st {};
    Titles t;
    // A link could point at any file the user can read, which title.csv would then copy.
    t.link = !idxName.empty() && ::lstat(sys::joinPath(pass.folder, idxName).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    t.csv = csvName;
    if (idxName.empty() || t.link) {
        const std::string why =
            t.link ? sys::fill(texts::kIdxLinkNotUsed) : sys::fill(texts::kIdxMissing, {{"folder", pass.folder}});
        if (sys::ask(sys::fill(texts::kRenameWithoutTitles, {{"why", why}}), sys::Buttons::OKCancel,
                     sys::Icon::Exclamation, kTitle2Wide) != sys::Answer::OK)
            return std::nullopt;
        return t;
    }
    // A converted name that title.csv could not hold would only show after the renames.
    std::size_t checked = 0;
    for (const RecordNames r : batch.records) {
        if (++checked % 4096 == 0)
            sys::keepAlive();
        if (!cp932Holds(*r.to)) {
            pass.warn(sys::fill(texts::kNameNotSjis,
                                {{"no", std::to_string(r.no)}, {"name", *r.to}, {"notDone", kNothingRenamed}}));
            return std::nullopt;
        }
    }
    t.idx = idxName;
    return t;
}

// title.csv written ahead from title.idx, which is read once for it: a list that cannot be read or
// written stops the pass before its first rename. False (with the message) then.
bool draftTitles(Pass& pass, Batch& batch, Titles& titles) {
    if (titles.idx.empty())
        return true;
    if ((titles.draft = batch.early.take(titles.idx, titles.csv)))
        return true;
    try {
        sys::keepAlive();
        // A key finds its record by the current name, letters folded as the name index folds them
        // (the check left no two alike).
        TitleKeysOfRecords keys(batch.records, false);
        titles.draft = makeDraft(pass.folder, titles.idx, titles.csv, keys.lookup());
        sys::keepAlive();
        return true;
    } catch (const TitleListError& e) {
        pass.warn(e.what());
        return false;
    }
}

// Without its title list the rename is not done: every file is put back. The message says how
// far that went.
void undoForTitles(Pass& pass, Batch& batch, const std::exception& e, FileOps& ops) {
    PassOutcome undo;
    std::string undoError;
    try {
        undo = executePlan(pass.folder, batch.plan.inverse(batch.plan.size()), {}, ops);
        if (!undo.ok)
            undoError = sys::fill(texts::kCannotPutBack,
                                  {{"from", undo.failedFrom}, {"to", undo.failedTo}, {"cause", errorText(undo.error)}});
    } catch (const std::exception&) {
        // Its text would say that nothing was renamed, which holds for the undo only.
        undo.ok = false;
        undoError = sys::fill(texts::kFolderCannotOpenToUndo, {{"folder", pass.folder}});
    }
    if (undo.ok)
        endRecord(pass, batch);
    std::string text = sys::exceptionText(e) + "\n";
    if (undo.ok) {
        text += sys::fill(texts::kUndone);
    } else {
        // The undo takes its own steps back: the files keep the names the pass gave them, except
        // those it lists as stranded.
        text += undoError + sys::fill(undo.stranded.empty() ? texts::kLeftRenamed : texts::kLeftRenamedBut);
        text += firstItems(undo.stranded, "");
        text += "\n" + sys::fill(texts::kRecordKeptAsk);
    }
    pass.warn(text);
}

void rename(Pass& pass, sys::ProgressSink& bar, FileOps& ops, const std::string& text5) {
    auto batch = prepare(pass, ops);
    if (!batch)
        return;
    auto titles = findTitles(pass, *batch);
    if (!titles)
        return;
    // Written ahead before the record, so that a title list that cannot be read leaves the database
    // as it was; in a folder that takes no new file the database's own message comes first.
    const bool writable = ::access(pass.folder.c_str(), W_OK) == 0;
    if (writable && !draftTitles(pass, *batch, *titles))
        return;
    if (!record(pass, *batch, ops))
        return;
    if (!writable && !draftTitles(pass, *batch, *titles)) {
        endRecord(pass, *batch);
        return;
    }
    bar.setMin(0);
    bar.setMax(progressMax(text5, static_cast<long>(batch->records.size())));
    pass.step(WorkStep::RenameStarting);
    pass.result.end = PassEnd::Undone;
    if (!run(pass, *batch, bar, ops)) {
        pass.step(WorkStep::RenameUndone);
        return;
    }
    pass.step(WorkStep::RenameDone); // before the title list is rewritten

    TitleRewriteResult written;
    if (titles->draft) {
        // The bar goes over the list's lines as it always has; the list itself was written ahead.
        titles->draft->forEachFieldLine([&bar](std::size_t line) { bar.setValue(static_cast<long>(line)); });
        try {
            titles->draft->commit();
            written = titles->draft->result();
        } catch (const std::exception& e) {
            undoForTitles(pass, *batch, e, ops);
            pass.step(WorkStep::RenameUndone);
            return;
        }
    }

    endRecord(pass, *batch);
    pass.result.end = PassEnd::Done;
    if (titles->draft)
        pass.result.titleAdded = titles->csv.empty() ? "title.csv" : titles->csv;
    pass.result.renamed = std::move(batch->records);
    std::string text = sys::fill(texts::kRenamed);
    if (titles->link)
        text += "\n" + sys::fill(texts::kNoCsvIdxLink);
    else if (!titles->draft)
        text += "\n" + sys::fill(texts::kNoCsvIdxMissing);
    if (written.unmatchedKeys > 0) {
        std::string samples;
        for (std::size_t i = 0; i < written.unmatchedSamples.size(); ++i)
            samples += (i ? sys::fill(texts::kListSeparator) : "") + visibleControls(written.unmatchedSamples[i]);
        const bool more = written.unmatchedKeys > written.unmatchedSamples.size();
        text += "\n" + sys::fill(texts::kUnmatchedKeys, {{"count", std::to_string(written.unmatchedKeys)},
                                                         {"samples", samples},
                                                         {"more", more ? sys::fill(texts::kAndOthers) : ""}});
    }
    pass.inform(text);
}

void renameBack(Pass& pass, sys::ProgressSink& bar, FileOps& ops, const std::string& text5) {
    auto batch = prepare(pass, ops);
    if (!batch)
        return;
    std::string csvName;
    try {
        // Deleted under the name it has ("Title.csv"); with two, which one would be a guess.
        csvName = findTitleFileAmong(batch->held, pass.folder, "title.csv", pass.notDone);
    } catch (const TitleListError& e) {
        pass.warn(e.what());
        return;
    }
    if (!record(pass, *batch, ops))
        return;
    bar.setMin(0);
    bar.setMax(progressMax(text5, static_cast<long>(batch->records.size())));
    pass.result.end = PassEnd::Undone;
    if (!run(pass, *batch, bar, ops))
        return;
    pass.step(WorkStep::RenamedBack); // before title.csv is deleted

    std::string text = sys::fill(texts::kRenamedBack);
    const std::string csv = sys::joinPath(pass.folder, csvName.empty() ? "title.csv" : csvName);
    if (::unlink(csv.c_str()) == 0) {
        pass.result.titleRemoved = csvName.empty() ? "title.csv" : csvName;
    } else {
        const int err = errno;
        text +=
            "\n" + (err == ENOENT ? sys::fill(texts::kNoCsvToDelete)
                                  : sys::fill(texts::kCsvNotDeleted,
                                              {{"path", csv}, {"cause", sys::errnoText(err, sys::Access::Folder)}}));
    }
    endRecord(pass, *batch);
    pass.result.end = PassEnd::Done;
    pass.result.renamed = std::move(batch->records);
    pass.inform(text);
}

} // namespace

std::uint64_t titleListReads() {
    return titleReads;
}

long progressMax(const std::string& text5, long records) {
    const auto first = text5.find_first_not_of(' ');
    const auto last = text5.find_last_not_of(' ');
    if (first == std::string::npos)
        return records;
    // Nine digits at most, so that the count fits the bar's long.
    const auto n = sys::readWholeNumber(std::string_view(text5).substr(first, last - first + 1), false);
    if (!n || n->digits > 9)
        return records;
    const long count = static_cast<long>(n->value);
    return count >= records ? count : records;
}

PassResult runPass(PassKind kind, const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                   FileOps& ops, const StepSink& steps) {
    Pass pass{kind, folder, kind == PassKind::Rename ? kNothingRenamed : kNothingRenamedBack, steps, {}};
    if (kind == PassKind::Rename)
        rename(pass, bar, ops, text5);
    else
        renameBack(pass, bar, ops, text5);
    return std::move(pass.result);
}

void tell(const PassResult& result, sys::ProgressSink& bar) {
    sys::tell(result.messages);
    if (result.end != PassEnd::Refused)
        bar.setValue(0);
}

} // namespace tifnamer
