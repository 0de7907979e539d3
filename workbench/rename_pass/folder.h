#pragma once
// What the stages of the pass share about the folder: its descriptor, what a name in it is, and
// the message when the folder itself fails.

#include "platform/error_text.h"

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer::rename_pass {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// O_RDONLY rather than O_PATH: the descriptor also lists the folder and fsyncs it.
inline int openFolder(const std::string& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

inline std::string quoted(const std::string& name) { return "「" + name + "」"; }

[[noreturn]] inline void throwFolderError(const std::string& folder, int error, const char* what) {
    throw std::runtime_error("フォルダ" + quoted(folder) + what + "（" + sys::errnoText(error, sys::Access::Read) +
                             "）。ファイル名は変更していません。");
}

// Records between two calls of a caller's tick: about a millisecond of checking.
constexpr std::size_t kTickEvery = 2048;

enum class EntryKind { Missing, File, Folder, Other, Unknown };

inline EntryKind kindOf(int dirfd, const std::string& name, int* error = nullptr) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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

} // namespace tifnamer::rename_pass
