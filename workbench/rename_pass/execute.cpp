// SPDX-License-Identifier: GPL-3.0-or-later
// Carrying out a plan with renames that never replace a file, and undoing it when a step fails.
#include "workbench/rename_pass.h"

#include "platform/error_text.h"
#include "platform/progress.h"
#include "workbench/messages.h"
#include "workbench/rename_pass/folder.h"
#include "workbench/rename_pass/name_table.h"

#include <string_view>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace tifnamer {

using namespace rename_pass;

FileOps& systemFileOps() {
    static FileOps ops;
    return ops;
}

PassOutcome executePlan(const std::string& folder, const RenamePlan& plan, const PassHooks& hooks, FileOps& ops) {
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        throwFolderError(folder, errno, texts::kFolderCannotOpen);
    ops.useFolder(dir.get());

    if (hooks.beforeFirst)
        hooks.beforeFirst(plan);

    PassOutcome out;
    std::size_t made = 0; // steps whose rename happened
    auto hookFailed = [&](std::size_t k, std::string what) {
        out.ok = false;
        out.failedFrom = plan[k].from;
        out.failedTo = plan[k].to;
        out.hookError = std::move(what);
    };
    auto callHook = [&](std::size_t k, const auto& call) {
        try {
            call();
            return true;
        } catch (const std::exception& e) {
            hookFailed(k, e.what());
        } catch (...) {
            hookFailed(k, sys::fill(texts::kUnknownError));
        }
        return false;
    };

    for (std::size_t k = 0; k < plan.size(); ++k) {
        const RenameStep step = plan[k];
        if (hooks.beforeStep && !callHook(k, [&] { hooks.beforeStep(k); }))
            break;
        if (const int e = ops.renameNoReplace(dir.get(), step.from.data(), step.to.data()); e != 0) {
            out.ok = false;
            out.failedFrom = step.from;
            out.failedTo = step.to;
            out.error = e;
            break;
        }
        made = k + 1;
        if (hooks.afterStep && !callHook(k, [&] { hooks.afterStep(k); }))
            break;
        if (hooks.progress && !callHook(k, [&] { hooks.progress(step.record, step.last); }))
            break;
    }
    out.stepsDone = made;

    if (!out.ok) {
        // Which file each step moves, and the name it had before the pass, so that an undo that
        // fails half way can say where each file should be; worked out only when a step failed.
        std::vector<std::size_t> fileOf(made);
        std::vector<std::string_view> originalName;
        {
            NameTable at(made, Match::Exact); // name -> the file that has it now; none once it left
            for (std::size_t k = 0; k < made; ++k) {
                std::size_t* held = at.find(plan[k].from);
                std::size_t file;
                if (!held || *held == NameTable::none) {
                    file = originalName.size();
                    originalName.push_back(plan[k].from);
                } else {
                    file = *held;
                    *held = NameTable::none;
                }
                at.assign(plan[k].to, file);
                fileOf[k] = file;
            }
        }
        // Undo newest first, each without replacing. A file whose undo fails stays where it is, and
        // its earlier steps are skipped; a later file blocked by it fails with EEXIST and stays too.
        std::vector<bool> stuck(originalName.size(), false);
        for (std::size_t k = made; k-- > 0;) {
            const std::size_t file = fileOf[k];
            if (stuck[file])
                continue;
            const RenameStep step = plan[k];
            if (ops.renameNoReplace(dir.get(), step.to.data(), step.from.data()) != 0) {
                stuck[file] = true;
                out.stranded.push_back(
                    sys::fill(texts::kStrandedFile, {{"name", step.to}, {"original", originalName[file]}}));
            }
        }
        out.restored = out.stranded.empty();
    }
    if (made > 0) // a folder just renamed through syncs for a while: the window paints meanwhile
        sys::keptAlive([&] { out.syncError = ::fsync(dir.get()) != 0 ? errno : 0; });
    return out;
}

std::string errorText(int error) {
    // The passes rename within a folder; ENOTSUP here is the missing rename that cannot replace.
    if (error == ENOTSUP)
        return sys::fill(texts::kNoNoReplaceRename);
    return sys::errnoText(error, sys::Access::Folder);
}

std::string describeOutcome(const PassOutcome& outcome, const std::string& notDone) {
    std::string text;
    if (!outcome.ok) {
        if (!outcome.hookError.empty())
            text = sys::fill(texts::kCannotRecordStep,
                             {{"from", outcome.failedFrom}, {"to", outcome.failedTo}, {"cause", outcome.hookError}});
        else
            text = sys::fill(
                texts::kCannotRenameFile,
                {{"from", outcome.failedFrom}, {"to", outcome.failedTo}, {"cause", errorText(outcome.error)}});
        if (outcome.restored) {
            text += notDone;
        } else {
            text +=
                sys::fill(texts::kNotAllPutBack, {{"list", firstItems(outcome.stranded, "")}, {"notDone", notDone}});
            if (sys::connectionLost(outcome.error))
                text += "\n" + kConnectionLost;
        }
    }
    if (outcome.syncError != 0) {
        if (!text.empty())
            text += "\n";
        text += sys::fill(texts::kRenamesUnsynced, {{"cause", errorText(outcome.syncError)}});
    }
    return text;
}

} // namespace tifnamer
