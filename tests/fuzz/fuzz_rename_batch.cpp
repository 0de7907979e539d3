// SPDX-License-Identifier: GPL-3.0-or-later
// Any batch over a real folder: refused with the folder untouched, or carried out so that every file
// ends under its target, or (when a rename or a hook fails) undone; no file is ever lost.
//
// Input: [n % 9] [n bytes: source index << 4 | target index] [4 bytes: 2 bits a folder name]
//        [mode] [k] [k2]; missing bytes read as 0.
// Folder name states: 0 a file when some record renames it, else absent; 1 a file; 2 a folder;
// 3 a symbolic link when no record renames it, else absent.
// Mode: bits 0-1 what fails at k (0 nothing, 1 the k-th rename call, 2 afterStep, 3 beforeStep);
// bit 2 the kernel lacks RENAME_NOREPLACE (link and unlink instead); bit 3 the rename call k2 fails
// too (in the undo, when k2 > k).
#include "workbench/rename_pass.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"

namespace fs = std::filesystem;
using namespace tifnamer;
using tifnamer_fuzz::check;

namespace {

// Names a record may carry: collisions, case, the longest valid name and one too long, a program
// file, blank, dot-dot, a slash, none at all, and a byte that is no UTF-8.
const std::vector<std::optional<std::string>>& recordNames() {
    static const std::vector<std::optional<std::string>> names{
        "A.TIF",         "a.tif",     "B.TIF", "b.tif", "C.TIF", "D.TIF", "ＡＢ.TIF",   "ABCDEFGH.TIF",
        "ABCDEFGHI.TIF", "TITLE.CSV", "",      " ",     "..",    "x/y",   std::nullopt, "\xff.TIF"};
    return names;
}

// Names that may exist in the folder: the record names that can, a temporary name the plan must step
// over, a program file and a bystander.
const std::vector<std::string>& folderNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15})
            v.push_back(*recordNames()[i]);
        const std::string tmp = ".tifnamer-" + std::to_string(::getpid()) + "-";
        v.push_back(tmp + "0.tmp");
        v.push_back(tmp + "1.tmp");
        v.push_back("title.idx");
        v.push_back("e.tif");
        return v;
    }();
    return names;
}

using Snapshot = std::map<std::string, std::string>;

// Every entry with what it is: "f:" and the content, "d", or "l:" and where it points.
Snapshot snapshot(const fs::path& dir) {
    Snapshot out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        struct stat st;
        check(::lstat(e.path().c_str(), &st) == 0, "lstat failed");
        if (S_ISLNK(st.st_mode)) {
            out[name] = "l:" + fs::read_symlink(e.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            out[name] = "d";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            out[name] = "f:" + s.str();
        }
    }
    return out;
}

std::string fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Fails the chosen rename calls (counted over the pass and its undo) without touching the folder.
class FailingOps : public FileOps {
public:
    std::size_t failAt = SIZE_MAX, failAlsoAt = SIZE_MAX, calls = 0;
    std::vector<std::size_t> failed; // the calls that failed
    bool noRenameat2 = false;

    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        const std::size_t call = calls++;
        if (call == failAt || call == failAlsoAt) {
            failed.push_back(call);
            return EIO;
        }
        return FileOps::renameNoReplace(dirfd, from, to);
    }

protected:
    int renameat2NoReplace(int dirfd, const char* from, const char* to) override {
        return noRenameat2 ? EINVAL : FileOps::renameat2NoReplace(dirfd, from, to);
    }
};

struct Input {
    const std::uint8_t* data;
    std::size_t size, pos = 0;
    std::uint8_t next() { return pos < size ? data[pos++] : 0; }
};

// What an accepted batch must satisfy for the plan to be sound.
void checkAcceptable(const std::vector<RenameRecord>& records, const Snapshot& before) {
    std::map<std::string, int> sources, targets;
    for (const RenameRecord& r : records) {
        check(r.from && r.to && !invalidNameReason(r.from) && !invalidNameReason(r.to), "accepted an invalid name");
        check(++sources[fold(*r.from)] == 1 && ++targets[fold(*r.to)] == 1, "accepted a duplicate name");
        for (const std::string& p : programFileNames())
            check(fold(*r.from) != fold(p) && fold(*r.to) != fold(p), "accepted a program file's name");
        const auto it = before.find(*r.from);
        check(it != before.end() && it->second.rfind("f:", 0) == 0, "accepted a source that is not a file");
    }
    for (const RenameRecord& r : records)
        for (const auto& [name, what] : before)
            if (fold(name) == fold(*r.to)) {
                bool isSource = false;
                for (const RenameRecord& s : records)
                    isSource = isSource || *s.from == name;
                check(isSource, "accepted a target held by a file that stays");
            }
}

// The plan played on a folder that ignores case, where no rename may land on a name held in any
// case, not even the file's own: it still ends with every file under its target.
void checkPlanIgnoringCase(const RenamePlan& plan, const std::vector<RenameRecord>& records, const Snapshot& before) {
    std::map<std::string, std::string> held; // folded -> exact
    for (const auto& [name, what] : before)
        if (!held.emplace(fold(name), name).second)
            return; // two names differing in case alone: no such folder there
    for (const RenameStep s : plan) {
        const auto it = held.find(fold(std::string(s.from)));
        check(it != held.end() && it->second == s.from, "step renames a name not there");
        check(!held.count(fold(std::string(s.to))), "step lands on a held name where case is ignored");
        held.erase(it);
        held.emplace(fold(std::string(s.to)), s.to);
    }
    for (const RenameRecord& r : records) {
        const auto it = held.find(fold(*r.to));
        check(it != held.end() && it->second == *r.to, "a file is not under its target where case is ignored");
    }
}

