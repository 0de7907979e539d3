// SPDX-License-Identifier: GPL-3.0-or-later
// Any text as the pass record's "内容": refused as spoiled (JournalError), or read into a record that
// names only plain names of the folder (or the passes' hidden ones), none of the program's own
// files, no two files with one name before or after, and steps of files it has. A record read is
// then located in a small folder and planned for both ways; planning ends, within its bound, and
// never trips the planner's guard.
//
// Input: the record's text, as the table holds it (lines of tab-separated fields), read beside a
// 変換ＴＢ of three records for the table's form.
#include "workbench/journal.h"
#include "workbench/recovery.h"

#include <cstdint>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;
using namespace tifnamer;
using tifnamer_fuzz::check;

namespace {

// A folder with a few of the names a record is likely to hold, and one of the passes' hidden ones.
const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path d = tifnamer_fuzz::scratchFolder("pass_record");
        for (const char* n : {"A.TIF", "B.TIF", "c.tif", ".tifnamer-1-0.tmp", "title.idx"})
            std::ofstream(d / n) << n;
        return d;
    }();
    return dir;
}

// 変換ＴＢ as the record of the table's form reads it: a swap and a case-only change.
const RenameRecords kTable{{1, "A.TIF", "B.TIF"}, {2, "B.TIF", "A.TIF"}, {3, "c.tif", "C.TIF"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Journal j;
    try {
        j = parseJournalText(text, size % 2 ? PassKind::RenameBack : PassKind::Rename, &kTable);
    } catch (const JournalError&) {
        return 0;
    }

    std::set<std::string> befores, afters;
    for (const JournalFile& f : j.files) {
        check(!invalidNameReason(f.before) && !invalidNameReason(f.after), "a file's name is not a plain name");
        for (const std::string& own : programFileNames())
            check(!sys::sameFolded(f.before, own) && !sys::sameFolded(f.after, own), "a program file is named");
        check(befores.insert(sys::foldAscii(f.before)).second, "two files with one name before");
        check(afters.insert(sys::foldAscii(f.after)).second, "two files with one name after");
    }
    for (const JournalStep& s : j.steps) {
        check(s.file < j.files.size(), "a step of no file");
        check(isTemporaryName(s.to) || !invalidNameReason(s.to), "a step to a name outside the folder");
    }

    const sys::UniqueFd dir = sys::openFolder(folder().string());
    check(dir.valid(), "cannot open the scratch folder");
    Placement p;
    try {
        p = locate(dir.get(), j);
    } catch (const std::runtime_error&) {
        return 0;
    }
    check(p.now.size() == j.files.size() && p.cut <= j.steps.size(), "placement out of shape");
    std::set<std::string> held;
    for (const std::string& n : p.now)
        check(n.empty() || held.insert(n).second, "two files placed under one name");
    for (bool finish : {true, false}) {
        try {
            const RecoveryPlan plan = planRecovery(folder().string(), dir.get(), j, p, finish);
            // A chain or a cycle takes one step a file and one more; a hidden file one to be seen.
            check(plan.steps.size() <= 2 * j.files.size() + 1, "a plan longer than its files allow");
            for (const JournalStep& s : plan.steps)
                check(s.file < j.files.size(), "a planned step of no file");
        } catch (const std::logic_error&) {
            check(false, "the planner's guard tripped on a record the reader let through");
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
