// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/folder_lock.h"

#include "platform/ask.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "workbench/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lock {

namespace {

// The whole of a small file; nothing when it cannot be read (errno set).
std::optional<std::string> readSmallFile(const std::string& path, int flags = 0) {
    // Reads of the lock file pass O_NOFOLLOW in flags, so that a link in its place fails to open;
    // the /proc reads pass nothing.
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd.valid())
        return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
        // Checked after the append, so a longer file comes back cut, at most 64 KiB plus one
        // buffer, and not as an error.
        if (text.size() > 64 * 1024) // no lock file of ours is that long
            return text;
    }
}

// Drops the line break that ends boot_id: it would otherwise split the "boot=" line of the lock
// text, and the value read back would differ from this one.
std::string firstLine(std::string s) {
    const auto end = s.find('\n');
    if (end != std::string::npos)
        s.resize(end);
    return s;
}

// The account of the effective uid; $USER and then the bare number stand in where the account has
// no entry. The name points into buf, so it is copied out by the return.
std::string userName() {
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    if (const char* u = std::getenv("USER"); u && *u)
        return u;
    return "uid " + std::to_string(::geteuid());
}

std::string hostName() {
    // Zeroed and one byte larger than the size given, so the name ends in a zero byte even when it
    // was cut.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return "?";
    return buf;
}

// Empty when it cannot be read; ended() then leaves the boot out and goes by pid and start time.
std::string bootId() {
    return firstLine(readSmallFile("/proc/sys/kernel/random/boot_id").value_or(""));
}

std::string localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[64];
    // strftime gives 0 when the text does not fit, and the buffer's content is then undefined.
    return std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm) ? buf : "";
}

// "2026-12-20 16:48:33 +0900" -> "2026/12/20 16:48"; another text as it stands.
std::string shownTime(const std::string& since) {
    if (since.size() < 16 || since[4] != '-' || since[7] != '-' || since[10] != ' ')
        return since.empty() ? "?" : since;
    std::string s = since.substr(0, 16);
    s[4] = s[7] = '/';
    return s;
}

std::string who(const Owner& o) {
    return tifnamer::lockHolder(o.user, o.host, o.program, shownTime(o.since));
}

// The since time is left out on purpose: thisProcess() takes a new one at every call, so two
// owners made by one process differ in it.
bool sameProcess(const Owner& a, const Owner& b) {
    return a.host == b.host && a.boot == b.boot && a.pid == b.pid && a.start == b.start;
}

// On this PC, whether the owner's process still runs: the same boot, and its pid started at the
// time the file says, so that a pid given to another process since is not taken for the owner.
bool ended(const Owner& o, const Owner& self) {
    // Another boot id means this PC was restarted after the file was written, so its process is
    // gone whatever runs under that pid now.
    if (!o.boot.empty() && !self.boot.empty() && o.boot != self.boot)
        return true;
    // processStart() gives "" for a pid that no longer runs, which differs from the non-empty
    // start checked just before. The caller must have compared the hosts: a pid of another PC
    // means nothing here.
    return o.pid <= 0 || o.start.empty() || processStart(o.pid) != o.start;
}

int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write() may take fewer bytes than asked for; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

// The start time of a process, as text, or "" when it is gone or the line is too short. It counts
// from the boot, so the same number can return after a restart; that is why the boot id is kept
// beside it.
std::string processStart(long pid) {
    const auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return {};
    // The name in brackets may hold spaces and brackets: the fields count from the last ")".
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return {};
    std::size_t pos = close + 1;
    // The first word after the bracket is field 3. For "12 (a) b) S 1 ..." that is "S", and field
    // 22, the start time, is the twentieth word from there.
    for (int field = 3; field <= 22; ++field) {
        while (pos < stat->size() && (*stat)[pos] == ' ')
            ++pos;
        const std::size_t end = stat->find(' ', pos);
        if (field == 22)
            return stat->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos)
            return {};
        pos = end;
    }
    return {};
}

