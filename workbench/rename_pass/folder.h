// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the stages of the pass share about the folder: what a name in it is, and the message when
// the folder itself fails.

#include "platform/error_text.h"
#include "platform/files.h"
#include "workbench/messages.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tifnamer::rename_pass {

using sys::EntryKind;

// `text` is texts::kFolderUnreadable, kFolderCannotOpen or kFolderCannotExamine.
[[noreturn]] inline void throwFolderError(const std::string& folder, int error, const sys::Text& text) {
    throw std::runtime_error(sys::fill(
        text, {{"folder", folder}, {"cause", sys::errnoText(error, sys::Access::Read)}, {"notDone", kNothingRenamed}}));
}

// Records between two calls of a caller's tick: about a millisecond of checking.
constexpr std::size_t kTickEvery = 2048;

inline EntryKind kindOf(int dirfd, const std::string& name, int* error = nullptr) {
    return sys::kindAt(dirfd, name.c_str(), error);
}

} // namespace tifnamer::rename_pass
