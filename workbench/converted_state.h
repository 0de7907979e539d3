// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the naming buttons stand when a folder opens, read from the folder's own conversion
// database and files: a renaming done in an earlier run can be undone ("rename done"), names made
// earlier can be used ("names made"). Another folder's table never decides.

#include "platform/listing.h"
#include "workbench/conversion_db.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tifnamer {

struct ListedName {
    std::string name;
    bool regular = false; // a regular file (not a folder, link or device)
};

// What the check cost, for the tests: it must stay one listing and a few lookups a name.
struct CheckWork {
    std::size_t listings = 0;    // folder listings read
    std::size_t stats = 0;       // names looked up one by one (where the listing gives no type)
    std::size_t comparisons = 0; // name comparisons in the lookups
    std::size_t records = 0;     // records weighed (read from the table, by the folder's check)
};

// True when every record's converted name names a regular file of the listing, and at least one
// record's current name that is no record's converted name names nothing in it. Names compare
// without regard to ASCII letter case, as in the passes; a chain (AA_00001 -> AA_00000,
// AA_00002 -> AA_00001) is done when the name at its end is gone. No records: false.
bool bearConvertedNames(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                        CheckWork* work = nullptr);

// The same the other way round: every record has a converted name, every current name names a
// regular file of the listing, and at least one converted name that is no record's current name
// names nothing in it. The names are made and nothing is renamed yet. No records: false.
bool bearCurrentNamesWithNamesMade(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                                   CheckWork* work = nullptr);

// The state of the naming buttons a folder opens in, from its own database and files.
enum class FolderNaming {
    None,      // no names to rename with (or nothing could be read): 変換名 作成 only
    NamesMade, // converted names made, the files under their current names: 書き換え too
    Renamed,   // the files under their converted names: 元に戻す
};

// The folder's ＠ＦＤＢ.MDB with the name index and no interrupted pass, read without a message,
// and its listing read once; the records are weighed as they are read, none kept, and the reading
// stops once neither state can hold. None whenever anything cannot be read: the folder then opens
// as any other.
FolderNaming folderNaming(const std::string& folder, CheckWork* work = nullptr);
// The same from a listing of the folder already read (the window's), when one is given.
FolderNaming folderNaming(const std::string& folder, const sys::FolderListing* listing, CheckWork* work = nullptr);

// folderNaming(folder) == Renamed.
bool folderBearsConvertedNames(const std::string& folder, CheckWork* work = nullptr);

} // namespace tifnamer