Owner thisProcess(const std::string& program) {
    const long pid = ::getpid();
    return Owner{program, userName(), hostName(), pid, processStart(pid), bootId(), localTimeNow()};
}

// The first line is for a person who opens the file; parseLock() skips it as it has no "=". The
// whole text, since time included, is what stillOurs() later compares byte for byte.
std::string lockText(const Owner& o) {
    return o.program + " の使用中の印（使っている人、パソコン、いつから）\n" + "program=" + o.program +
           "\nuser=" + o.user + "\nhost=" + o.host + "\npid=" + std::to_string(o.pid) + "\nstart=" + o.start +
           "\nboot=" + o.boot + "\nsince=" + o.since + "\n";
}

// Reads what lockText() wrote. A line is split at its first "=", so a value may hold more of them;
// unknown keys are passed over, and of a repeated key the last one counts.
std::optional<Owner> parseLock(std::string_view text) {
    Owner o;
    bool pid = false, host = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        const std::string value(line.substr(eq + 1));
        if (key == "program")
            o.program = value;
        else if (key == "user")
            o.user = value;
        else if (key == "host") {
            o.host = value;
            host = !value.empty();
        } else if (key == "pid") {
            char* stop = nullptr;
            o.pid = std::strtol(value.c_str(), &stop, 10);
            // The whole value must be a number above 0: "12x" stops at the x and is refused. An
            // empty value also stops at a zero byte, hence its own test.
            pid = !value.empty() && *stop == '\0' && o.pid > 0;
        } else if (key == "start")
            o.start = value;
        else if (key == "boot")
            o.boot = value;
        else if (key == "since")
            o.since = value;
    }
    // A file cut short by a crash while it was written says nothing certain.
    if (!pid || !host || o.since.empty())
        return std::nullopt;
    if (o.program.empty())
        o.program = "?";
    return o;
}

// Errors that say the file system cannot open an existing file for reading and writing, as opposed
// to a missing permission; create() turns them into CannotKeep instead of NotWritable.
bool cannotReopen(int err) {
    return err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; // ENOTSUP is EOPNOTSUPP here
}

