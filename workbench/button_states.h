// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The order of the work, carried by the Enabled flags of the command buttons. Every command that
// switches buttons calls step() at its moment, so the rules live here and nowhere else.

namespace tifnamer {

struct ButtonStates {
    // Database group.
    bool command1 = true;  // 変換データベース（ＦＤＢ）新規作成
    bool command3 = false; // データベース・インデックス作成
    // Naming group.
    bool command4 = true;  // 変換名 作成
    bool command7 = false; // 書き換え
    bool command5 = false; // 元に戻す
};

enum class WorkStep {
    TableFilled,          // Command1, after the table has been filled
    Indexed,              // Command3, after the grid has been refreshed
    NamesMade,            // Command4, after the grid has been refreshed (also after its overflow message)
    RenameStarting,       // Command7, after the database is open, before the first rename
    RenameDone,           // Command7, after the renames and the file list refresh
    RenamedBack,          // Command5, after the renames back and the file list refresh
    RenameUndone,         // Command7 whose renames were undone after a failure (title.csv too): names made
    RecoveredToRenamed,   // an interrupted pass was brought to the state "rename done"
    RecoveredToNamesMade, // an interrupted pass was brought to the state "names made"
    OpenedFolder,         // a folder became the working folder, with no names to rename with
    OpenedNamedFolder,    // ... one whose database holds converted names and whose files bear the current ones
    OpenedRenamedFolder,  // ... one whose files bear the converted names its database records
};

void step(ButtonStates& s, WorkStep w);

} // namespace tifnamer
