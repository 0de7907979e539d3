// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/converted_state.h"

#include "platform/files.h"
#include "workbench/journal.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FoldedNames presentNames(const std::vector<ListedName>& listing, std::size_t* count) {
    FoldedNames present = folded(listing.size(), count);
    for (const ListedName& e : listing) {
        bool& regular = present.try_emplace(sys::foldAscii(e.name), false).first->second;
        regular = regular || e.regular;
    }
    return present;
}

} // namespace

bool bearConvertedNames(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                        CheckWork* work) {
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

bool bearCurrentNamesWithNamesMade(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                                   CheckWork* work) {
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

namespace {

// The folder's records and listing; nothing when either cannot be read.
bool readFolder(const std::string& folder, std::vector<ConversionRecord>& records, std::vector<ListedName>& listing,
                CheckWork* work) {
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

    sys::FolderReader dir(folder);
    if (dir.error() != 0)
        return false;
    if (work)
        ++work->listings;
    while (const dirent* e = dir.next()) {
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN) {
            if (work)
                ++work->stats;
            regular = sys::kindAt(dir.fd(), e->d_name) == sys::EntryKind::File;
        }
        listing.emplace_back(ListedName{e->d_name, regular});
    }
    return dir.error() == 0;
}

} // namespace

FolderNaming folderNaming(const std::string& folder, CheckWork* work) {
    std::vector<ConversionRecord> records;
    std::vector<ListedName> listing;
    if (!readFolder(folder, records, listing, work))
        return FolderNaming::None;
    if (bearConvertedNames(records, listing, work))
        return FolderNaming::Renamed;
    if (bearCurrentNamesWithNamesMade(records, listing, work))
        return FolderNaming::NamesMade;
    return FolderNaming::None;
}

bool folderBearsConvertedNames(const std::string& folder, CheckWork* work) {
    return folderNaming(folder, work) == FolderNaming::Renamed;
}

} // namespace tifnamer
