// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real file systems for the tests, started and stopped by the tests themselves: a Samba server on
// 127.0.0.1 in a network namespace of its own, opened with smbnetfs (one mount a PC, as many as a
// test wants), and exFAT and NTFS images on loop devices with their FUSE drivers.
//
//     support::SambaShare share;
//     if (!share.skipReason().empty())
//         GTEST_SKIP() << share.skipReason();
//     const fs::path pc1 = share.mount(), pc2 = share.mount(); // two PCs on one share
//     share.stopServer(); ... share.startServer();              // the share goes away and comes back
//
//     support::DiskImage drive(support::DiskImage::ExFat);
//     if (!drive.skipReason().empty())
//         GTEST_SKIP() << drive.skipReason();
//     drive.folder(); // an empty folder on the drive
//
// skipReason() says why the thing cannot run here (not root; no /dev/fuse, loop device, unshare or
// tool); a step that fails where it should work throws std::runtime_error with the command's
// output. Everything goes away at the end (mounts, loop devices, servers, folders), even when the
// test fails; a watchdog process does it when the test process dies without its destructors.
// Names are the test's own (mkdtemp) and each server has its own network namespace, so tests run
// side by side under ctest -j.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

// Runs a shell command; its exit code, with stdout and stderr together in *output.
int runCommand(const std::string& command, std::string* output = nullptr);

class SambaShare {
public:
    // smbd with a private configuration and an empty share "scans", in a network namespace of its own.
    SambaShare();
    ~SambaShare();
    SambaShare(const SambaShare&) = delete;
    SambaShare& operator=(const SambaShare&) = delete;

    const std::string& skipReason() const { return skip_; }
    // The share's folder on the server's own disk: what the server holds, seen without the client.
    const std::filesystem::path& serverFolder() const { return shareDir_; }

    // A new smbnetfs mount of the share, as another PC would have it: its folder of the share.
    std::filesystem::path mount();
    // Unmounts one mount given by mount() (its share folder).
    void unmount(const std::filesystem::path& shareFolder);
    // The server stops (calls on the mounts fail) and starts again; the mounts stay.
    void stopServer();
    void startServer();
    // The pid of smbd while it runs, else 0.
    pid_t serverPid() const;

private:
    void cleanUp();
    std::string skip_;
    std::filesystem::path root_, shareDir_;
    pid_t holder_ = 0; // holds the network namespace; cleans up when the test process dies
    pid_t owner_ = 0;
    struct Mount {
        std::filesystem::path point, share;
    };
    std::vector<Mount> mounts_;
};

class DiskImage {
public:
    enum Kind { ExFat, Ntfs };
    explicit DiskImage(Kind kind, std::size_t megabytes = 32);
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    const std::string& skipReason() const { return skip_; }
    // An empty folder on the mounted drive.
    const std::filesystem::path& folder() const { return folder_; }
    // Unmounted and mounted again, as a drive carried to another PC.
    void remount();

private:
    void mountDrive();
    void cleanUp();
    Kind kind_;
    std::string skip_, device_;
    std::filesystem::path root_, point_, folder_;
    pid_t watchdog_ = 0;
    pid_t owner_ = 0;
};

} // namespace support
