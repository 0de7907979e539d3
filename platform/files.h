// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file system as both programs use it, without Qt: a descriptor that closes itself, one reader
// of a folder's names, renames that never replace (and the probe that finds a folder's way), what a
// name in a folder is, and the ASCII letter case names compare without.

#include <cerrno>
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

// Listings begun (FolderReaders made) in this process since it started, on any thread: tests
// count a command's passes over a folder with it.
std::uint64_t folderListings();

// Waits `micros`; only for whileBusy.
void pauseFor(long micros);

// Makes `attempt` (0, or what failed) again while `busy` says the file was held: on an SMB share
// through smbnetfs a handle closed on this or another PC is let go only a moment later, and until
// then the server refuses to delete or replace the file. Twenty tries, each pause `stepMicros`
// longer than the one before (about two seconds at most for 10 ms). The last attempt's answer.
template <class Attempt, class Busy = bool (*)(int)>
int whileBusy(
    Attempt attempt, long stepMicros, Busy busy = [](int e) { return e == EBUSY; }) {
    for (int k = 1;; ++k) {
        const int r = attempt();
        if (r == 0 || !busy(r) || k == 20)
            return r;
        pauseFor(stepMicros * k);
    }
}

// unlink() that tries again while the file is busy (EBUSY), through whileBusy. 0 or an errno value.
int unlinkWhenFree(int dirfd, const char* name);

// Renames within one folder that can never replace `to`: 0 or an errno value.
// renameat2(RENAME_NOREPLACE); EINVAL or ENOSYS where the file system or the kernel lacks the flag.
int renameat2NoReplace(int dirfd, const char* from, const char* to);
// link() cannot replace a name either; the old name is removed only once the new one exists.
// ENOTSUP where the file system has no hard links.
int linkThenUnlink(int dirfd, const char* from, const char* to);
// Reserves `to` with O_CREAT | O_EXCL (EEXIST when it is taken, atomic on an SMB server and on
// exFAT), then renames `from` over that empty file of our own: plain rename() replaces on every
// file system we met, so it is safe only onto a name we hold. When the rename fails, the
// placeholder goes only while it is empty and `from` still holds the file.
int reserveThenRename(int dirfd, const char* from, const char* to);

// How a folder renames without replacing, fastest first.
enum class RenameRoute {
    Unknown,        // not probed: the flag, then a hard link, nothing else
    NoReplaceFlag,  // renameat2(RENAME_NOREPLACE): local disks
    LinkThenUnlink, // ntfs-3g
    Placeholder,    // reserveThenRename: exfat-fuse, smbnetfs
    None,           // no file can be made here: ENOTSUP, or FolderWays::error
};

// What a probe in the folder itself found (not its file system's name: a FUSE mount says little).
struct FolderWays {
    RenameRoute route = RenameRoute::Unknown;
    bool ignoresCase = false; // a name looked up in another case finds the file
    int error = 0;            // why the probe could not make its file
};

// Makes a hidden probe file (".tifnamer-probe-<pid>-<n>"), tries the routes on it fastest first,
// looks it up in capitals, and removes it again: about ten calls.
FolderWays probeFolder(int dirfd);

// Renames that never replace, the folder's way. The primitives are virtual so that tests can make
// one fail; the probe itself goes straight to the file system.
class NoReplaceRenamer {
public:
    virtual ~NoReplaceRenamer() = default;

    // Probes the folder unless it is the one probed last (same device and inode: once per folder)
    // and a way was found there.
    const FolderWays& useFolder(int dirfd);
    const FolderWays& ways() const { return ways_; }

    // 0 or an errno value; never replaces `to`, not even in a race with another program. The
    // route found starts the cascade; a primitive that lacks support hands on to the next one.
    // ENOTSUP when no way is left; without a probe the placeholder is never tried.
    virtual int renameNoReplace(int dirfd, const char* from, const char* to);

protected:
    virtual FolderWays probe(int dirfd) { return probeFolder(dirfd); }
    virtual int renameat2NoReplace(int dirfd, const char* from, const char* to) {
        return sys::renameat2NoReplace(dirfd, from, to);
    }
    virtual int linkThenUnlink(int dirfd, const char* from, const char* to) {
        return sys::linkThenUnlink(dirfd, from, to);
    }
    virtual int reserveThenRename(int dirfd, const char* from, const char* to) {
        return sys::reserveThenRename(dirfd, from, to);
    }

private:
    FolderWays ways_;
    std::uint64_t device_ = 0, inode_ = 0;
    bool probed_ = false;
};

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

// A folder that itself ignores letter case (exFAT, an SMB share: FolderWays::ignoresCase) folds more
// than ASCII: full-width Latin ("ＡＢＣ.tif" is "ａｂｃ.TIF" there), accented, Greek and Cyrillic
// letters, as measured on those folders (scripts/measure-letter-case.py, platform/letter_case.inc).
// The character of `s` at `i` folded that way, and `i` moved past it. A byte that starts no valid
// UTF-8 character stands for itself, above every code point, so that it meets only itself.
char32_t nextFoldedLetter(std::string_view s, std::size_t& i);
bool sameFoldedLetters(std::string_view a, std::string_view b);

} // namespace sys
