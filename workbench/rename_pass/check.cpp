// SPDX-License-Identifier: GPL-3.0-or-later
// Checking a batch as a whole against the folder's listing, before anything is renamed.
#include "workbench/rename_pass.h"

#include "platform/progress.h"

#include "workbench/messages.h"
#include "workbench/rename_pass/folder.h"
#include "workbench/rename_pass/name_table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>

namespace tifnamer {

using namespace rename_pass;

namespace {

// 24 bytes: a million entries are the listing's largest part.
struct Entry {
    static constexpr std::uint32_t kLast = UINT32_MAX;
    std::uint64_t inode = 0;         // d_ino
    std::uint32_t at = 0;            // where its name begins in Listing::names (NUL-ended there)
    std::uint32_t next = kLast;      // the next name that folds alike (a case-sensitive file system)
    std::uint16_t size = 0;          // the name's length
    unsigned char type = DT_UNKNOWN; // d_type; DT_UNKNOWN where the file system does not say
};

// Every name of the folder, held once in one buffer, and its names grouped by folded name.
struct Listing {
    struct NameOf {
        const Listing* listing;
        std::string_view operator()(std::size_t e) const { return listing->name(e); }
    };

    std::string names;
    std::vector<Entry> entries;
    IndexTable<NameOf> first{0, Match::Ascii, {this}}; // folded name -> its first entry

    Listing() = default;
    Listing(const Listing&) = delete; // the table reads the names through `this`

    std::string_view name(std::size_t e) const { return {names.data() + entries[e].at, entries[e].size}; }
    void prefetchEntry(std::size_t e) const { __builtin_prefetch(&entries[e]); }
    void prefetchName(std::size_t e) const { __builtin_prefetch(names.data() + entries[e].at); }
    const char* cName(std::size_t e) const { return names.data() + entries[e].at; }
    // The entry after `e` in its group, or none.
    std::size_t next(std::size_t e) const {
        return entries[e].next == Entry::kLast ? NameTable::none : entries[e].next;
    }
    // The first entry that folds like `name`, or none.
    std::size_t group(std::string_view name) const { return group(name, first.hash(name)); }
    std::size_t group(std::string_view name, std::uint64_t hash) const { return first.find(name, hash); }
};

void listFolder(Listing& listing, int dirfd, const std::string& folder, Match match) {
    // Room for as many names as the folder's size could hold, where it says (ext4 does: a name takes
    // at least 12 bytes of it): what is not filled is never touched, and the listing does not leave
    // the copies of a growing buffer behind in the heap of its thread (30 MB at a million names).
    // A folder that once held far more keeps its size: the room is a hint, bounded, and the
    // listing grows as before where it cannot be had.
    if (struct stat st{}; ::fstat(dirfd, &st) == 0 && st.st_size > 0) {
        const auto bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 1u << 27);
        try {
            listing.entries.reserve(bytes / 12);
            listing.names.reserve(bytes);
        } catch (const std::bad_alloc&) {
            listing.entries.shrink_to_fit();
        }
    }
    sys::FolderReader dir(dirfd);
    while (const dirent* ent = dir.next()) {
        const std::string_view name = ent->d_name;
        Entry& e = listing.entries.emplace_back();
        e.inode = static_cast<std::uint64_t>(ent->d_ino);
        e.at = static_cast<std::uint32_t>(listing.names.size());
        e.size = static_cast<std::uint16_t>(name.size());
        e.type = ent->d_type;
        listing.names.append(name).push_back('\0');
    }
    if (dir.error() != 0)
        throwFolderError(folder, dir.error(), texts::kFolderUnreadable);
    // Indexed once the names no longer move; each group keeps the order of the listing.
    const std::size_t count = listing.entries.size();
    listing.first = IndexTable<Listing::NameOf>(count, match, {&listing});
    std::vector<std::uint32_t> last(count);
    // Each name is hashed a few names ahead of its insertion, and its slot asked for meanwhile.
    constexpr std::size_t ahead = 16;
    std::array<std::uint64_t, ahead> hashes{};
    auto hashAhead = [&](std::size_t k) {
        if (k < count) {
            hashes[k % ahead] = listing.first.hash(listing.name(k));
            listing.first.prefetch(hashes[k % ahead]);
        }
    };
    for (std::size_t k = 0; k < ahead; ++k)
        hashAhead(k);
    for (std::size_t k = 0; k < count; ++k) {
        if (k % 4096 == 4095)
            sys::keepAlive(); // a million names take a while, as their listing did
        const std::uint64_t hash = hashes[k % ahead];
        hashAhead(k + ahead);
        auto [head, fresh] = listing.first.insert(k, hash);
        if (!fresh)
            listing.entries[last[head]].next = static_cast<std::uint32_t>(k);
        last[head] = static_cast<std::uint32_t>(k);
    }
}

EntryKind kindOf(int dirfd, const Listing& listing, std::size_t e) {
    const EntryKind kind = sys::kindOfType(listing.entries[e].type);
    return kind == EntryKind::Unknown ? sys::kindAt(dirfd, listing.cName(e)) : kind;
}

} // namespace

