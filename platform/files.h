#pragma once
// The file system as both programs use it, without Qt: a descriptor that closes itself, one reader
// of a folder's names, renames that never replace, what a name in a folder is, and the ASCII letter
// case names compare without.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <dirent.h>

namespace sys {

// One open descriptor, closed when dropped; -1 when there is none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// The folder for reading its names and for fsync ("" is the current folder); invalid with errno set
// when it cannot be opened.
UniqueFd openFolder(const std::string& folder);

// The names of one folder in the order the file system gives them, "." and ".." left out:
//     FolderReader dir(folder);
//     while (const dirent* e = dir.next()) ...
//     if (dir.error()) ...
class FolderReader {
public:
    explicit FolderReader(const std::string& folder); // "" is the current folder
    explicit FolderReader(int dirfd);                 // reads through its own copy; dirfd stays open
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;
    ~FolderReader();

    // The next entry (valid until the next call), or nullptr at the end or on a failure.
    const dirent* next();
    // 0, or the errno of opening or of a read that failed.
    int error() const { return error_; }
    // The folder's descriptor, for fstatat on a name read; -1 when it could not be opened.
    int fd() const;

private:
    DIR* dir_ = nullptr;
    int error_ = 0;
};

// Renames within one folder that can never replace `to`: 0 or an errno value.
// renameat2(RENAME_NOREPLACE); EINVAL or ENOSYS where the file system or the kernel lacks the flag.
int renameat2NoReplace(int dirfd, const char* from, const char* to);
// link() cannot replace a name either; the old name is removed only once the new one exists.
// ENOTSUP where the file system has no hard links.
int linkThenUnlink(int dirfd, const char* from, const char* to);

enum class EntryKind { Missing, File, Folder, Other, Unknown };

// What `name` in the folder is (a link itself, unless followLinks); Unknown, with *error, when the
// file system cannot say.
EntryKind kindAt(int dirfd, const char* name, int* error = nullptr, bool followLinks = false);
// What the listing's d_type says; Unknown for DT_UNKNOWN, where only kindAt can tell.
EntryKind kindOfType(unsigned char type);

// ASCII letters only, as SQLite's NOCASE folds them: the name index, the batch check and the title
// lookup all compare names through these, so they agree on which names are the same.
constexpr char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string foldAscii(std::string_view s);
inline bool sameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}
// NOCASE's order: folded bytes, then the shorter first; <0, 0 or >0.
int compareFolded(std::string_view a, std::string_view b);

} // namespace sys
