// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Deleting one file of the working folder after a question: to the desktop's trash where the
// folder's file system has one, for good where it has none.

#include "workbench/messages.h"

#include <optional>
#include <string>

namespace tifnamer {

// What decides where the desktop's trash lies for a file (the freedesktop.org trash rules).
struct TrashPlaces {
    std::string home;      // $HOME, or the account's home when it is unset
    std::string homeTrash; // $XDG_DATA_HOME/Trash; ~/.local/share/Trash when that is unset or relative
    std::string topDir;    // the mount point of the folder's file system
};
TrashPlaces desktopTrashPlaces(const std::string& folder);

// The trash a file of `folder` would be moved to: the home trash when it lies (or would be made)
// on the folder's file system; else $topdir/.Trash/$uid (an administrator's sticky .Trash) or
// $topdir/.Trash-$uid, whichever is there or can be made. Empty when no trash can take the file
// without copying it (many shares): it can only be deleted. Looks, creates nothing.
std::string trashFor(const std::string& folder, const TrashPlaces& places);

// The trash entry's Path= value: every byte but letters, digits, "-_.!~*'()" and "/" as %XX, so
// that a name holding "%41" or a line break is restored as it was.
std::string trashInfoPath(const std::string& path);

// Moves `name` of `folder` into `trash` (one trashFor gave), writing its entry first: the trash and
// its files/ and info/ are made when missing, the info file with O_EXCL, the name kept with a
// counter and cut so that the info file's name stays within 255 bytes. 0, or an errno value; on a
// failure the file stays where it was.
int moveToTrash(const std::string& folder, const std::string& name, const std::string& trash,
                const TrashPlaces& places);

// Asks "<name>ファイルを削除します。", saying whether the file goes to the trash (and can be
// restored) or is deleted for good, and on OK does that. A text that is not one plain file name of
// the folder is refused before the question; a missing file, a folder or a failure gets a message
// naming it, handed back. The conversion database is looked at again under its write lock as it
// goes: another window's pass may have recorded itself meanwhile. Done when the file left the folder.
CommandResult deletePickedFile(const std::string& folder, const std::string& text3);

// Why `name` may not be deleted from the folder now (the conversion database while it holds the
// record of an interrupted pass: the old names are recorded nowhere else), else nullopt.
std::optional<std::string> deleteRefusal(const std::string& folder, const std::string& name);

// What the delete question adds for `name`: for the conversion database while the folder's files
// bear their converted names, that 元に戻す will no longer be possible; else "".
std::string deleteWarning(const std::string& folder, const std::string& name);

} // namespace tifnamer