struct CheckListing::Names {
    Listing listing;
};

CheckListing listForCheck(const std::string& folder, bool folderIgnoresCase) {
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        throwFolderError(folder, errno, texts::kFolderCannotOpen);
    auto names = std::make_shared<CheckListing::Names>();
    listFolder(names->listing, dir.get(), folder, folderIgnoresCase ? Match::Letters : Match::Ascii);
    return {std::move(names), folderIgnoresCase};
}

std::vector<std::string> heldAmong(const CheckListing& listed, const std::vector<std::string>& reserved) {
    std::vector<std::string> held;
    const Listing& listing = listed.names->listing;
    for (const std::string& name : reserved)
        for (std::size_t e = listing.group(name); e != NameTable::none; e = listing.next(e))
            held.emplace_back(listing.name(e));
    return held;
}

std::vector<RenameConflict> checkBatch(const std::string& folder, const RenameRecords& records,
                                       const std::vector<std::string>& reserved, const NameLabels& labels,
                                       std::vector<std::uint64_t>* sourceInodes, const std::function<void()>& tick,
                                       std::vector<std::string>* reservedHeld, std::vector<std::string>* hiddenHeld,
                                       bool folderIgnoresCase, BatchTables* tables, const CheckListing* listed) {
    if (tables)
        *tables = BatchTables{};
    const Match match = folderIgnoresCase ? Match::Letters : Match::Ascii;
    const sys::UniqueFd dir = sys::openFolder(folder);
    if (dir.get() < 0)
        throwFolderError(folder, errno, texts::kFolderCannotOpen);
    const CheckListing own = listed && listed->names && listed->folderIgnoresCase == folderIgnoresCase
                                 ? *listed
                                 : listForCheck(folder, folderIgnoresCase);
    const Listing& listing = own.names->listing;
    std::vector<char> isSource(listing.entries.size(), 0); // a record of the batch moves this very name away
    if (reservedHeld)
        *reservedHeld = heldAmong(own, reserved);
    if (hiddenHeld) {
        hiddenHeld->clear();
        for (std::size_t e = 0; e < listing.entries.size(); ++e)
            if (const std::string_view name = listing.name(e);
                name.starts_with(kTemporaryHead) || name.starts_with(kPartialTitleHead))
                hiddenHeld->emplace_back(name);
    }
    auto now_and_then = [&tick](std::size_t i) {
        if (tick && i % kTickEvery == 0)
            tick();
    };

    NameTable reservedFolded(reserved.size(), match);
    for (const std::string& name : reserved)
        reservedFolded.insert(name, 0);

    const std::size_t n = records.size();
    // The sources first, as the targets are checked against the names that stay: each source's
    // hash, its exact entry in the listing (marked as moving away: a case-sensitive file system
    // may also hold a name differing in case only, which stays) and what is wrong with it, kept
    // until its record's turn below, so that no table a record is held beside the records.
    std::vector<std::pair<std::size_t, RenameConflict>> sourceConflicts; // in record order
    if (sourceInodes)
        sourceInodes->assign(n, 0);
    RecordTable firstSource(n, match, {&records, false}), firstTarget(n, match, {&records, true}); // -> record
    // Each name is hashed a few records ahead of its turn and its slots asked for meanwhile; a few
    // records later the listing's entry its slot points at, and then that entry's name: a lookup in
    // a listing of a million names would otherwise wait on three misses in a row.
    constexpr std::size_t ahead = 16, entryAhead = 8, nameAhead = 4;
    std::array<std::uint64_t, ahead> hashes{};
    std::array<std::size_t, ahead> likely{};
    auto hashAhead = [&](std::size_t k, bool target, const auto&... also) {
        if (k >= n)
            return;
        const std::optional<std::string_view> name = target ? records.to(k) : records.from(k);
        const std::uint64_t h = name ? listing.first.hash(*name) : 0;
        hashes[k % ahead] = h;
        listing.first.prefetch(h);
        (also.prefetch(h), ...);
    };
    auto entryAt = [&](std::size_t k) {
        if (k < n && (likely[k % ahead] = listing.first.likely(hashes[k % ahead])) != NameTable::none)
            listing.prefetchEntry(likely[k % ahead]);
    };
    auto nameAt = [&](std::size_t k) {
        if (k < n && likely[k % ahead] != NameTable::none)
            listing.prefetchName(likely[k % ahead]);
    };
    auto prime = [&](bool target, const auto& also) {
        for (std::size_t k = 0; k < ahead; ++k)
            hashAhead(k, target, also);
        for (std::size_t k = 0; k < entryAhead; ++k)
            entryAt(k);
        for (std::size_t k = 0; k < nameAhead; ++k)
            nameAt(k);
    };
    auto stepAhead = [&](std::size_t i, bool target, const auto& also) {
        hashAhead(i + ahead, target, also);
        entryAt(i + entryAhead);
        nameAt(i + nameAhead);
    };
    prime(false, firstSource);
    for (std::size_t i = 0; i < n; ++i) {
        const RecordNames r = records[i];
        now_and_then(i);
        const std::uint64_t fromHash = hashes[i % ahead];
        stepAhead(i, false, firstSource);
        auto conflict = [&](std::string reason) {
            sourceConflicts.push_back({i, {r.no, std::string(r.from.value_or("")), std::move(reason)}});
        };
        if (auto fault = invalidNameReason(r.from)) {
            conflict(*fault);
            continue;
        }
        std::size_t exact = NameTable::none;
        for (std::size_t e = listing.group(*r.from, fromHash); e != NameTable::none; e = listing.next(e))
            if (listing.name(e) == *r.from) {
                isSource[e] = 1;
                exact = e;
            }
        if (reservedFolded.find(*r.from, fromHash)) {
            conflict(sys::fill(texts::kProgramFileName));
        } else if (auto [first, fresh] = firstSource.insert(i, fromHash); !fresh) {
            conflict(sys::fill(texts::kNameTwice, {{"label", labels.from}, {"no", std::to_string(records.no(first))}}));
        } else {
            // The listing answers for names it holds exactly; lstat for the others (and for a file
            // system that ignores case and finds the file under another spelling).
            EntryKind kind = EntryKind::Unknown;
            int error = 0;
            if (exact != NameTable::none) {
                kind = kindOf(dir.get(), listing, exact);
                if (sourceInodes)
                    (*sourceInodes)[i] = listing.entries[exact].inode;
            }
            if (kind == EntryKind::Unknown)
                kind = kindOf(dir.get(), std::string(*r.from), &error);
            switch (kind) {
            case EntryKind::File:
                break;
            case EntryKind::Missing:
                conflict(sys::fill(texts::kFileMissing));
                break;
            case EntryKind::Unknown:
                conflict(sys::fill(texts::kFileUnexaminable, {{"cause", sys::errnoText(error, sys::Access::Read)}}));
                break;
            default:
                conflict(sys::fill(texts::kNotRegularFile));
            }
        }
    }

    std::vector<RenameConflict> conflicts;
    std::vector<std::uint64_t> toHashes;
    if (tables)
        toHashes.assign(n, 0);
    std::size_t nextSource = 0; // the first source conflict not yet in `conflicts`
    prime(true, firstTarget);
    for (std::size_t i = 0; i < n; ++i) {
        const RecordNames r = records[i];
        now_and_then(i);
        const std::uint64_t toHash = hashes[i % ahead];
        stepAhead(i, true, firstTarget);
        auto conflict = [&](std::optional<std::string_view> name, std::string reason) {
            conflicts.push_back({r.no, std::string(name.value_or("")), std::move(reason)});
        };
        for (; nextSource < sourceConflicts.size() && sourceConflicts[nextSource].first == i; ++nextSource)
            conflicts.push_back(std::move(sourceConflicts[nextSource].second));

        if (auto fault = invalidNameReason(r.to)) {
            conflict(r.to, *fault);
            continue;
        }
        if (tables)
            toHashes[i] = toHash;
        if (reservedFolded.find(*r.to, toHash)) {
            conflict(r.to, sys::fill(texts::kProgramFileName));
            continue;
        }
        if (auto [first, fresh] = firstTarget.insert(i, toHash); !fresh) {
            conflict(r.to,
                     sys::fill(texts::kNameTwice, {{"label", labels.to}, {"no", std::to_string(records.no(first))}}));
            continue;
        }
        for (std::size_t e = listing.group(*r.to, toHash); e != NameTable::none; e = listing.next(e)) {
            if (isSource[e])
                continue;
            conflict(r.to, sys::fill(kindOf(dir.get(), listing, e) == EntryKind::Folder ? texts::kFolderInTheWay
                                                                                        : texts::kFileInTheWay));
            break;
        }
    }
    if (tables && conflicts.empty())
        *tables = BatchTables{std::move(firstSource), std::move(toHashes), folderIgnoresCase, &records, true};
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
