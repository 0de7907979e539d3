// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One program per folder across PCs. While a program works on a folder's database, a lock file
// beside it says who has it; the file is made with O_CREAT | O_EXCL, which a share keeps atomic on
// its server where byte-range locks stay on each PC. A second program that finds the file works
// read-only there. SQLite's own locking stays beneath, for the moments two connections of one
// PC meet.
//
// The questions (who has the folder, taking over a lock from another PC) go through sys::ask.

#include "platform/message.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lock {

// Who holds a folder, as the lock file says it, in lines of "key=value" after a first line a
// person reads.
struct Owner {
    std::string program; // "tifnamer"
    std::string user;
    std::string host;
    long pid = 0;
    std::string start; // the process's start, clock ticks after boot (/proc/<pid>/stat)
    std::string boot;  // the boot's id (/proc/sys/kernel/random/boot_id)
    std::string since; // local time: "2026-12-20 16:48:33 +0900"
};

// This process, now.
Owner thisProcess(const std::string& program);
// The start of a process on this machine as the lock file keeps it; "" when there is none.
std::string processStart(long pid);

std::string lockText(const Owner& owner);
// Nothing when the text is not a lock file of ours (empty, cut short by a crash, another file).
std::optional<Owner> parseLock(std::string_view text);

// What the two programs lock: the file's name, the database it guards and their boxes' title.
struct Program {
    std::string name;     // "tifnamer"
    std::string lockFile; // ".tifnamer.lock": hidden, and not a .tif
    std::string database; // "＠ＦＤＢ.MDB", for the messages
    std::string title;    // the boxes' title
};

enum class State {
    Free,        // nothing taken: no folder yet, or a folder without its database
    Held,        // the lock file is ours
    InUse,       // another program has the folder (owner())
    Lost,        // ours was taken over from another PC meanwhile (owner())
    NotWritable, // the folder takes no new file (error())
    CannotKeep,  // the folder takes new files but cannot open them again for writing: no database
};

// Whether the folder is ours to write, and the boxes that say why not, in order, for the window
// to show: the lock asks only its take-over question itself.
struct Granted {
    Granted(bool granted = false, std::vector<sys::Message> said = {}) // NOLINT: a plain yes converts
        : yes(granted), messages(std::move(said)) {}
    bool yes = false;
    std::vector<sys::Message> messages;
    explicit operator bool() const { return yes; }
};

class FolderLock {
public:
    explicit FolderLock(Program program);
    ~FolderLock(); // releases
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder's lock. Where it is in use, hands back a box that says who has it and
    // since when; where its owner is on another PC, asks whether to take it over; a lock left by a
    // process that has ended on this PC is taken over without a word. `quiet` asks and says
    // nothing (a command trying again). Says whether the lock is now ours; state() says why not.
    Granted acquire(const std::string& folder, bool quiet = false);
    // Removes the lock file if it is still ours; the state is Free again.
    void release();

    // Before a command writes: true when the lock is ours (taken now, quietly, where the
    // database exists or `creating` it); otherwise not, with the box that says why the command
    // does not run, ending with `notDone`.
    Granted allowWrite(const std::string& folder, const std::string& notDone, bool creating = false);

    // False while the window should work read-only: the folder is someone else's or cannot be
    // written.
    bool writable() const { return state_ == State::Free || state_ == State::Held; }
    // The sentence that says why the window works read-only ("" while writable).
    std::string readOnlyReason() const;

    State state() const { return state_; }
    const Owner& owner() const { return owner_; }
    int error() const { return error_; }
    const std::string& folder() const { return folder_; }
    std::string lockPath() const;

private:
    enum class Take { Taken, Exists, Failed };
    Take create(const Owner& self);
    bool stillOurs();
    bool takeOver(const std::string& seen);
    Granted refusal(const std::string& notDone) const;

    Program program_;
    std::string folder_;
    std::string written_; // the text of our lock file
    State state_ = State::Free;
    Owner owner_;
    int error_ = 0;
};

// Whether a folder can keep a database: a probe file made there, opened again for writing and
// removed. 0, or the errno of the step that failed; `reopening` tells which.
int probeKeepsDatabase(const std::string& folder, bool* reopening = nullptr);
// An errno of opening an existing file again for writing that says the way the folder is opened
// (gvfs) cannot do it, rather than a missing permission.
bool cannotReopen(int err);

} // namespace lock
