#pragma once
// Deleting one file of the working folder after a question.

#include <string>

namespace tifnamer {

// Asks "<name>ファイルを削除します。" and, on OK, deletes the file of that name in the folder.
// A text that is not one plain file name of the folder is refused before the question; a missing
// or undeletable file gets a message naming it. Returns whether the file was deleted.
bool deletePickedFile(const std::string& folder, const std::string& text3);

} // namespace tifnamer
