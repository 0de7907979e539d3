// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/real_mounts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds real SMB shares and exFAT or NTFS drives for tests by running command-line tools as root,
// and takes them down again. Each class first checks what the machine allows and leaves a reason
// in skip_ where it cannot run; otherwise it sets everything up under a temporary root_. Commands
// that must finish go through runCommand, while spawnScript leaves a background shell watching the
// owner process, to clean up if that process dies. In the normal case cleanUp does this work, both
// for the destructors and for a constructor that fails halfway.
extern char** environ;

namespace fs = std::filesystem;

namespace support {

namespace {

// The tools live in sbin, which a CI shell need not have on its PATH.
const char* const kPath = "PATH=\"$PATH:/usr/sbin:/sbin\"; export PATH; ";

// Single-quotes a string for the shell, closing and reopening the quotes around a quote inside it:
// it's becomes 'it'\''s'. Calls may nest, as for holder_, where a quoted path is quoted again with
// the whole script.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// For steps that may not fail: the exception carries what the command printed.
std::string must(const std::string& command) {
    std::string out;
    if (runCommand(command, &out) != 0)
        throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

std::string firstLine(std::string s) {
    const auto end = s.find('\n');
    return end == std::string::npos ? s : s.substr(0, end);
}

// A process of its own session, so that a test killed with its process group leaves it running
// to clean up.
pid_t spawnScript(const std::string& script) {
    // The pid returned is the shell's own, so a script that starts with exec passes the same pid
    // on to the program it becomes.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const std::string full = std::string(kPath) + script;
    const char* argv[] = {"/bin/sh", "-c", full.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    const int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error(std::string("cannot start a shell: ") + std::strerror(rc));
    return pid;
}

void stop(pid_t& pid) {
    // kill with zero or a negative pid would reach a whole process group or more, so such a pid
    // means nothing to stop. Zeroing it after the wait makes a second call harmless, even if the
    // number has been reused since.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

// Readiness is waited for by counting tries, a tenth of a second apart: a slow machine waits longer,
// a broken one says so after half a minute.
template <class Ready> bool waitFor(Ready ready) {
    // The time ready() takes comes on top of the pauses, so a slow command as the condition
    // stretches the half minute.
    for (int i = 0; i < 300; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The daemons and watchdogs started here outlive their command: they must not hold what the test
// process was given (a landing script's flock, say), or that stays held until they go.
void keepInheritedToOurselves() {
    std::error_code ec;
    // The descriptors are marked, not closed: the test process keeps using them, and they vanish
    // only in programs started from here on. Standard input, output and error stay inherited.
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(e.path().filename().c_str());
        if (fd > 2)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

// Why the real mounts cannot run here, or "".
std::string unavailable(std::initializer_list<const char*> tools) {
    keepInheritedToOurselves();
    if (::geteuid() != 0)
        return "needs root (FUSE mounts, loop devices, network namespaces)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "no /dev/fuse here";
    for (const char* tool : tools)
        if (runCommand(std::string("command -v ") + tool) != 0)
            return std::string(tool) + " is not installed (scripts/install-deps.sh test)";
    return "";
}

fs::path freshRoot(const char* prefix) {
    // mkdtemp writes the real name over the X's in place, so tmpl holds the finished path
    // afterwards.
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + tmpl + ": " + std::strerror(errno));
    return tmpl;
}

bool isDirectory(const fs::path& p) {
    // Any stat error counts as "not there yet" instead of throwing, which lets waitFor poll a
    // mount that is still coming up.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int runCommand(const std::string& command, std::string* output) {
    // The braces make 2>&1 cover the whole command, even a list joined with ; or ||. Reading goes
    // on until every holder of the pipe has closed it. The result is the exit code, or -1 if the
    // shell could not be started or was ended by a signal.
    const std::string full = std::string(kPath) + "{ " + command + "; } 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p)
        return -1;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int status = ::pclose(p);
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Samba ------------------------------------------------------------------------------------------

SambaShare::SambaShare() : owner_(::getpid()) {
    skip_ = unavailable({"smbd", "smbnetfs", "ip", "unshare", "nsenter", "fusermount"});
    if (!skip_.empty())
        return;
    std::string out;
    // Root inside a container may still be refused a new namespace, so this is tried out and leads
    // to a skip, not a failure.
    if (runCommand("unshare -n true", &out) != 0) {
        skip_ = "unshare -n is refused here: " + firstLine(out);
        return;
    }
    root_ = freshRoot("tifnamer-smb");
    try {
        shareDir_ = root_ / "share";
        const fs::path run = root_ / "run";
        for (const char* d : {"share", "run/pid", "run/lock", "run/state", "run/cache", "run/private", "run/ncalrpc"})
            fs::create_directories(root_ / d);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before smbd reads it. Unknown users become the guest, who is let in, and
        // files are handled as root, so no account or password is needed.
        std::ofstream(root_ / "smb.conf") << "[global]\n"
                                          << "interfaces = lo\nbind interfaces only = yes\n"
                                          << "disable netbios = yes\nsmb ports = 445\n"
                                          << "map to guest = Bad User\n"
                                          << "load printers = no\nprinting = bsd\nprintcap name = /dev/null\n"
                                          << "disable spoolss = yes\nlog level = 0\n"
                                          << "log file = " << (run / "smbd.log").string() << "\n"
                                          << "pid directory = " << (run / "pid").string() << "\n"
                                          << "lock directory = " << (run / "lock").string() << "\n"
                                          << "state directory = " << (run / "state").string() << "\n"
                                          << "cache directory = " << (run / "cache").string() << "\n"
                                          << "private dir = " << (run / "private").string() << "\n"
                                          << "ncalrpc dir = " << (run / "ncalrpc").string() << "\n"
                                          << "[scans]\npath = " << shareDir_.string() << "\n"
                                          << "guest ok = yes\nread only = no\nforce user = root\n";
        // The namespace lives as long as this shell; when the test process dies without its
        // destructors, the shell unmounts, stops the server and removes the folder.
        const std::string r = quote(root_.string());
        // Both exec and unshare -n keep the pid, so holder_ names the very shell that lives in the
        // new namespace, which nsenter -t needs later. The ready file appears only after the
        // loopback is up. kill -0 sends nothing; it just tests whether the owner still exists.
        holder_ = spawnScript("exec unshare -n sh -c " +
                              quote("ip link set lo up || exit 1; : > " + r + "/ready; while kill -0 " +
                                    std::to_string(owner_) + " 2>/dev/null; do sleep 1; done; for m in " + r +
                                    "/pc*/mnt; do fusermount -u -z \"$m\"; done; kill $(cat " + r +
                                    "/run/pid/smbd.pid); rm -rf " + r));
        if (!waitFor([&] { return fs::exists(root_ / "ready"); })) {
            int status = 0;
            // If the shell has already ended, this reaps it, and the zero keeps cleanUp from
            // signalling a pid that is no longer ours.
            if (::waitpid(holder_, &status, WNOHANG) == holder_)
                holder_ = 0;
            throw std::runtime_error("the network namespace did not come up");
        }
        startServer();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the half-built set-up must be
        // removed here.
        cleanUp();
        throw;
    }
}

SambaShare::~SambaShare() {
    // A forked child holds a copy of this object; only the process that built it may tear the
    // share down.
    if (::getpid() == owner_)
        cleanUp();
}

pid_t SambaShare::serverPid() const {
    std::ifstream in(root_ / "run" / "pid" / "smbd.pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0)
        return 0;
    // Gone, or a zombie nobody has reaped yet.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // The state letter follows the last parenthesis, since the process name may contain some
    // itself. In "1234 (smbd) Z" the parenthesis is at 10 and the letter at 12, so this zombie
    // gives 0.
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z' ? pid : 0;
}

void SambaShare::startServer() {
    const std::string ns = "nsenter -t " + std::to_string(holder_) + " -n ";
    must(ns + "smbd -D -s " + quote((root_ / "smb.conf").string()));
    // Listening on 445 in the namespace (0x01BD, state 0A).
    if (!waitFor([&] {
            return runCommand(ns + "sh -c \"grep -q ':01BD 00000000:0000 0A' /proc/net/tcp\"") == 0 && serverPid() != 0;
        })) {
        std::string log;
        runCommand("cat " + quote((root_ / "run" / "smbd.log").string()), &log);
        throw std::runtime_error("smbd did not start listening:\n" + log);
    }
}

void SambaShare::stopServer() {
    const pid_t pid = serverPid();
    if (pid == 0)
        return;
    ::kill(pid, SIGTERM);
    // The server gets about half a minute to end by itself before it is killed outright.
    if (!waitFor([&] { return serverPid() == 0; }))
        ::kill(pid, SIGKILL);
}

fs::path SambaShare::mount() {
    const fs::path pc = root_ / ("pc" + std::to_string(mounts_.size() + 1));
    const fs::path home = pc / "home", point = pc / "mnt";
    fs::create_directories(home / ".smb");
    fs::create_directories(point);
    const fs::path conf = home / ".smb" / "smbnetfs.conf";
    std::ofstream(conf) << "show_$_shares \"true\"\nsmb_query_browsers \"false\"\nauth \"guest\" \"\"\n";
    fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write); // smbnetfs refuses it otherwise
    std::ofstream(home / ".smb" / "smb.conf");
    must("nsenter -t " + std::to_string(holder_) + " -n env HOME=" + quote(home.string()) + " smbnetfs " +
         quote(point.string()));
    const fs::path share = point / "127.0.0.1" / "scans";
    // Recorded before the wait, so that cleanUp unmounts it even if the share never appears.
    mounts_.push_back({point, share});
    if (!waitFor([&] { return isDirectory(share); }))
        throw std::runtime_error("the share did not appear under " + share.string());
    return share;
}

void SambaShare::unmount(const fs::path& shareFolder) {
    for (auto it = mounts_.begin(); it != mounts_.end(); ++it)
        if (it->share == shareFolder) {
            std::string out;
            // A plain unmount fails while files are still open, hence the retries. A folder that
            // is not in the list is silently ignored.
            if (!waitFor([&] { return runCommand("fusermount -u " + quote(it->point.string()), &out) == 0; }))
                throw std::runtime_error("cannot unmount " + it->point.string() + ": " + out);
            mounts_.erase(it);
            return;
        }
}

void SambaShare::cleanUp() {
    // The mounts go first, while the server still answers them; the lazy -z is the fallback for a
    // busy one.
    for (const Mount& m : mounts_)
        runCommand("fusermount -u " + quote(m.point.string()) + " || fusermount -u -z " + quote(m.point.string()));
    mounts_.clear();
    // With an empty root_ the pid file's path would be relative to the current folder, so nothing
    // is looked up then.
    if (!root_.empty())
        stopServer();
    // SIGTERM ends the shell inside its waiting loop, so its own clean-up commands do not run as
    // well.
    stop(holder_);
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

// ---- Drives -----------------------------------------------------------------------------------------

DiskImage::DiskImage(Kind kind, std::size_t megabytes) : kind_(kind), owner_(::getpid()) {
    skip_ = kind == ExFat ? unavailable({"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"})
                          : unavailable({"mkntfs", "ntfs-3g", "losetup", "fusermount"});
    if (!skip_.empty())
        return;
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        skip_ = "no loop devices here (/dev/loop-control)";
        return;
    }
    root_ = freshRoot(kind == ExFat ? "tifnamer-exfat" : "tifnamer-ntfs");
    try {
        const fs::path image = root_ / "drive.img";
        point_ = root_ / "mnt";
        fs::create_directories(point_);
        std::ofstream(image).close();
        // Shifting by 20 turns megabytes into bytes: 64 becomes 67108864. resize_file needs an
        // existing file, which the line before creates.
        fs::resize_file(image, megabytes << 20);
        must(kind == ExFat ? "mkfs.exfat " + quote(image.string()) : "mkntfs -F -Q -q " + quote(image.string()));
        std::string out;
        if (runCommand("losetup -f --show " + quote(image.string()), &out) != 0) {
            skip_ = "no free loop device: " + firstLine(out);
            cleanUp();
            return;
        }
        // losetup prints the device it picked followed by a newline, which firstLine cuts off.
        device_ = firstLine(out);
        const std::string p = quote(point_.string()), d = quote(device_);
        // Started before the drive is mounted, so a test that dies during mounting is covered too.
        watchdog_ = spawnScript("while kill -0 " + std::to_string(owner_) +
                                " 2>/dev/null; do sleep 1; done; fusermount -u -z " + p + "; losetup -d " + d +
                                "; rm -rf " + quote(root_.string()));
        mountDrive();
    } catch (...) {
        cleanUp();
        throw;
    }
}

DiskImage::~DiskImage() {
    if (::getpid() == owner_)
        cleanUp();
}

void DiskImage::mountDrive() {
    must((kind_ == ExFat ? "mount.exfat-fuse " : "ntfs-3g ") + quote(device_) + " " + quote(point_.string()));
    // This folder lies on the drive itself, so it can only be made once the drive is mounted.
    // After a remount it already exists, which create_directories accepts.
    folder_ = point_ / "scans";
    fs::create_directories(folder_);
}

void DiskImage::remount() {
    // A process killed a moment ago may still have its files released by the driver.
    std::string out;
    // No lazy unmount here: it would return while the old driver might still be using the device
    // that is mounted again next.
    if (!waitFor([&] { return runCommand("fusermount -u " + quote(point_.string()), &out) == 0; }))
        throw std::runtime_error("cannot unmount " + point_.string() + ": " + out);
    mountDrive();
}

void DiskImage::cleanUp() {
    // The drive is unmounted before its loop device is detached, and the watchdog is stopped only
    // after both, so it still covers a test that dies in between.
    if (!point_.empty())
        runCommand("mountpoint -q " + quote(point_.string()) + " && { fusermount -u " + quote(point_.string()) +
                   " || fusermount -u -z " + quote(point_.string()) + "; }");
    if (!device_.empty())
        runCommand("losetup -d " + quote(device_));
    // Clearing device_ and root_ lets cleanUp run twice, as after a skip in the constructor,
    // without detaching a device that someone else has taken meanwhile.
    device_.clear();
    stop(watchdog_);
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
        root_.clear();
    }
}

} // namespace support
