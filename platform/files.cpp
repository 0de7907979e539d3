#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

FolderReader::FolderReader(const std::string& folder) {
    dir_ = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir_)
        error_ = errno;
}

FolderReader::FolderReader(int dirfd) {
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

} // namespace sys
