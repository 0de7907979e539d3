// SPDX-License-Identifier: GPL-3.0-or-later
// Checking a batch as a whole against the folder's listing, before anything is renamed.
#include "workbench/rename_pass.h"

#include "workbench/messages.h"
#include "workbench/rename_pass/folder.h"
#include "workbench/rename_pass/name_table.h"

#include <cerrno>
#include <string_view>

#include <dirent.h>

namespace tifnamer {

using namespace rename_pass;

namespace {

struct Entry {
    std::string name;
    unsigned char type;                 // d_type; DT_UNKNOWN where the file system does not say
    std::uint64_t inode = 0;            // d_ino
    bool source = false;                // a record of the batch moves this very name away
    std::size_t next = NameTable::none; // the next name that folds alike (a case-sensitive file system)
};

// Every name of the folder, and its names grouped by folded name.
struct Listing {
    std::vector<Entry> entries;
    NameTable first{0, Match::Ascii}; // folded name -> its first entry

    // The first entry that folds like `name`, or none.
    std::size_t group(std::string_view name) const { return group(name, first.hash(name)); }
    std::size_t group(std::string_view name, std::uint64_t hash) const {
        const std::size_t* e = first.find(name, hash);
        return e ? *e : NameTable::none;
    }
};

Listing listFolder(int dirfd, const std::string& folder, Match match) {
    sys::FolderReader dir(dirfd);
    Listing names;
    while (const dirent* ent = dir.next())
        names.entries.push_back({std::string(ent->d_name), ent->d_type, static_cast<std::uint64_t>(ent->d_ino)});
    if (dir.error() != 0)
        throwFolderError(folder, dir.error(), texts::kFolderUnreadable);
    // Indexed once the names no longer move; each group keeps the order of the listing.
    names.first = NameTable(names.entries.size(), match);
    std::vector<std::size_t> last(names.entries.size());
    for (std::size_t k = 0; k < names.entries.size(); ++k) {
        auto [head, fresh] = names.first.insert(names.entries[k].name, k);
        if (!fresh)
            names.entries[last[*head]].next = k;
        last[*head] = k;
    }
    return names;
}

EntryKind kindOf(int dirfd, const Entry& entry) {
    const EntryKind kind = sys::kindOfType(entry.type);
    return kind == EntryKind::Unknown ? rename_pass::kindOf(dirfd, entry.name) : kind;
}

} // namespace

std::vector<RenameConflict> checkBatch(const std::string& folder, const std::vector<RenameRecord>& records,
                                       const std::vector<std::string>& reserved, const NameLabels& labels,
                                       std::vector<std::uint64_t>* sourceInodes, const std::function<void()>& tick,
                                       std::vector<std::string>* reservedHeld, std::vector<std::string>* hiddenHeld,
                                       bool folderIgnoresCase, BatchTables* tables) {
    if (tables)
        *tables = BatchTables{};
    const Match match = folderIgnoresCase ? Match::Letters : Match::Ascii;
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        throwFolderError(folder, errno, texts::kFolderCannotOpen);
    Listing listing = listFolder(dir.get(), folder, match);
    if (reservedHeld) {
        reservedHeld->clear();
        for (const std::string& name : reserved)
            for (std::size_t e = listing.group(name); e != NameTable::none; e = listing.entries[e].next)
                reservedHeld->push_back(listing.entries[e].name);
    }
    if (hiddenHeld) {
        hiddenHeld->clear();
        for (const Entry& e : listing.entries)
            if (e.name.starts_with(kTemporaryHead) || e.name.starts_with(kPartialTitleHead))
                hiddenHeld->push_back(e.name);
    }
    auto now_and_then = [&tick](std::size_t i) {
        if (tick && i % kTickEvery == 0)
            tick();
    };

    NameTable reservedFolded(reserved.size(), match);
    for (const std::string& name : reserved)
        reservedFolded.insert(name, 0);

    const std::size_t n = records.size();
    // Worked out once a record, as every table here compares alike: whether its source is a valid
    // name, the hash of each of its names, and the listing's entry of its exact source.
    std::vector<std::uint64_t> fromHash(n, 0);
    std::vector<std::size_t> fromEntry(n, NameTable::none);
    std::vector<char> fromValid(n, 0);
    // Names that the pass moves away: exact names, as a case-sensitive file system may also hold a
    // name differing in case only, which stays. Only names the listing holds can matter.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RenameRecord& r = records[i];
        now_and_then(i);
        if (invalidNameReason(r.from))
            continue;
        fromValid[i] = 1;
        fromHash[i] = listing.first.hash(*r.from);
        for (std::size_t e = listing.group(*r.from, fromHash[i]); e != NameTable::none; e = listing.entries[e].next)
            if (listing.entries[e].name == *r.from) {
                listing.entries[e].source = true;
                fromEntry[i] = e;
            }
    }

