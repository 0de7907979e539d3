// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Japanese words for the failures of the system and of the database engine, for the message boxes.
// The one place that turns errno values, SQLite result codes and stray exceptions into words a
// clerk understands; the engine's and the C library's English texts never reach a box.

#include <exception>
#include <string>
#include <string_view>

namespace sys {

// What was being done, where the words depend on it.
enum class Access {
    Any,
    Read,   // reading a file
    Write,  // writing into a file
    Folder, // creating, renaming or deleting a name in a folder
};

// Words for an errno value, without a full stop: "フォルダに書き込む権限がありません".
std::string errnoText(int err, Access access = Access::Any);

// What a share whose server went away, or a drive pulled out, answers (smbnetfs says EIO).
bool connectionLost(int err);

// Words for a SQLite result code (extended codes too). `sysErrno` is sqlite3_system_errno(), 0
// when unknown; `opening` when the failure came while opening the file rather than writing it.
std::string sqliteText(int code, int sysErrno = 0, bool opening = false);

// The text of an exception for a box: our own exceptions carry Japanese texts and keep them; a
// system error gets its errno words, anything else (a library's English text) plain words.
std::string exceptionText(const std::exception& e);

// The system's own words for a failed call, for the program's log (sys::Message::technical): "rename /s/A.TIF ->
// /s/B.TIF: Permission denied (errno 13)".
std::string systemTechnical(std::string_view operation, std::string_view file, int err);

} // namespace sys
