// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include "platform/progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace sys {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

// O_RDONLY rather than O_PATH: the descriptor also lists the folder and fsyncs it.
UniqueFd openFolder(const std::string& folder) {
    return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {
// Of the whole process: a command may list a folder on a thread beside its own.
std::atomic<std::uint64_t> listings{0};
} // namespace

std::uint64_t folderListings() {
    return listings;
}

FolderReader::FolderReader(const std::string& folder) {
    ++listings;
    dir_ = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir_)
        error_ = errno;
}

FolderReader::FolderReader(int dirfd) {
    ++listings;
    // fdopendir takes the descriptor over and reads from its offset: a copy leaves the caller's alone.
    const int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error_ = errno;
        return;
    }
    dir_ = ::fdopendir(copy);
    if (!dir_) {
        error_ = errno;
        ::close(copy);
        return;
    }
    ::rewinddir(dir_);
}

FolderReader::~FolderReader() {
    if (dir_)
        ::closedir(dir_);
}

const dirent* FolderReader::next() {
    if (!dir_ || error_ != 0)
        return nullptr;
    // A listing of a large folder on a share takes seconds: the window keeps painting meanwhile.
    thread_local std::size_t read = 0;
    if (++read % 4096 == 0)
        sys::keepAlive();
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir_);
        if (!e) {
            error_ = errno;
            return nullptr;
        }
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        return e;
    }
}

int FolderReader::fd() const {
    return dir_ ? ::dirfd(dir_) : -1;
}

int renameat2NoReplace(int dirfd, const char* from, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    const int rc = ::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE);
#else
    // glibc before 2.28 has no wrapper.
    const int rc = static_cast<int>(::syscall(SYS_renameat2, dirfd, from, dirfd, to, RENAME_NOREPLACE));
#endif
    return rc == 0 ? 0 : errno;
}

void pauseFor(long micros) {
    const timespec pause{micros / 1'000'000, (micros % 1'000'000) * 1000};
    ::nanosleep(&pause, nullptr);
}

int unlinkWhenFree(int dirfd, const char* name) {
    return whileBusy([&] { return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno; }, 10'000);
}

int linkThenUnlink(int dirfd, const char* from, const char* to) {
    if (::linkat(dirfd, from, dirfd, to, 0) != 0) {
        const int e = errno;
        // No hard links here (FAT, some network shares): no way is left that cannot replace.
        return (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) ? ENOTSUP : e;
    }
    if (::unlinkat(dirfd, from, 0) != 0) {
        const int e = errno;
        // Both names lead to the same file; dropping the new one leaves it as it was.
        ::unlinkat(dirfd, to, 0);
        return e;
    }
    return 0;
}

int reserveThenRename(int dirfd, const char* from, const char* to) {
    const int fd = ::openat(dirfd, to, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    // Nothing was written: a failed close loses nothing, and the rename says whether the share is there.
    ::close(fd);
    // smbnetfs closes the placeholder on the server only after close() returns (FUSE releases it
    // later), and until then the server refuses the rename over it (EBUSY): a moment decides it.
    // On a loaded machine that moment passed half a second (a 10,000-file pass on a share stopped
    // there), so the rename waits as long as a delete does.
    const int e = whileBusy([&] { return ::renameat(dirfd, from, dirfd, to) == 0 ? 0 : errno; }, 10'000);
    if (e == 0)
        return 0;
    // On a share the rename may have been made and only its answer lost: the name goes only while
    // it is still our empty placeholder and the source still holds the file.
    // A source that was never there (ENOENT) leaves nothing to lose either.
    struct stat placeholder {
    }, source{};
    if (::fstatat(dirfd, to, &placeholder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(placeholder.st_mode) ||
        placeholder.st_size != 0)
        return e;
    const bool sourceThere = ::fstatat(dirfd, from, &source, AT_SYMLINK_NOFOLLOW) == 0;
    if (sourceThere ? (placeholder.st_dev != source.st_dev || placeholder.st_ino != source.st_ino)
                    : (e == ENOENT && errno == ENOENT))
        ::unlinkat(dirfd, to, 0);
    return e;
}

FolderWays probeFolder(int dirfd) {
    FolderWays ways;
    std::string a;
    for (int n = 0;; ++n) {
        a = ".tifnamer-probe-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        const int fd = ::openat(dirfd, a.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST || n == 99) {
            ways.route = RenameRoute::None;
            ways.error = errno;
            return ways;
        }
    }
    std::string upper = a;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    struct stat st {};
    ways.ignoresCase = ::fstatat(dirfd, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;

    const std::string b = a + "-b";
    std::string left = a; // the probe's name now
    int e = renameat2NoReplace(dirfd, a.c_str(), b.c_str());
    if (e == 0) {
        ways.route = RenameRoute::NoReplaceFlag;
        left = b;
    } else if (e == EINVAL || e == ENOSYS) {
        e = linkThenUnlink(dirfd, a.c_str(), b.c_str());
        if (e == 0) {
            ways.route = RenameRoute::LinkThenUnlink;
            left = b;
        } else if (e == ENOTSUP) {
            e = reserveThenRename(dirfd, a.c_str(), b.c_str());
            if (e == 0) {
                ways.route = RenameRoute::Placeholder;
                left = b;
            }
        }
    }
    if (ways.route == RenameRoute::Unknown) {
        ways.route = RenameRoute::None;
        ways.error = e;
    }
    unlinkWhenFree(dirfd, left.c_str());
    return ways;
}

const FolderWays& NoReplaceRenamer::useFolder(int dirfd) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) {
        probed_ = false;
        ways_ = {RenameRoute::None, false, errno};
        return ways_;
    }
    if (!probed_ || device_ != static_cast<std::uint64_t>(st.st_dev) ||
        inode_ != static_cast<std::uint64_t>(st.st_ino)) {
        ways_ = probe(dirfd);
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
        // A folder found unwritable (its mode, a full disk, a drive mounted read-only) is probed
        // again next time: it may have been put right meanwhile.
        probed_ = ways_.route != RenameRoute::None;
    }
    return ways_;
}

int NoReplaceRenamer::renameNoReplace(int dirfd, const char* from, const char* to) {
    const RenameRoute route = ways_.route;
    if (route == RenameRoute::None)
        return ways_.error != 0 ? ways_.error : ENOTSUP;
    if (route == RenameRoute::Unknown || route == RenameRoute::NoReplaceFlag) {
        const int e = renameat2NoReplace(dirfd, from, to);
        if (e != EINVAL && e != ENOSYS)
            return e;
    }
    if (route != RenameRoute::Placeholder) {
        const int e = linkThenUnlink(dirfd, from, to);
        if (e != ENOTSUP || route == RenameRoute::Unknown)
            return e;
    }
    return reserveThenRename(dirfd, from, to);
}

EntryKind kindAt(int dirfd, const char* name, int* error, bool followLinks) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (error)
            *error = errno;
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Unknown;
    }
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return EntryKind::Other;
}

