// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// tifnamer's catalogue of messages (workbench/messages.def, each a template with named parts) and
// what its boxes share: their titles, the phrases many messages end with, and the one way a list
// of names is cut short in a message.

#include "platform/ask.h"
#include "platform/message.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tifnamer {

// Each message of the catalogue, as texts::kName.
namespace texts {
#define TEXT(name, pattern) inline constexpr sys::Text name{#name, pattern};
#include "workbench/messages.def"
#undef TEXT
} // namespace texts

// The whole catalogue, which the manual's check reads.
inline constexpr sys::Text kCatalogue[] = {
#define TEXT(name, pattern) texts::name,
#include "workbench/messages.def"
#undef TEXT
};

// The program's titles: Command1, Command3, Command9 and the table under (1); naming, Command8 and
// the folder lists under (2); the passes, their recovery and the print command under the wide (２).
inline const std::string kTitle1 = "KYP tools (1)";
inline const std::string kTitle2 = "KYP tools (2)";
inline const std::string kTitle2Wide = "KYP tools (２)";
inline const std::string kReadOnlyTitle = "（読み取り専用）";

// The phrases that many messages end with, as they are joined to them.
inline const std::string kNothingRenamed = sys::fill(texts::kNothingRenamed);
inline const std::string kNothingRenamedBack = sys::fill(texts::kNothingRenamedBack);
inline const std::string kConnectionLost = sys::fill(texts::kConnectionLost);

// What the delete question adds for the conversion database while 元に戻す still needs it.
inline std::string deleteWarningRenamed(std::size_t files) {
    return "\n" + sys::fill(texts::kDeleteWarningRenamed, {{"files", std::to_string(files)}});
}
inline std::string deleteWarningPermutation(std::size_t files) {
    return "\n" + sys::fill(texts::kDeleteWarningPermutation, {{"files", std::to_string(files)}});
}
// The folder lock (workbench/folder_lock.h). `who` is lockHolder(): "yamada さんが PC「pc-01」の
// tifnamer で 2026/12/20 16:48 から".
inline std::string lockHolder(const std::string& user, const std::string& host, const std::string& program,
                              const std::string& since) {
    return sys::fill(texts::kLockHolder, {{"user", user}, {"host", host}, {"program", program}, {"since", since}});
}
inline std::string lockInUseText(const std::string& folder, const std::string& database, const std::string& who) {
    return sys::fill(texts::kLockInUse, {{"folder", folder}, {"database", database}, {"who", who}});
}
// The question where the owner is on another PC (or cannot be read): what taking over means.
inline std::string lockTakeOverText(const std::string& folder, const std::string& database, const std::string& who,
                                    const std::string& program) {
    return sys::fill(who.empty() ? texts::kLockHeldByUnknown : texts::kLockHeldBy,
                     {{"folder", folder}, {"database", database}, {"who", who}}) +
           sys::fill(texts::kLockTakeOver, {{"program", program}});
}
// Why a window works read-only; the command's own last line follows.
inline std::string lockInUseReason(const std::string& folder, const std::string& database, const std::string& who) {
    return sys::fill(who.empty() ? texts::kLockInUseReasonUnknown : texts::kLockInUseReason,
                     {{"folder", folder}, {"database", database}, {"who", who}});
}
inline std::string lockLostReason(const std::string& folder, const std::string& database, const std::string& who) {
    return sys::fill(texts::kLockLostReason, {{"folder", folder}, {"database", database}, {"who", who}});
}
inline std::string lockNotWritableReason(const std::string& folder, const std::string& cause) {
    return sys::fill(texts::kLockNotWritableReason, {{"folder", folder}, {"cause", cause}});
}
inline std::string cannotKeepDatabaseText(const std::string& folder, const std::string& database) {
    return sys::fill(texts::kCannotKeepDatabase, {{"folder", folder}, {"database", database}});
}
inline std::string gridOfEarlierFolderText(const std::string& database) {
    return sys::fill(texts::kGridOfEarlierFolder, {{"database", database}});
}

inline std::string namesNotUtf8(const std::string& list) {
    return sys::fill(texts::kNamesNotUtf8, {{"list", list}});
}

// A cause as a box quotes it, without the phrase of what was not done that the folder's own
// failures end with: the box says that once, for the pass it is about.
inline std::string withoutNothingDone(std::string cause) {
    for (const std::string* said : {&kNothingRenamed, &kNothingRenamedBack})
        if (cause.ends_with(*said)) {
            cause.erase(cause.size() - said->size());
            break;
        }
    return cause;
}
// The cause, then on a line of its own what was not done, said once.
inline std::string withNothingDone(const std::string& cause, const std::string& notDone) {
    return withoutNothingDone(cause) + "\n" + notDone;
}

// What a command did, and what to say of it in order: the window says the messages once the
// command is over, then switches its buttons and shows the table. Questions alone are asked as
// the command goes (platform/ask.h).
struct CommandResult {
    bool done = false;
    std::size_t named = 0; // Command4: the records named (for Text5), also after the overflow message
    std::vector<sys::Message> messages;
};

// A box that only tells, under the title of the passes and their recovery.
inline sys::Message passMessage(std::string text, sys::Icon icon = sys::Icon::Exclamation) {
    return {std::move(text), icon, kTitle2Wide, {}};
}

// ---- The recovery of a pass cut short ----

inline std::string passStillRunning(const std::string& database, const std::string& pass, const std::string& owner) {
    return sys::fill(texts::kPassStillRunning,
                     {{"database", database}, {"pass", pass}, {"owner", owner}, {"notDone", kNothingRenamed}});
}

inline std::string passOverButRecorded(const std::string& pass, std::size_t files) {
    return sys::fill(texts::kPassOverButRecorded, {{"pass", pass}, {"files", std::to_string(files)}});
}

inline std::string recordFolderUnreadable(const std::string& database, const std::string& pass,
                                          const std::string& folder, const std::string& cause) {
    return sys::fill(
        texts::kRecordFolderUnreadable,
        {{"database", database}, {"pass", pass}, {"folder", folder}, {"cause", cause}, {"notDone", kNothingRenamed}});
}

inline std::string hiddenWithoutRecord(const std::string& folder, std::size_t count, const std::string& plan) {
    return sys::fill(texts::kHiddenWithoutRecord,
                     {{"folder", folder}, {"count", std::to_string(count)}, {"plan", plan}});
}

// Each of the first `shown` items on a line of its own after `indent`, then "ほか N 件" for the
// rest; every line starts with "\n", so the list follows the sentence that announces it.
constexpr std::size_t kItemsShown = 5;
inline std::string firstItems(const std::vector<std::string>& items, const std::string& indent = "  ",
                              std::size_t shown = kItemsShown) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < shown; ++i)
        text += "\n" + indent + items[i];
    if (items.size() > shown)
        text += "\n" + indent + sys::fill(texts::kMoreItems, {{"count", std::to_string(items.size() - shown)}});
    return text;
}

} // namespace tifnamer
