// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A second file system for a test: a small tmpfs mounted on a folder of the test's own, in a mount
// namespace of the test's own thread, so that nothing is left mounted on the machine whatever
// happens. Needs root (CI runs as root); elsewhere why() says why not, for the skip.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace support {

class SecondFileSystem {
public:
    explicit SecondFileSystem(const std::filesystem::path& at) : at_(at) {
        std::filesystem::create_directories(at_);
        if (::unshare(CLONE_NEWNS) != 0) {
            why_ = std::string("no mount namespace of our own (") + std::strerror(errno) + "; needs root)";
            return;
        }
        // Our mounts must not travel back into the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tifnamer-test", at_.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) {
            why_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + ")";
            return;
        }
        mounted_ = true;
    }
    ~SecondFileSystem() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    SecondFileSystem(const SecondFileSystem&) = delete;
    SecondFileSystem& operator=(const SecondFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return at_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace support
