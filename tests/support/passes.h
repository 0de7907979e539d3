// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pass or a recovery as the window runs it, without the window: the command, then its outcome
// told through the question port (the scripted answers record it) and the bar put back.

#include "support/print.h"
#include "workbench/passes.h"
#include "workbench/recovery.h"

namespace tifnamer {

inline void PrintTo(PassEnd e, std::ostream* os) {
    support::printName(e, {"Refused", "Done", "Undone"}, os);
}
inline void PrintTo(Recovery e, std::ostream* os) {
    support::printName(e, {"None", "Left", "Finished", "RolledBack", "Partial", "Failed", "Busy", "Tidied"}, os);
}
inline void PrintTo(PassKind e, std::ostream* os) {
    support::printName(e, {"Rename", "RenameBack"}, os);
}

} // namespace tifnamer

namespace support {

inline tifnamer::PassEnd runRename(const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                                   tifnamer::FileOps& ops = tifnamer::systemFileOps()) {
    const tifnamer::PassResult r = tifnamer::runPass(tifnamer::PassKind::Rename, folder, text5, bar, ops);
    tifnamer::tell(r, bar);
    return r.end;
}

inline tifnamer::PassEnd runRenameBack(const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                                       tifnamer::FileOps& ops = tifnamer::systemFileOps()) {
    const tifnamer::PassResult r = tifnamer::runPass(tifnamer::PassKind::RenameBack, folder, text5, bar, ops);
    tifnamer::tell(r, bar);
    return r.end;
}

// The recovery offered at the next command, its messages told after it as the window tells them.
inline tifnamer::RecoveryResult recoverAndTell(const std::string& folder) {
    tifnamer::RecoveryResult r = tifnamer::recoverInterruptedPass(folder);
    sys::tell(r.messages);
    return r;
}

inline tifnamer::RecoveryResult recoverPassAndTell(const std::string& folder, bool finish,
                                                   tifnamer::FileOps& ops = tifnamer::systemFileOps()) {
    tifnamer::RecoveryResult r = tifnamer::recoverPass(folder, finish, ops);
    sys::tell(r.messages);
    return r;
}

} // namespace support
