// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/converted_state.h"

#include "platform/files.h"
#include "platform/progress.h"
#include "workbench/journal.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tifnamer {

namespace {

// A name of the record that is blank or Null names no file.
bool usable(const std::optional<std::string_view>& name) {
    return name && name->find_first_not_of(' ') != std::string_view::npos;
}

std::uint64_t foldedHash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a over the folded bytes, then mixed
    for (const char c : s)
        h = (h ^ static_cast<unsigned char>(sys::foldAscii(c))) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

// A listing's names, each with whether it is a regular file.
std::size_t sizeOf(const std::vector<ListedName>& l) {
    return l.size();
}
std::pair<std::string_view, bool> entryOf(const std::vector<ListedName>& l, std::size_t i) {
    return {l[i].name, l[i].regular};
}
std::size_t sizeOf(const sys::FolderListing& l) {
    return l.size();
}
std::pair<std::string_view, bool> entryOf(const sys::FolderListing& l, std::size_t i) {
    return {l.name(i), l.regular(i)};
}

// The listing's names as ASCII letter case folds them, each with whether one of the names folding
// so is a regular file: an open-addressed table of the listing's positions (8 bytes a slot, two
// slots a name), so that a million names cost no string of their own.
template <class Listing> class PresentNames {
public:
    PresentNames(const Listing& listing, std::size_t* comparisons) : listing_(listing), comparisons_(comparisons) {
        std::size_t cap = 16;
        while (cap < 2 * sizeOf(listing) + 2)
            cap <<= 1;
        slots_.assign(cap, 0);
        for (std::size_t i = 0; i < sizeOf(listing); ++i) {
            if (i % 4096 == 4095)
                sys::keepAlive(); // a million names take a while
            const auto [name, regular] = entryOf(listing, i);
            std::uint64_t& slot = find(name);
            if (slot == 0)
                slot = (foldedHash(name) & kTagMask) | (static_cast<std::uint64_t>(i) + 1) << kIndexShift;
            if (regular)
                slot |= kRegular;
        }
    }
    enum class Found { Nothing, NotRegular, Regular };
    Found lookUp(std::string_view name) {
        const std::uint64_t slot = find(name);
        return slot == 0 ? Found::Nothing : (slot & kRegular) ? Found::Regular : Found::NotRegular;
    }

private:
    // A slot: the position + 1 in the high 32 bits (0: empty), 31 bits of the hash, the regular bit.
    static constexpr int kIndexShift = 32;
    static constexpr std::uint64_t kRegular = 1;
    static constexpr std::uint64_t kTagMask = 0xFFFFFFFEull;
    std::uint64_t& find(std::string_view name) {
        const std::uint64_t h = foldedHash(name);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = (h >> kIndexShift) & mask;; at = (at + 1) & mask) {
            std::uint64_t& slot = slots_[at];
            if (slot == 0)
                return slot;
            if ((slot & kTagMask) != (h & kTagMask))
                continue;
            ++*comparisons_;
            if (sys::sameFolded(entryOf(listing_, (slot >> kIndexShift) - 1).first, name))
                return slot;
        }
    }
    const Listing& listing_;
    std::size_t* comparisons_;
    std::vector<std::uint64_t> slots_;
};

// Both states, decided over the records one at a time in a single reading, none of them kept.
// Renamed: every converted name names a regular file, and some current name that is no converted
// name names nothing. Names made: every record has both names, every current name names a regular
// file, and some converted name that is no current name names nothing. In either, the names that
// must name a file are all present, so "no name of the other side and absent" is "absent".
template <class Listing> class NamingCheck {
public:
    NamingCheck(const Listing& listing, CheckWork* work)
        : present_(listing, work ? &work->comparisons : &scratch_), work_(work) {}
    // One record's names (nothing for a Null); false once neither state can hold any more.
    bool add(const std::optional<std::string_view>& current, const std::optional<std::string_view>& converted) {
        using Found = typename PresentNames<Listing>::Found;
        if (work_)
            ++work_->records;
        any_ = true;
        const bool currentUsable = usable(current), convertedUsable = usable(converted);
        const Found conv = convertedUsable ? present_.lookUp(*converted) : Found::Nothing;
        const Found cur = currentUsable && (renamed_ || made_) ? present_.lookUp(*current) : Found::Nothing;
        renamed_ = renamed_ && conv == Found::Regular;
        currentGone_ = currentGone_ || (currentUsable && cur == Found::Nothing);
        made_ = made_ && convertedUsable && currentUsable && cur == Found::Regular;
        convertedGone_ = convertedGone_ || (convertedUsable && conv == Found::Nothing);
        return renamed_ || made_;
    }
    FolderNaming result() const {
        if (any_ && renamed_ && currentGone_)
            return FolderNaming::Renamed;
        if (any_ && made_ && convertedGone_)
            return FolderNaming::NamesMade;
        return FolderNaming::None;
    }

private:
    std::size_t scratch_ = 0;
    PresentNames<Listing> present_;
    CheckWork* work_;
    bool any_ = false, renamed_ = true, made_ = true, currentGone_ = false, convertedGone_ = false;
};

