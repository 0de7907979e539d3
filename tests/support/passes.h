#pragma once
// A pass as the window runs it, without the window: runPass, then its outcome told through the
// question port (the scripted answers record it) and the bar put back.

#include "workbench/passes.h"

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

} // namespace support
