#pragma once
// Whether a folder's files bear the converted names its conversion database records, so that a
// renaming done in an earlier run can be undone: the window then opens the folder in the state
// "rename done".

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
};

// True when every record's converted name names a regular file of the listing, and at least one
// record's current name that is no record's converted name names nothing in it. Names compare
// without regard to ASCII letter case, as in the passes; a chain (AA_00001 -> AA_00000,
// AA_00002 -> AA_00001) is done when the name at its end is gone. No records: false.
bool bearConvertedNames(const std::vector<ConversionRecord>& records, const std::vector<ListedName>& listing,
                        CheckWork* work = nullptr);

// The same for a folder: its ＠ＦＤＢ.MDB with the name index and no interrupted pass, read without
// a message, and its listing read once. False whenever anything cannot be read: the folder then
// opens as any other.
bool folderBearsConvertedNames(const std::string& folder, CheckWork* work = nullptr);

} // namespace tifnamer
