#pragma once
// Deleting one file of the working folder after a question: to the desktop's trash where the
// folder's file system has one, for good where it has none.

#include <optional>
#include <string>

namespace tifnamer {

// What decides where the desktop's trash lies for a file (freedesktop.org trash).
struct TrashPlaces {
    std::string home;      // $HOME
    std::string homeTrash; // $XDG_DATA_HOME/Trash
    std::string topDir;    // the mount point of the folder's file system
};
TrashPlaces desktopTrashPlaces(const std::string& folder);

// The trash a file of `folder` would be moved to: the home trash when the folder shares the home's
// file system; else $topdir/.Trash/$uid (an administrator's sticky .Trash) or $topdir/.Trash-$uid,
// whichever is there or can be made; else the home trash when it lies on the folder's device.
// Empty when no trash can take the file without copying it (many shares): it can only be deleted.
// Looks, creates nothing.
std::string trashFor(const std::string& folder, const TrashPlaces& places);

// Asks "<name>ファイルを削除します。", saying whether the file goes to the trash (and can be
// restored) or is deleted for good, and on OK does that. A text that is not one plain file name of
// the folder is refused before the question; a missing file, a folder or a failure gets a message
// naming it. Returns whether the file left the folder.
bool deletePickedFile(const std::string& folder, const std::string& text3);

// Why `name` may not be deleted from the folder now (the conversion database while it holds the
// record of an interrupted pass: the old names are recorded nowhere else), else nullopt.
std::optional<std::string> deleteRefusal(const std::string& folder, const std::string& name);

// What the delete question adds for `name`: for the conversion database while the folder's files
// bear their converted names, that 元に戻す will no longer be possible; else "".
std::string deleteWarning(const std::string& folder, const std::string& name);

} // namespace tifnamer