EntryKind kindOfType(unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

std::string foldAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = foldAscii(c);
    return out;
}

int compareFolded(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(foldAscii(a[i]));
        const auto y = static_cast<unsigned char>(foldAscii(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

struct LetterCase {
    char16_t letter, as;
};
constexpr LetterCase kLetterCase[] = {
#include "platform/letter_case.inc"
};

char32_t foldLetter(char32_t c) {
    if (c < kLetterCase[0].letter || c > std::prev(std::end(kLetterCase))->letter)
        return c;
    const auto* at = std::lower_bound(std::begin(kLetterCase), std::end(kLetterCase), c,
                                      [](const LetterCase& e, char32_t x) { return e.letter < x; });
    return at != std::end(kLetterCase) && at->letter == c ? at->as : c;
}

bool continuation(std::string_view s, std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

} // namespace

char32_t nextFoldedLetter(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return static_cast<unsigned char>(foldAscii(static_cast<char>(b)));
    }
    auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b >= 0xC2 && b <= 0xDF && continuation(s, i + 1)) {
        const char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) | at(1);
        i += 2;
        return foldLetter(c);
    }
    if (b >= 0xE0 && b <= 0xEF && continuation(s, i + 1) && continuation(s, i + 2)) {
        const char32_t c = (static_cast<char32_t>(b & 0x0F) << 12) | (at(1) << 6) | at(2);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            i += 3;
            return foldLetter(c);
        }
    }
    if (b >= 0xF0 && b <= 0xF4 && continuation(s, i + 1) && continuation(s, i + 2) && continuation(s, i + 3)) {
        const char32_t c = (static_cast<char32_t>(b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c; // no letter of these planes is folded by the folders measured
        }
    }
    ++i;
    return 0x110000 + b;
}

bool sameFoldedLetters(std::string_view a, std::string_view b) {
    std::size_t i = 0, k = 0;
    while (i < a.size() && k < b.size())
        if (nextFoldedLetter(a, i) != nextFoldedLetter(b, k))
            return false;
    return i == a.size() && k == b.size();
}

} // namespace sys
