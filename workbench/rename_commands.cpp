#include "workbench/rename_commands.h"

#include "platform/ask.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/whole_number.h"

#include "workbench/conversion_db.h"
#include "workbench/pass_journal.h"


#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace tifnamer {

namespace {

const std::string kNothingRenamed = "ファイル名は変更していません。";

std::string quoted(const std::string& name) { return "「" + name + "」"; }

std::vector<RenameStep> inverse(const std::vector<RenameStep>& plan, std::size_t done) {
    std::vector<RenameStep> back;
    back.reserve(done);
    for (std::size_t i = done; i-- > 0;)
        back.push_back({plan[i].to, plan[i].from, plan[i].record, plan[i].last});
    return back;
}

// The batch read from the database and checked whole; the database stays open (and holds its
// write lock) until the pass and its journal are done.
struct Batch {
    ConversionDatabase database;
    std::vector<RenameRecord> records;
    std::vector<RenameStep> plan;
    std::vector<std::uint64_t> inodes; // of the sources, from the check's listing
};

std::optional<Batch> prepare(const std::string& folder, bool back, const std::string& notDone) {
    sys::keepAlive();
    auto database = openConversionDatabase(folder, {}, kTitle2Wide, notDone);
    if (!database)
        return std::nullopt;
    sys::keepAlive();
    std::vector<RenameRecord> records;
    try {
        for (const ConversionRecord& r : readRecords(database->connection))
            records.push_back(back ? RenameRecord{r.no, r.converted, r.current}
                                   : RenameRecord{r.no, r.current, r.converted});
    } catch (const db::Error& e) {
        sys::warn("変換データベース " + database->path() + " を読めません。\n（" + e.what() + "）\n" + notDone,
                  kTitle2Wide);
        return std::nullopt;
    }
    sys::keepAlive();
    try {
        std::vector<std::uint64_t> inodes;
        const auto conflicts =
            checkBatch(folder, records, programFileNames(), back ? NameLabels{"変換名", "現在名"} : NameLabels{},
                       &inodes, sys::keepAlive);
        if (!conflicts.empty()) {
            sys::warn(describeConflicts(conflicts), kTitle2Wide);
            return std::nullopt;
        }
        sys::keepAlive();
        auto plan = planBatch(folder, records, sys::keepAlive);
        sys::keepAlive();
        return Batch{std::move(*database), std::move(records), std::move(plan), std::move(inodes)};
    } catch (const std::exception& e) {
        sys::warn(sys::exceptionText(e) + "\n" + notDone, kTitle2Wide);
        return std::nullopt;
    }
}

// Records the pass durably before its first rename; false (with the message shown) when it
// cannot, and then nothing is renamed.
bool journal(Batch& batch, const std::string& folder, PassKind kind, const std::string& notDone) {
    try {
        sys::keepAlive();
        writeJournal(batch.database.connection, batch.database.transaction, folder, kind, batch.records, batch.plan,
                     batch.inodes);
        sys::keepAlive();
        return true;
    } catch (const std::exception& e) {
        sys::warn("名前変更の記録を変換データベース " + batch.database.path() + " に書けません。\n（" +
                      sys::exceptionText(e) + "）\n" + notDone,
                  kTitle2Wide);
        return false;
    }
}

// The pass is over (done, or undone in full): its journal goes. When even that fails the journal
// stays, and the next command offers to finish or roll back, which is then harmless.
void endJournal(Batch& batch) {
    try {
        sys::keepAlive();
        clearJournal(batch.database.connection, batch.database.transaction);
        batch.database.transaction.commit();
        sys::keepAlive();
    } catch (const std::exception& e) {
        sys::warn("名前変更の記録を変換データベース " + batch.database.path() + " から消せません（" +
                      sys::exceptionText(e) + "）。\n次に開いたときに確認します。",
                  kTitle2Wide);
    }
}

// Carries out the plan with progress; on failure shows what happened and returns false.
bool run(const std::string& folder, Batch& batch, sys::ProgressSink& bar, bool back, FileOps& ops) {
    long finished = 0;
    // The rename pass shows k - 1 after its k-th record, the rename back k.
    auto step = [&] {
        ++finished;
        bar.setValue(back ? finished : finished - 1);
    };
    // A record whose name does not change has no rename, but its Value step all the same: in
    // record order, before the next record that is renamed, or at the end.
    std::vector<bool> renamed(batch.records.size(), false);
    for (const RenameStep& s : batch.plan)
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
        outcome = executePlan(folder, batch.plan, hooks, ops);
        if (outcome.ok)
            stepUnchangedBefore(renamed.size());
    } catch (const std::exception& e) {
        sys::warn(sys::exceptionText(e) + "\n" + kNothingRenamed, kTitle2Wide);
        endJournal(batch);
        bar.setValue(0);
        return false;
    }
    if (!outcome.ok) {
        if (outcome.restored)
            endJournal(batch);
        sys::warn(describeOutcome(outcome), kTitle2Wide);
        bar.setValue(0);
        return false;
    }
    if (outcome.syncError)
        sys::warn(describeOutcome(outcome), kTitle2Wide);
    return true;
}

} // namespace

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

