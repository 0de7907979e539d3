#pragma once
// Deleting one file of the working folder after a question.

#include <optional>
#include <string>

namespace tifnamer {

// Asks "<name>ファイルを削除します。" and, on OK, deletes the file of that name in the folder.
// A text that is not one plain file name of the folder is refused before the question; a missing
// or undeletable file gets a message naming it. Returns whether the file was deleted.
bool deletePickedFile(const std::string& folder, const std::string& text3);

// Why `name` may not be deleted from the folder now (the conversion database while it holds the
// record of an interrupted pass: the old names are recorded nowhere else), else nullopt.
std::optional<std::string> deleteRefusal(const std::string& folder, const std::string& name);

// What the delete question adds for `name`: for the conversion database while the folder's files
// bear their converted names, that 元に戻す will no longer be possible; else "".
std::string deleteWarning(const std::string& folder, const std::string& name);

} // namespace tifnamer