std::optional<std::string_view> viewOf(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

FolderNaming decide(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                    CheckWork* work) {
    NamingCheck<std::vector<ListedName>> check(listing, work);
    for (const ConversionRecord& r : records)
        if (!check.add(viewOf(r.current), viewOf(r.converted)))
            break;
    return check.result();
}

} // namespace

bool bearConvertedNames(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                        CheckWork* work) {
    return decide(records, listing, work) == FolderNaming::Renamed;
}

bool bearCurrentNamesWithNamesMade(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                                   CheckWork* work) {
    return decide(records, listing, work) == FolderNaming::NamesMade;
}

namespace {

// The folder's database when the check may read it: the table with its fields and name index, and
// no pass cut short (the next command's to sort out; until then the folder opens as any other).
std::optional<db::Connection> openFolderDatabase(const std::string& folder) {
    const std::string path = databasePath(folder);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    db::Connection database = db::Connection::open(path);
    if (!database.hasTable(kTable) || !database.hasIndex(kTable, kNameIndex) ||
        !hasConversionFields(database.columns(kTable)) || hasJournal(database))
        return std::nullopt;
    database.orderOfIndex(kTable, kNameIndex);  // an index the passes cannot walk: as they refuse it
    database.exec("PRAGMA cache_size = -1024"); // read through once: no page is wanted twice
    return database;
}

// A field's text as the passes read it (numbers in decimal), without a copy where it is text.
std::optional<std::string_view> fieldOf(const db::Statement& st, int col, std::string& number) {
    switch (st.kind(col)) {
    case db::Statement::Kind::Null:
        return std::nullopt;
    case db::Statement::Kind::Integer:
    case db::Statement::Kind::Real:
        number = st.text(col);
        return number;
    default:
        return st.textView(col);
    }
}

} // namespace

FolderNaming folderNaming(const std::string& folder, CheckWork* work) {
    return folderNaming(folder, nullptr, work);
}

FolderNaming folderNaming(const std::string& folder, const sys::FolderListing* given, CheckWork* work) {
    try {
        std::optional<db::Connection> database = openFolderDatabase(folder);
        if (!database)
            return FolderNaming::None;
        std::optional<sys::FolderListing> own;
        if (!given) {
            own.emplace(folder);
            if (work) {
                ++work->listings;
                work->stats += own->lookups();
            }
        }
        const sys::FolderListing& listing = given ? *given : *own;
        if (listing.error() != 0)
            return FolderNaming::None;
        NamingCheck<sys::FolderListing> check(listing, work);
        // The table's own order: every record is weighed alike, so no index need be walked.
        db::Statement st(*database, "SELECT \"現在名\", \"変換名\" FROM \"変換ＴＢ\"", kTable);
        std::string current, converted;
        for (std::size_t read = 1; st.step(); ++read) {
            if (!check.add(fieldOf(st, 0, current), fieldOf(st, 1, converted)))
                break; // neither state can hold: no need to read on
            if (read % 4096 == 0)
                sys::keepAlive(); // a million records take a while
        }
        return check.result();
    } catch (const std::exception&) {
        return FolderNaming::None;
    }
}

bool folderBearsConvertedNames(const std::string& folder, CheckWork* work) {
    return folderNaming(folder, work) == FolderNaming::Renamed;
}

} // namespace tifnamer
