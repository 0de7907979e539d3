#include "workbench/rename_commands.h"

#include "workbench/conversion_db.h"
#include "workbench/rename_pass.h"
#include "workbench/title_list.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace tifnamer {

namespace {

constexpr int kWarn = ui::vbOKOnly | ui::vbExclamation;
const std::string kNothingRenamed = "ファイル名は変更していません。";

std::string foldAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

std::vector<RenameStep> inverse(const std::vector<RenameStep>& plan, std::size_t done) {
    std::vector<RenameStep> back;
    back.reserve(done);
    for (std::size_t i = done; i-- > 0;)
        back.push_back({plan[i].to, plan[i].from, plan[i].record, plan[i].last});
    return back;
}

// Reads and checks the batch; shows the message and returns nothing when it cannot be done.
struct Batch {
    std::vector<RenameRecord> records;
    std::vector<RenameStep> plan;
};

std::optional<Batch> prepare(const std::string& folder, bool back, const std::string& notDone) {
    auto database = openConversionDatabase(folder, {}, kTitle2Wide, notDone);
    if (!database)
        return std::nullopt;
    Batch batch;
    try {
        for (const ConversionRecord& r : readRecords(*database))
            batch.records.push_back(back ? RenameRecord{r.no, r.converted, r.current}
                                         : RenameRecord{r.no, r.current, r.converted});
    } catch (const db::Error& e) {
        ui::msgBox("変換データベース " + database->path() + " を読めません。\n（" + e.what() + "）\n" + notDone, kWarn,
                   kTitle2Wide);
        return std::nullopt;
    }
    try {
        const auto conflicts = checkBatch(folder, batch.records);
        if (!conflicts.empty()) {
            ui::msgBox(describeConflicts(conflicts), kWarn, kTitle2Wide);
            return std::nullopt;
        }
        batch.plan = planBatch(folder, batch.records);
    } catch (const std::exception& e) {
        ui::msgBox(std::string(e.what()) + "\n" + notDone, kWarn, kTitle2Wide);
        return std::nullopt;
    }
    return batch;
}

// Carries out the plan with progress; on failure shows what happened and returns false.
bool run(const std::string& folder, const Batch& batch, ui::ProgressSink& bar, bool back, PassOutcome* outcome) {
    long finished = 0;
    PassHooks hooks;
    hooks.progress = [&](std::size_t, bool last) {
        if (!last)
            return;
        ++finished;
        // The rename pass shows k - 1 after its k-th file, the rename back k.
        bar.setValue(back ? finished : finished - 1);
    };
    try {
        *outcome = executePlan(folder, batch.plan, hooks);
    } catch (const std::exception& e) {
        ui::msgBox(std::string(e.what()) + "\n" + kNothingRenamed, kWarn, kTitle2Wide);
        bar.setValue(0);
        return false;
    }
    if (!outcome->ok) {
        ui::msgBox(describeOutcome(*outcome), kWarn, kTitle2Wide);
        bar.setValue(0);
        return false;
    }
    if (outcome->syncError)
        ui::msgBox(describeOutcome(*outcome), kWarn, kTitle2Wide);
    return true;
}

} // namespace

long progressMax(const std::string& text5, long records) {
    const auto first = text5.find_first_not_of(' ');
    const auto last = text5.find_last_not_of(' ');
    if (first == std::string::npos)
        return records;
    const std::string t = text5.substr(first, last - first + 1);
    if (t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
        return records;
    const long n = std::stol(t);
    return n >= records ? n : records;
}

PassEnd renameToConverted(const std::string& folder, const std::string& text5, ui::ProgressSink& bar,
                          const CommandHooks& hooks) {
    auto batch = prepare(folder, false, kNothingRenamed);
    if (!batch)
        return PassEnd::Refused;

    const std::string idx = ui::joinPath(folder, "title.idx");
    struct stat st {};
    const bool haveTitles = ::stat(idx.c_str(), &st) == 0;
    if (!haveTitles) {
        if (ui::msgBox("title.idx が " + folder + " にありません。\ntitle.csv を作らずにファイル名だけ書き換えますか？",
                       ui::vbOKCancel | ui::vbExclamation, kTitle2Wide) != ui::vbOK)
            return PassEnd::Refused;
    } else {
        try {
            checkTitleList(folder);
        } catch (const TitleListError& e) {
            ui::msgBox(e.what(), kWarn, kTitle2Wide);
            return PassEnd::Refused;
        }
    }

    if (hooks.starting)
        hooks.starting();
    bar.setMin(0);
    bar.setMax(progressMax(text5, static_cast<long>(batch->records.size())));

    PassOutcome outcome;
    if (!run(folder, *batch, bar, false, &outcome))
        return PassEnd::Undone;

    TitleRewriteResult titles;
    if (haveTitles) {
        std::unordered_map<std::string, std::string> converted;
        converted.reserve(batch->records.size());
        for (const RenameRecord& r : batch->records)
            converted.emplace(foldAscii(*r.from), *r.to);
        const TitleKeyLookup lookup = [&](std::string_view key) -> const std::string* {
            auto it = converted.find(foldAscii(key));
            return it == converted.end() ? nullptr : &it->second;
        };
        try {
            titles = rewriteTitleList(folder, lookup, [&](std::size_t line) { bar.setValue(static_cast<long>(line)); });
        } catch (const std::exception& e) {
            // Without its title list the rename is not done: put every file back.
            PassOutcome undo = executePlan(folder, inverse(batch->plan, batch->plan.size()));
            std::string text = std::string(e.what()) + "\n";
            text += undo.ok ? "ファイル名は元に戻しました。" : describeOutcome(undo);
            ui::msgBox(text, kWarn, kTitle2Wide);
            bar.setValue(0);
            return PassEnd::Undone;
        }
    }

    if (hooks.renamed)
        hooks.renamed();
    std::string text = "ファイル名書き換えました。";
    if (!haveTitles)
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
    ui::msgBox(text, ui::vbOKOnly | ui::vbInformation, kTitle2Wide);
    bar.setValue(0);
    return PassEnd::Done;
}

PassEnd renameBack(const std::string& folder, const std::string& text5, ui::ProgressSink& bar,
                   const CommandHooks& hooks) {
    auto batch = prepare(folder, true, "ファイル名は元に戻していません。");
    if (!batch)
        return PassEnd::Refused;
    if (hooks.starting)
        hooks.starting();
    bar.setMin(0);
    bar.setMax(progressMax(text5, static_cast<long>(batch->records.size())));

    PassOutcome outcome;
    if (!run(folder, *batch, bar, true, &outcome))
        return PassEnd::Undone;
    if (hooks.renamed)
        hooks.renamed();

    std::string text = "ファイル名元に戻りました。";
    const std::string csv = ui::joinPath(folder, "title.csv");
    if (::unlink(csv.c_str()) != 0) {
        const int err = errno;
        text += err == ENOENT ? "\n（title.csv はありませんでした。）"
                              : "\n（" + csv + " を削除できませんでした：" + std::strerror(err) + "）";
    }
    ui::msgBox(text, ui::vbOKOnly | ui::vbInformation, kTitle2Wide);
    bar.setValue(0);
    return PassEnd::Done;
}

} // namespace tifnamer
