// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/listing.h"

#include "platform/files.h"

#include <dirent.h>

namespace sys {

// Reads a folder in one pass, appending each name to one shared buffer, with its end offset and
// type bits in two parallel vectors.
FolderListing::FolderListing(const std::string& folder) {
    FolderReader dir(folder);
    while (const dirent* e = dir.next()) {
        std::uint8_t kind = 0;
        EntryKind own = kindOfType(e->d_type);
        // A link is never regular itself; as Other it gets the second lookup below, which may add
        // kFile or kFolder.
        if (e->d_type == DT_LNK)
            own = EntryKind::Other;
        if (own == EntryKind::Unknown) {
            ++lookups_;
            own = kindAt(dir.fd(), e->d_name);
        }
        EntryKind shown = own;
        if (own == EntryKind::Other) // a link shows as what it points at
            shown = kindAt(dir.fd(), e->d_name, nullptr, true);
        if (own == EntryKind::File)
            kind |= kRegular;
        if (shown == EntryKind::File)
            kind |= kFile;
        if (shown == EntryKind::Folder)
            kind |= kFolder;
        names_ += e->d_name;
        // Taken after the append: "ab" then "cde" store 2 and 5, so name(1) spans bytes 2 to 5.
        ends_.push_back(names_.size());
        kinds_.push_back(kind);
    }
    error_ = dir.error();
}

} // namespace sys
