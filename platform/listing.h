// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder's entries read once, their names in one buffer: the window's folder and file lists and
// the converted-names check share one listing of a folder of a million scans.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

class FolderListing {
public:
    FolderListing() = default;
    // Reads the whole folder ("" is the current one), "." and ".." left out; error() says whether
    // it could be read.
    explicit FolderListing(const std::string& folder);

    std::size_t size() const { return ends_.size(); }
    std::string_view name(std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : ends_[i - 1];
        return {names_.data() + from, ends_[i] - from};
    }
    // A regular file itself, not a link to one.
    bool regular(std::size_t i) const { return (kinds_[i] & kRegular) != 0; }
    // A regular file or a folder, or a link to one: what the lists show.
    bool file(std::size_t i) const { return (kinds_[i] & kFile) != 0; }
    bool folder(std::size_t i) const { return (kinds_[i] & kFolder) != 0; }
    // 0, or the errno of opening the folder or of a read that failed.
    int error() const { return error_; }
    // Names looked up one by one, where the listing gave no type.
    std::size_t lookups() const { return lookups_; }

private:
    static constexpr std::uint8_t kRegular = 1, kFile = 2, kFolder = 4;
    std::string names_;
    std::vector<std::size_t> ends_;
    std::vector<std::uint8_t> kinds_;
    int error_ = 0;
    std::size_t lookups_ = 0;
};

} // namespace sys
