// SPDX-License-Identifier: GPL-3.0-or-later
// Ordering a checked batch into renames that can always be made: chains, cycles, case changes.
#include "workbench/rename_pass.h"

#include "workbench/rename_pass/folder.h"
#include "workbench/rename_pass/name_table.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace tifnamer {

using namespace rename_pass;

namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string temporaryName(long pid, unsigned long serial) {
    return std::string(kTemporaryHead) + std::to_string(pid) + "-" + std::to_string(serial) +
           std::string(kTemporaryTail);
}

bool isTemporaryName(std::string_view n) {
    constexpr std::string_view head = kTemporaryHead, tail = kTemporaryTail;
    if (n.size() <= head.size() + tail.size() || !n.starts_with(head) || !n.ends_with(tail))
        return false;
    const std::string_view mid = n.substr(head.size(), n.size() - head.size() - tail.size());
    const auto dash = mid.find('-');
    return dash != std::string_view::npos && allDigits(mid.substr(0, dash)) && allDigits(mid.substr(dash + 1));
}

RenamePlan planBatch(const std::string& folder, const RenameRecords& records, const std::function<void()>& tick,
                     const std::function<bool(const std::string&)>& taken, bool folderIgnoresCase,
                     BatchTables* checked) {
    const std::size_t n = records.size();
    auto now_and_then = [&tick](std::size_t i) {
        if (tick && i % kTickEvery == 0)
            tick();
    };
    const Match match = folderIgnoresCase ? Match::Letters : Match::Ascii;
    // Planning relies on valid names, distinct sources and distinct targets: the check's tables
    // say so of these records, or they are built here.
    const bool reuse =
        checked && checked->filled && checked->of == &records && checked->folderIgnoresCase == folderIgnoresCase;
    BatchTables own;
    BatchTables& t = reuse ? *checked : own;
    RecordTable& bySource = t.sources;             // folded source -> record
    std::vector<std::uint64_t>& toHash = t.toHash; // for both tables, which compare alike
    if (!reuse) {
        t.sources = RecordTable(n, match, {&records, false});
        toHash.assign(n, 0);
    }
    RecordTable targets(reuse ? 0 : n, match, {&records, true});
    for (std::size_t i = 0; i < n && !reuse; ++i) {
        const RecordNames r = records[i];
        now_and_then(i);
        if ((invalidNameReason(r.from) && !(r.from && isTemporaryName(*r.from))) || invalidNameReason(r.to))
            throw std::logic_error("planBatch: invalid name in record " + std::to_string(r.no));
        toHash[i] = targets.hash(*r.to);
        if (!bySource.insert(i, bySource.hash(*r.from)).second || !targets.insert(i, toHash[i]).second)
            throw std::logic_error("planBatch: duplicate name in record " + std::to_string(r.no));
    }

    // Opened only when a temporary name is needed.
    std::optional<sys::UniqueFd> dir;
    unsigned long serial = 0;
    // Longer than any valid record name, so no record can name it.
    const long pid = ::getpid();
    auto temporaryName = [&]() {
        if (!dir) {
            dir = sys::openFolder(folder);
            if (dir->get() < 0)
                throwFolderError(folder, errno, texts::kFolderCannotOpen);
        }
        for (;;) {
            std::string name = tifnamer::temporaryName(pid, serial++);
            if (taken && taken(name))
                continue;
            int error = 0;
            const EntryKind kind = kindOf(dir->get(), name, &error);
            if (kind == EntryKind::Missing)
                return name;
            if (kind == EntryKind::Unknown)
                throwFolderError(folder, error, texts::kFolderCannotExamine);
        }
    };

    // Steps name their records' names; only temporary names are the plan's own.
    RenamePlan plan(records);
    plan.reserve(n + n / 2);
    std::vector<bool> done(n, false);
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < n; ++i) {
        now_and_then(i);
        if (i + 16 < n)
            bySource.prefetch(toHash[i + 16]); // the slot the walk below asks for, 16 records on
        if (done[i])
            continue;
        const std::string_view from = records.source(i);
        const std::string_view to = records.target(i);
        if (from == to) {
            done[i] = true;
            continue;
        }
        if (folderIgnoresCase ? sys::sameFoldedLetters(from, to) : sys::sameFolded(from, to)) {
            // A file system that ignores case would take the new name for the old one.
            const RenamePlan::Name tmp = plan.ownName(temporaryName());
            plan.add(i, RenamePlan::kSource, tmp, false);
            plan.add(i, tmp, RenamePlan::kTarget, true);
            done[i] = true;
            continue;
        }
        // Follow the records whose files still hold the target: targets are distinct, so a file
        // holds at most one record's target and the walk is a simple path, or a cycle back to i.
        chain.assign(1, i);
        bool cycle = false;
        for (;;) {
            const std::size_t holder = bySource.find(records.target(chain.back()), toHash[chain.back()]);
            if (holder == RecordTable::none || done[holder])
                break;
            if (holder == i) {
                cycle = true;
                break;
            }
            if (chain.size() > n)
                throw std::logic_error("planBatch: inconsistent chain");
            ++probes;
            chain.push_back(holder);
        }
        RenamePlan::Name tmp = 0;
        if (cycle) {
            tmp = plan.ownName(temporaryName());
            plan.add(i, RenamePlan::kSource, tmp, false);
        }
        for (std::size_t k = chain.size(); k-- > (cycle ? 1 : 0);) {
            const std::size_t r = chain[k];
            plan.add(r, RenamePlan::kSource, RenamePlan::kTarget, true);
            done[r] = true;
        }
        if (cycle) {
            plan.add(i, tmp, RenamePlan::kTarget, true);
            done[i] = true;
        }
    }
    if (reuse)
        *checked = BatchTables{}; // their views are of records the caller may change now
    return plan;
}

} // namespace tifnamer
