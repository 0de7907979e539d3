// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/converted_state.h"

#include "platform/files.h"
#include "workbench/journal.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <unordered_map>

namespace tifnamer {

namespace {

struct CountingEqual {
    std::size_t* count;
    bool operator()(const std::string& a, const std::string& b) const {
        if (count)
            ++*count;
        return a == b;
    }
};

// A name of the record that is blank or Null names no file.
bool usable(const std::optional<std::string>& name) {
    return name && name->find_first_not_of(' ') != std::string::npos;
}

// Folded name -> whether one of the names folding so is a regular file; the lookups counted.
using FoldedNames = std::unordered_map<std::string, bool, std::hash<std::string>, CountingEqual>;

FoldedNames folded(std::size_t size, std::size_t* count) {
    return FoldedNames(size * 2 + 1, std::hash<std::string>(), CountingEqual{count});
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

template <class Listing> FoldedNames presentNames(const Listing& listing, std::size_t* count) {
    FoldedNames present = folded(sizeOf(listing), count);
    for (std::size_t i = 0; i < sizeOf(listing); ++i) {
        const auto [name, isRegular] = entryOf(listing, i);
        bool& regular = present.try_emplace(sys::foldAscii(name), false).first->second;
        regular = regular || isRegular;
    }
    return present;
}

template <class Listing>
bool bearConverted(const std::vector<ConversionRecord>& records, const Listing& listing, CheckWork* work) {
    if (records.empty())
        return false;
    std::size_t scratch = 0;
    std::size_t* count = work ? &work->comparisons : &scratch;
    const FoldedNames present = presentNames(listing, count);
    FoldedNames converted = folded(records.size(), count);
    for (const ConversionRecord& r : records) {
        if (!usable(r.converted))
            return false;
        std::string key = sys::foldAscii(*r.converted);
        const auto it = present.find(key);
        if (it == present.end() || !it->second)
            return false;
        converted.emplace(std::move(key), true);
    }
    for (const ConversionRecord& r : records) {
        if (!usable(r.current))
            continue;
        const std::string key = sys::foldAscii(*r.current);
        if (converted.find(key) == converted.end() && present.find(key) == present.end())
            return true;
    }
    return false;
}

template <class Listing>
bool bearCurrentWithNamesMade(const std::vector<ConversionRecord>& records, const Listing& listing, CheckWork* work) {
    if (records.empty())
        return false;
    std::size_t scratch = 0;
    std::size_t* count = work ? &work->comparisons : &scratch;
    const FoldedNames present = presentNames(listing, count);
    FoldedNames current = folded(records.size(), count);
    for (const ConversionRecord& r : records) {
        if (!usable(r.converted) || !usable(r.current))
            return false;
        std::string key = sys::foldAscii(*r.current);
        const auto it = present.find(key);
        if (it == present.end() || !it->second)
            return false;
        current.emplace(std::move(key), true);
    }
    // As for the renamed state, the other way round: a swap looks the same before and after.
    for (const ConversionRecord& r : records) {
        const std::string key = sys::foldAscii(*r.converted);
        if (current.find(key) == current.end() && present.find(key) == present.end())
            return true;
    }
    return false;
}

} // namespace

bool bearConvertedNames(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                        CheckWork* work) {
    return bearConverted(records, listing, work);
}

bool bearCurrentNamesWithNamesMade(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                                   CheckWork* work) {
    return bearCurrentWithNamesMade(records, listing, work);
}

namespace {

// The folder's records; false when they cannot be read.
bool readFolderRecords(const std::string& folder, std::vector<ConversionRecord>& records) {
    try {
        const std::string path = databasePath(folder);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        db::Connection database = db::Connection::open(path);
        if (!database.hasTable(kTable) || !database.hasIndex(kTable, kNameIndex))
            return false;
        if (!hasConversionFields(database.columns(kTable)))
            return false;
        // A pass cut short is the next command's to sort out; until then the folder opens as any other.
        if (hasJournal(database))
            return false;
        records = readRecords(database);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

FolderNaming folderNaming(const std::string& folder, CheckWork* work) {
    return folderNaming(folder, nullptr, work);
}

FolderNaming folderNaming(const std::string& folder, const sys::FolderListing* given, CheckWork* work) {
    std::vector<ConversionRecord> records;
    if (!readFolderRecords(folder, records))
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
    if (bearConverted(records, listing, work))
        return FolderNaming::Renamed;
    if (bearCurrentWithNamesMade(records, listing, work))
        return FolderNaming::NamesMade;
    return FolderNaming::None;
}

bool folderBearsConvertedNames(const std::string& folder, CheckWork* work) {
    return folderNaming(folder, work) == FolderNaming::Renamed;
}

} // namespace tifnamer