TitleRewriteResult writeTitleCsv(const std::string& folder,
                                 const std::vector<std::pair<std::string, std::string>>& currentToConverted,
                                 sys::ProgressSink* bar) {
    // Sorted once and searched: a hash map of 100,000 string pairs costs more than the rewrite.
    std::vector<std::pair<std::string, const std::string*>> keys;
    keys.reserve(currentToConverted.size());
    for (const auto& [from, to] : currentToConverted)
        keys.emplace_back(sys::foldAscii(from), &to);
    std::sort(keys.begin(), keys.end());
    std::string probe;
    const TitleKeyLookup lookup = [&](std::string_view key) -> const std::string* {
        probe = sys::foldAscii(key);
        auto it = std::lower_bound(keys.begin(), keys.end(), probe,
                                   [](const auto& e, const std::string& k) { return e.first < k; });
        return it != keys.end() && it->first == probe ? it->second : nullptr;
    };
    return rewriteTitleList(folder, lookup, [bar](std::size_t line) {
        if (bar)
            bar->setValue(static_cast<long>(line));
    });
}

PassEnd renameToConverted(const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                          const CommandHooks& hooks, FileOps& ops) {
    auto batch = prepare(folder, false, kNothingRenamed);
    if (!batch)
        return PassEnd::Refused;

    std::string idxName;
    try {
        idxName = findTitleFile(folder, "title.idx", kNothingRenamed);
    } catch (const TitleListError& e) {
        sys::warn(e.what(), kTitle2Wide);
        return PassEnd::Refused;
    }
    struct stat st {};
    // A link could point at any file the user can read, which title.csv would then copy.
    const bool link =
        !idxName.empty() && ::lstat(sys::joinPath(folder, idxName).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const bool haveTitles = !idxName.empty() && !link;
    if (!haveTitles) {
        const std::string why = link ? "title.idx はシンボリックリンクのため、タイトル一覧として使いません。"
                                     : "title.idx が " + folder + " にありません。";
        if (sys::ask(why + "\ntitle.csv を作らずにファイル名だけ書き換えますか？", sys::Buttons::OKCancel,
                     sys::Icon::Exclamation, kTitle2Wide) != sys::Answer::OK)
            return PassEnd::Refused;
    } else {
        try {
            sys::keepAlive();
            checkTitleList(folder);
            sys::keepAlive();
        } catch (const TitleListError& e) {
            sys::warn(e.what(), kTitle2Wide);
            return PassEnd::Refused;
        }
        // A converted name that title.csv could not hold would only show after the renames.
        for (const RenameRecord& r : batch->records) {
            try {
                utf8ToCp932(*r.to);
            } catch (const TitleListError&) {
                sys::warn("NO " + std::to_string(r.no) + " の変換名「" + *r.to +
                              "」には Shift JIS で書けない文字があるため、title.csv に書けません。\n" + kNothingRenamed,
                          kTitle2Wide);
                return PassEnd::Refused;
            }
        }
    }

    if (!journal(*batch, folder, PassKind::Rename, kNothingRenamed))
        return PassEnd::Refused;
    if (hooks.starting)
        hooks.starting();
    bar.setMin(0);
    bar.setMax(progressMax(text5, static_cast<long>(batch->records.size())));

    if (!run(folder, *batch, bar, false, ops))
        return PassEnd::Undone;

    TitleRewriteResult titles;
    if (haveTitles) {
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve(batch->records.size());
        for (const RenameRecord& r : batch->records)
            pairs.emplace_back(*r.from, *r.to);
        try {
            titles = writeTitleCsv(folder, pairs, &bar);
        } catch (const std::exception& e) {
            // Without its title list the rename is not done: put every file back.
            PassOutcome undo;
            std::string undoError;
            try {
                undo = executePlan(folder, inverse(batch->plan, batch->plan.size()), {}, ops);
                if (!undo.ok)
                    undoError = quoted(undo.failedFrom) + "を" + quoted(undo.failedTo) + "に戻せません（" +
                                errorText(undo.error) + "）。";
            } catch (const std::exception&) {
                // Its text would say that nothing was renamed, which holds for the undo only.
                undo.ok = false;
                undoError = "フォルダ " + folder + " を開けないため、ファイル名を元に戻せません。";
            }
            if (undo.ok)
                endJournal(*batch);
            std::string text = sys::exceptionText(e) + "\n";
            if (undo.ok) {
                text += "ファイル名は元に戻しました。";
            } else {
                // The undo takes its own steps back: the files keep the names the pass gave them,
                // except those it lists as stranded.
                text += undoError + (undo.stranded.empty() ? "ファイル名は書き換えたままです。"
                                                           : "次のファイルのほかは、ファイル名は書き換えたままです：");
                for (std::size_t i = 0; i < undo.stranded.size() && i < 5; ++i)
                    text += "\n" + undo.stranded[i];
                if (undo.stranded.size() > 5)
                    text += "\nほか " + std::to_string(undo.stranded.size() - 5) + " 件";
                text += "\n名前変更の記録は残しています。次の操作で、最後まで実行するか元に戻すかを確認します。";
            }
            sys::warn(text, kTitle2Wide);
            bar.setValue(0);
            return PassEnd::Undone;
        }
    }

    endJournal(*batch);
    if (hooks.renamed)
        hooks.renamed();
    std::string text = "ファイル名書き換えました。";
    if (link)
        text += "\n（title.idx はシンボリックリンクのため、title.csv は作成していません。）";
    else if (!haveTitles)
        text += "\n（title.idx がないため title.csv は作成していません。）";
    if (titles.unmatchedKeys > 0) {
        text += "\n（title.idx の " + std::to_string(titles.unmatchedKeys) +
                " 件のファイル名は変換データベースにないため、そのまま書き出しました：";
        for (std::size_t i = 0; i < titles.unmatchedSamples.size(); ++i)
            text += (i ? "、" : "") + titles.unmatchedSamples[i];
        if (titles.unmatchedKeys > titles.unmatchedSamples.size())
            text += " ほか";
        text += "）";
    }
    sys::inform(text, kTitle2Wide);
    bar.setValue(0);
    return PassEnd::Done;
}

PassEnd renameBack(const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                   const CommandHooks& hooks, FileOps& ops) {
    const std::string notDone = "ファイル名は元に戻していません。";
    std::string csvName;
    try {
        // Deleted under the name it has ("Title.csv"); with two, which one would be a guess.
        csvName = findTitleFile(folder, "title.csv", notDone);
    } catch (const TitleListError& e) {
        sys::warn(e.what(), kTitle2Wide);
        return PassEnd::Refused;
    }
    auto batch = prepare(folder, true, notDone);
    if (!batch)
        return PassEnd::Refused;
    if (!journal(*batch, folder, PassKind::RenameBack, notDone))
        return PassEnd::Refused;
    if (hooks.starting)
        hooks.starting();
    bar.setMin(0);
    bar.setMax(progressMax(text5, static_cast<long>(batch->records.size())));

    if (!run(folder, *batch, bar, true, ops))
        return PassEnd::Undone;

    std::string text = "ファイル名元に戻りました。";
    const std::string csv = sys::joinPath(folder, csvName.empty() ? "title.csv" : csvName);
    if (::unlink(csv.c_str()) != 0) {
        const int err = errno;
        text += err == ENOENT ? "\n（title.csv はありませんでした。）"
                              : "\n（" + csv + " を削除できませんでした：" + sys::errnoText(err, sys::Access::Folder) + "）";
    }
    endJournal(*batch);
    if (hooks.renamed)
        hooks.renamed();
    sys::inform(text, kTitle2Wide);
    bar.setValue(0);
    return PassEnd::Done;
}

} // namespace tifnamer