    std::vector<RenameConflict> conflicts;
    if (sourceInodes)
        sourceInodes->assign(n, 0);
    NameTable firstSource(n, match), firstTarget(n, match); // folded name -> record
    std::vector<std::uint64_t> toHashes;
    if (tables)
        toHashes.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const RenameRecord& r = records[i];
        now_and_then(i);
        auto conflict = [&](const std::optional<std::string>& name, std::string reason) {
            conflicts.push_back({r.no, name.value_or(""), std::move(reason)});
        };

        if (!fromValid[i]) {
            conflict(r.from, *invalidNameReason(r.from));
        } else if (reservedFolded.find(*r.from, fromHash[i])) {
            conflict(r.from, sys::fill(texts::kProgramFileName));
        } else if (auto [first, fresh] = firstSource.insert(*r.from, i, fromHash[i]); !fresh) {
            conflict(r.from, sys::fill(texts::kNameTwice,
                                       {{"label", labels.from}, {"no", std::to_string(records[*first].no)}}));
        } else {
            // The listing answers for names it holds exactly; lstat for the others (and for a file
            // system that ignores case and finds the file under another spelling).
            EntryKind kind = EntryKind::Unknown;
            int error = 0;
            if (const std::size_t e = fromEntry[i]; e != NameTable::none) {
                kind = kindOf(dir.get(), listing.entries[e]);
                if (sourceInodes)
                    (*sourceInodes)[i] = listing.entries[e].inode;
            }
            if (kind == EntryKind::Unknown)
                kind = kindOf(dir.get(), *r.from, &error);
            switch (kind) {
            case EntryKind::File:
                break;
            case EntryKind::Missing:
                conflict(r.from, sys::fill(texts::kFileMissing));
                break;
            case EntryKind::Unknown:
                conflict(r.from,
                         sys::fill(texts::kFileUnexaminable, {{"cause", sys::errnoText(error, sys::Access::Read)}}));
                break;
            default:
                conflict(r.from, sys::fill(texts::kNotRegularFile));
            }
        }

        if (auto fault = invalidNameReason(r.to)) {
            conflict(r.to, *fault);
            continue;
        }
        const std::uint64_t toHash = listing.first.hash(*r.to);
        if (tables)
            toHashes[i] = toHash;
        if (reservedFolded.find(*r.to, toHash)) {
            conflict(r.to, sys::fill(texts::kProgramFileName));
            continue;
        }
        if (auto [first, fresh] = firstTarget.insert(*r.to, i, toHash); !fresh) {
            conflict(r.to,
                     sys::fill(texts::kNameTwice, {{"label", labels.to}, {"no", std::to_string(records[*first].no)}}));
            continue;
        }
        for (std::size_t e = listing.group(*r.to, toHash); e != NameTable::none; e = listing.entries[e].next) {
            const Entry& held = listing.entries[e];
            if (held.source)
                continue;
            conflict(r.to, sys::fill(kindOf(dir.get(), held) == EntryKind::Folder ? texts::kFolderInTheWay
                                                                                  : texts::kFileInTheWay));
            break;
        }
    }
    if (tables && conflicts.empty())
        *tables = BatchTables{std::move(firstSource), std::move(toHashes), folderIgnoresCase, n, true};
    return conflicts;
}

std::string describeConflicts(const std::vector<RenameConflict>& conflicts, std::size_t shown,
                              const std::string& notDone) {
    if (conflicts.empty())
        return "";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < conflicts.size() && i < shown; ++i) {
        const RenameConflict& c = conflicts[i];
        lines.push_back(
            sys::fill(texts::kConflictLine, {{"no", std::to_string(c.no)}, {"name", c.name}, {"reason", c.reason}}));
    }
    lines.resize(conflicts.size()); // the rest is only counted
    return sys::fill(texts::kCannotRename, {{"list", firstItems(lines, "", shown)}, {"notDone", notDone}});
}

std::uint64_t nameTableProbes() {
    return probes;
}

std::uint64_t nameTableHashes() {
    return hashed;
}

} // namespace tifnamer