// Tries with a throwaway file what create() does with the lock file: make, close, open again for
// writing. Returns 0 or the errno; *reopening is true when the file could be made but not opened
// again.
int probeKeepsDatabase(const std::string& folder, bool* reopening) {
    if (reopening)
        *reopening = false;
    const std::string probe = sys::joinPath(folder, ".tifnamer-probe-" + std::to_string(::getpid()));
    sys::UniqueFd made(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!made.valid())
        return errno;
    made.reset();
    sys::UniqueFd again(::open(probe.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    // The errno is taken before the closing and unlinking below can change it.
    const int err = again.valid() ? 0 : errno;
    again.reset();
    sys::unlinkWhenFree(AT_FDCWD, probe.c_str());
    if (err != 0 && reopening)
        *reopening = true;
    return err;
}

FolderLock::FolderLock(Program program) : program_(std::move(program)) {}

FolderLock::~FolderLock() {
    release();
}

// Built from folder_, so acquire() and allowWrite() set folder_ before any step that touches the
// file.
std::string FolderLock::lockPath() const {
    return sys::joinPath(folder_, program_.lockFile);
}

// Makes our lock file, and opens it again for writing as the database will be opened: a folder
// that cannot do that cannot keep the database, and the file goes again.
FolderLock::Take FolderLock::create(const Owner& self) {
    const std::string path = lockPath();
    const std::string text = lockText(self);
    // O_EXCL decides between programs that try at the same moment: one makes the file, the others
    // get EEXIST. That is no error here; acquire() then looks at who holds it.
    sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) {
        if (errno == EEXIST)
            return Take::Exists;
        error_ = errno;
        state_ = State::NotWritable;
        return Take::Failed;
    }
    int err = writeAll(fd.get(), text);
    // Some file systems have no fsync for a file and answer with one of these three; the text is
    // written all the same. Any other error, such as a full disk, counts as a failure.
    if (err == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
        err = errno;
    // Closed by hand because some file systems, network shares among them, report a failed write
    // only at close. release() gives the descriptor up, so the reset below does not close it a
    // second time.
    if (err == 0 && ::close(fd.release()) != 0)
        err = errno;
    fd.reset();
    if (err != 0) {
        sys::unlinkWhenFree(AT_FDCWD, path.c_str());
        error_ = err;
        state_ = State::NotWritable;
        return Take::Failed;
    }
    sys::UniqueFd again(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!again.valid()) {
        err = errno;
        sys::unlinkWhenFree(AT_FDCWD, path.c_str());
        error_ = err;
        state_ = cannotReopen(err) ? State::CannotKeep : State::NotWritable;
        return Take::Failed;
    }
    // Remembered once the file has passed every step; from here stillOurs() and release() can
    // recognise it.
    written_ = text;
    state_ = State::Held;
    return Take::Taken;
}

// False also when the file is gone or cannot be read: a lock that cannot be confirmed is not
// counted as held.
bool FolderLock::stillOurs() {
    const auto text = readSmallFile(lockPath(), O_NOFOLLOW);
    return text && *text == written_;
}

// Removes the lock file another left, if it is still the one that was read.
bool FolderLock::takeOver(const std::string& seen) {
    // Read again just before the removal: a different text means another program has taken the
    // folder since, and its file stays.
    const auto now = readSmallFile(lockPath(), O_NOFOLLOW);
    if (!now || *now != seen)
        return false;
    const int err = sys::unlinkWhenFree(AT_FDCWD, lockPath().c_str());
    // A file already gone is as good as removed. acquire() does not use the result; its next
    // create() shows whether the way is free.
    return err == 0 || err == ENOENT;
}

// Each round tries to make the file and, where one exists, sorts its owner: this process
// (adopted), an ended process of this PC (removed, next round), a running one (refused), or
// another PC or an unreadable text (the user is asked). With quiet there is no question and no
// message; state_ and owner_ hold the reason.
Granted FolderLock::acquire(const std::string& folder, bool quiet) {
    if (state_ == State::Held && folder == folder_ && stillOurs())
        return true;
    // Before folder_ changes, since release() finds the old lock file through it.
    if (folder != folder_)
        release();
    folder_ = folder;
    state_ = State::Free;
    owner_ = {};
    error_ = 0;
    const Owner self = thisProcess(program_.name);
    // The lock the user agreed to take over: a share may still show it a moment after it went,
    // and the same question is not asked twice.
    std::optional<std::string> agreed;
    // A few rounds: another program may take or leave the file between our steps.
    for (int round = 0; round < 4; ++round) {
        switch (create(self)) {
        case Take::Taken:
            return true;
        case Take::Failed:
            return false;
        case Take::Exists:
            break;
        }
        const auto text = readSmallFile(lockPath(), O_NOFOLLOW);
        if (!text && errno == ENOENT)
            continue; // left meanwhile
        if (!text) {  // there, but not ours to read: nobody can take it over from here
            state_ = State::InUse;
            owner_ = {};
            if (quiet)
                return false;
            return {false,
                    {{tifnamer::lockInUseText(folder_, program_.database, ""),
                      sys::Icon::Information,
                      program_.title,
                      {}}}};
        }
        const auto owner = parseLock(*text);
        // The file was left by this same process, so its text becomes written_; without that,
        // stillOurs() would compare against another since time and fail.
        if (owner && sameProcess(*owner, self)) {
            written_ = *text;
            state_ = State::Held;
            return true;
        }
        if (owner && owner->host == self.host && ended(*owner, self)) {
            takeOver(*text); // its process has ended: taken over without a word
            continue;
        }
        state_ = State::InUse;
        owner_ = owner.value_or(Owner{});
        // The comparison is with the exact text agreed to: if yet another program has taken the
        // folder since, its text differs and the user is asked anew.
        if (agreed && *agreed == *text) {
            takeOver(*text);
            continue;
        }
        if (quiet)
            return false;
        const std::string holder = owner ? who(*owner) : std::string();
        // A process of this PC that still runs: it can be closed here, so no taking over is
        // offered.
        if (owner && owner->host == self.host) {
            return {false,
                    {{tifnamer::lockInUseText(folder_, program_.database, holder),
                      sys::Icon::Information,
                      program_.title,
                      {}}}};
        }
        // Whether a process on another PC still runs cannot be seen from here, so the user
        // decides. A file that parseLock() refused comes here too, with an empty holder.
        const sys::Answer a = sys::ask(tifnamer::lockTakeOverText(folder_, program_.database, holder, program_.name),
                                       sys::Buttons::YesNo, sys::Icon::Exclamation, program_.title);
        if (a != sys::Answer::Yes)
            return false;
        agreed = *text;
        // Removing the file does not yet give the lock; the next round must still make its own,
        // and may find another program was faster.
        takeOver(*text);
    }
    // The four rounds are used up without the lock: false, with no message.
    return state_ == State::Held;
}

// Removes the file only while it still holds our text, since after a taking over it belongs to the
// other PC. folder_ is cleared after that, as lockPath() needs it.
void FolderLock::release() {
    if (state_ == State::Held && stillOurs())
        sys::unlinkWhenFree(AT_FDCWD, lockPath().c_str());
    state_ = State::Free;
    folder_.clear();
    written_.clear();
    owner_ = {};
    error_ = 0;
}

// To be asked before a write. A held lock is checked against the file again; in the other states
// the lock is tried for quietly, so a folder refused earlier opens up once its holder has left.
// With creating, the lock is taken even though there is no database yet.
Granted FolderLock::allowWrite(const std::string& folder, const std::string& notDone, bool creating) {
    if (folder != folder_) {
        release();
        folder_ = folder;
    }
    if (state_ == State::Held) {
        if (stillOurs())
            return true;
        // Taken over from another PC meanwhile: from now on that PC writes here.
        const auto text = readSmallFile(lockPath(), O_NOFOLLOW);
        const auto owner = text ? parseLock(*text) : std::nullopt;
        // No longer Held, so release() will leave the other program's file alone. The owner is
        // stored first because refusal() names it.
        state_ = State::Lost;
        owner_ = owner.value_or(Owner{});
        written_.clear();
        return refusal(notDone);
    }
    struct stat st {};
    const std::string database = sys::joinPath(folder, program_.database);
    if (state_ == State::Free && !creating && ::lstat(database.c_str(), &st) != 0)
        return true; // no database: nothing another program could be working on
    // Quiet, as a refusal here is worded by refusal() from the state_, owner_ and error_ that
    // acquire() leaves.
    if (acquire(folder, true))
        return true;
    return refusal(notDone);
}

Granted FolderLock::refusal(const std::string& notDone) const {
    return {false, {{readOnlyReason() + "\n" + notDone, sys::Icon::Exclamation, program_.title, {}}}};
}

std::string FolderLock::readOnlyReason() const {
    // An owner without a valid pid comes from a lock file that could not be read or parsed; the
    // texts then get no holder.
    const std::string holder = owner_.pid > 0 ? who(owner_) : std::string();
    switch (state_) {
    case State::Free:
    case State::Held:
        return {};
    case State::InUse:
        return tifnamer::lockInUseReason(folder_, program_.database, holder);
    case State::Lost:
        return tifnamer::lockLostReason(folder_, program_.database,
                                        holder.empty() ? std::string("ほかのプログラムが") : holder);
    case State::NotWritable:
        return tifnamer::lockNotWritableReason(folder_, sys::errnoText(error_, sys::Access::Folder));
    case State::CannotKeep:
        return tifnamer::cannotKeepDatabaseText(folder_, program_.database);
    }
    return {};
}

} // namespace lock