void run(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::size_t n = in.next() % 9;
    std::vector<RenameRecord> records;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = in.next();
        records.push_back({static_cast<std::int64_t>(i + 1), recordNames()[b >> 4], recordNames()[b & 15]});
    }
    std::uint32_t states = 0;
    for (int i = 0; i < 4; ++i)
        states |= static_cast<std::uint32_t>(in.next()) << (8 * i);
    const std::uint8_t mode = in.next();
    const std::size_t k = in.next(), k2 = in.next();

    const fs::path& dir = tifnamer_fuzz::scratchFolder("rename_batch");
    tifnamer_fuzz::emptyFolder(dir);
    for (std::size_t i = 0; i < folderNames().size(); ++i) {
        const std::string& name = folderNames()[i];
        bool renamed = false;
        for (const RenameRecord& r : records)
            renamed = renamed || r.from == name;
        const unsigned state = (states >> (2 * i)) & 3;
        const fs::path p = dir / name;
        if (state == 1 || (state == 0 && renamed)) {
            std::ofstream(p, std::ios::binary) << name;
        } else if (state == 2) {
            fs::create_directory(p);
        } else if (state == 3 && !renamed) {
            fs::create_symlink("A.TIF", p);
        }
    }
    const Snapshot before = snapshot(dir);

    const RenameRecords batch(records);
    const auto conflicts = checkBatch(dir.string(), batch);
    check(snapshot(dir) == before, "checkBatch changed the folder");
    if (!conflicts.empty()) {
        check(!describeConflicts(conflicts).empty(), "no text for a refusal");
        return;
    }
    checkAcceptable(records, before);

    const auto plan = planBatch(dir.string(), batch);
    for (const RenameStep s : plan) {
        check(s.record < records.size(), "step names no record");
        const std::string from(s.from), to(s.to);
        for (const std::string* name : {&from, &to}) {
            bool recordName = false;
            for (const RenameRecord& r : records)
                recordName = recordName || *r.from == *name || *r.to == *name;
            check(recordName || (name->rfind(".tifnamer-", 0) == 0 && !before.count(*name)),
                  "plan uses a name that is neither a record's nor a free temporary one");
        }
    }

    checkPlanIgnoringCase(plan, records, before);

    FailingOps ops;
    ops.noRenameat2 = (mode & 4) != 0;
    PassHooks hooks;
    const unsigned what = mode & 3;
    if (what == 1)
        ops.failAt = k;
    if (mode & 8)
        ops.failAlsoAt = k2;
    bool hookThrew = false;
    if (what == 2)
        hooks.afterStep = [&](std::size_t step) {
            if (step == k) {
                hookThrew = true;
                throw std::runtime_error("afterStep");
            }
        };
    if (what == 3)
        hooks.beforeStep = [&](std::size_t step) {
            if (step == k) {
                hookThrew = true;
                throw std::runtime_error("beforeStep");
            }
        };
    std::vector<int> finals(records.size(), 0);
    hooks.progress = [&](std::size_t record, bool last) {
        check(record < records.size() && finals[record] == 0, "progress after a record's last step");
        finals[record] += last;
    };

    const PassOutcome out = executePlan(dir.string(), plan, hooks, ops);
    const Snapshot after = snapshot(dir);
    check(out.syncError == 0, "fsync of the folder failed");

    if (ops.failed.empty() && !hookThrew) {
        check(out.ok && out.stepsDone == plan.size(), "a sound batch failed");
        Snapshot expected = before;
        for (const RenameRecord& r : records)
            expected.erase(*r.from);
        for (const RenameRecord& r : records)
            expected[*r.to] = before.at(*r.from);
        check(after == expected, "folder after the pass is not the planned one");
        for (std::size_t i = 0; i < records.size(); ++i)
            check(finals[i] == (*records[i].from == *records[i].to ? 0 : 1), "record's last step not reported once");
        return;
    }

    check(!out.ok, "a failure went unreported");
    // The pass made a call for each step done, and one more when a rename stopped it; the rest undo.
    const std::size_t passCalls = out.stepsDone + (out.error != 0 ? 1 : 0);
    std::size_t undoFailures = 0;
    for (std::size_t call : ops.failed)
        undoFailures += call >= passCalls;
    check(out.restored == (undoFailures == 0), "restored does not match the undo's failures");
    if (out.restored) {
        check(out.stranded.empty(), "restored with files stranded");
        check(after == before, "undo did not restore the folder");
        return;
    }
    // A failing undo leaves files under plan names, but none lost.
    check(!out.stranded.empty(), "not restored, yet nothing stranded");
    std::multiset<std::string> was, is;
    for (const auto& [file, content] : before)
        was.insert(content);
    for (const auto& [file, content] : after)
        is.insert(content);
    check(was == is, "a file was lost or made up");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size);
    return 0;
}
