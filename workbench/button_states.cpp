// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/button_states.h"

namespace tifnamer {

void step(ButtonStates& s, WorkStep w) {
    switch (w) {
    case WorkStep::TableFilled:
        s.command1 = false;
        s.command3 = true;
        break;
    case WorkStep::Indexed:
        s.command3 = false;
        s.command1 = false;
        break;
    case WorkStep::NamesMade:
        s.command7 = true;
        break;
    case WorkStep::RenameStarting:
        s.command4 = false;
        break;
    case WorkStep::RenameDone:
        s.command7 = false;
        s.command5 = true;
        break;
    case WorkStep::RenamedBack:
        s.command5 = false;
        s.command7 = true;
        s.command4 = true;
        break;
    case WorkStep::RenameUndone: // also after RenameDone, when title.csv failed and the renames went back
        s.command4 = true;
        s.command7 = true;
        s.command5 = false;
        break;
    case WorkStep::RecoveredToRenamed:
        s.command4 = false;
        s.command7 = false;
        s.command5 = true;
        break;
    case WorkStep::RecoveredToNamesMade:
        s.command4 = true;
        s.command7 = true;
        s.command5 = false;
        break;
    // The naming group follows the folder's own table and files, never another folder's; the
    // database group stays as it is.
    case WorkStep::OpenedFolder:
        s.command4 = true;
        s.command7 = false;
        s.command5 = false;
        break;
    case WorkStep::OpenedNamedFolder:
        s.command4 = true;
        s.command7 = true;
        s.command5 = false;
        break;
    case WorkStep::OpenedRenamedFolder:
        s.command4 = false;
        s.command7 = false;
        s.command5 = true;
        break;
    }
}

} // namespace tifnamer
