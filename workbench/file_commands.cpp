// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/file_commands.h"

#include "platform/ask.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "workbench/conversion_db.h"
#include "workbench/converted_state.h"
#include "workbench/journal.h"
#include "workbench/messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

constexpr unsigned kTrashNameTries = 10000; // names taken in the trash before giving up, never a hang

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The device of a path, or of its nearest ancestor that exists (a trash is made when first used).
bool deviceOf(std::string path, dev_t* dev) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            *dev = st.st_dev;
            return true;
        }
        if (path.empty() || path == "/")
            return false;
        path = parentOf(path);
    }
}

// A trash directory that is there, or can be made: its nearest folder that exists is writable.
// A trash of a top folder that is a link is passed over (it could lead anywhere); the home trash is
// the user's own and may be one.
bool usable(const std::string& trash, bool followLink = false) {
    struct stat st {};
    if ((followLink ? ::stat(trash.c_str(), &st) : ::lstat(trash.c_str(), &st)) == 0)
        return S_ISDIR(st.st_mode);
    for (std::string above = parentOf(trash);; above = parentOf(above)) {
        if (::stat(above.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) && ::access(above.c_str(), W_OK | X_OK) == 0;
        if (errno != ENOENT || above == "/")
            return false;
    }
}

bool onDevice(const std::string& path, dev_t dev) {
    dev_t d{};
    return deviceOf(path, &d) && d == dev;
}

std::string journalRefusal(const std::string& name) {
    return sys::fill(texts::kDeleteRefusedRecord, {{"name", name}, {"notDone", sys::fill(texts::kFileNotDeleted)}});
}

// The folder's own path with no link in it, or "" (errno set).
std::string realFolder(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real)
        return {};
    std::string out = real;
    std::free(real);
    return out;
}

// The mount point of the folder's file system: the highest folder above it on the same device.
std::string mountPointOf(const std::string& folder) {
    std::string path = realFolder(folder);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    while (path != "/") {
        const std::string up = parentOf(path);
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != st.st_dev)
            break;
        path = up;
    }
    return path;
}

// A folder of the trash, made when missing; a link or a file there is not used.
int makeTrashFolder(const std::string& path, bool ownedByUs, bool followLink) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    if (ownedByUs && st.st_uid != ::getuid())
        return EACCES;
    return 0;
}

// The trash with its files/ and info/; for the home trash the folders above it too (~/.local/share
// may not exist yet).
int makeTrash(const std::string& trash, bool home) {
    if (home) {
        for (std::size_t at = 1; (at = trash.find('/', at)) != std::string::npos; ++at) {
            const std::string above = trash.substr(0, at);
            if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST)
                return errno;
        }
    }
    for (const std::string& part : {trash, trash + "/files", trash + "/info"})
        if (const int err = makeTrashFolder(part, true, home); err != 0)
            return err;
    return 0;
}

// The name kept in the trash for try `n`: the file's own name, then "name.2.ext" and so on, cut at a
// character's edge so that its info file's name stays within the file system's 255 bytes.
std::string trashName(const std::string& name, unsigned n) {
    constexpr std::size_t kMax = 255 - std::char_traits<char>::length(".trashinfo");
    const auto dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos || dot == 0 || name.size() - dot > 16 ? "" : name.substr(dot);
    std::string stem = name.substr(0, name.size() - ext.size());
    const std::string counter = n == 1 ? "" : "." + std::to_string(n);
    const std::size_t room = kMax - ext.size() - counter.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        stem.resize(cut);
    }
    return stem + counter + ext;
}

bool isDatabaseName(const std::string& name) {
    return sys::sameFolded(name, kDatabaseFile);
}

// The database of the folder when `name` is it and it opens; nullopt otherwise.
std::optional<db::Connection> databaseNamed(const std::string& folder, const std::string& name) {
    if (!isDatabaseName(name))
        return std::nullopt;
    struct stat s {};
    const std::string path = sys::joinPath(folder, name);
    if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
        return std::nullopt;
    try {
        return db::Connection::open(path);
    } catch (const db::Error&) {
        return std::nullopt; // not a database the program can read: nothing of a pass is lost with it
    }
}

} // namespace

std::optional<std::string> deleteRefusal(const std::string& folder, const std::string& name) {
    auto database = databaseNamed(folder, name);
    try {
        if (!database || !hasJournal(*database))
            return std::nullopt;
    } catch (const db::Error&) {
        return std::nullopt;
    }
    return journalRefusal(name);
}

std::string deleteWarning(const std::string& folder, const std::string& name) {
    auto database = databaseNamed(folder, name);
    if (!database)
        return "";
    std::vector<ConversionRecord> records;
    std::vector<ListedName> listing;
    try {
        if (!database->hasTable(kTable) || !database->hasIndex(kTable, kNameIndex))
            return "";
        records = readRecords(*database);
        sys::FolderReader dir(folder);
        while (const dirent* e = dir.next())
            listing.push_back({e->d_name, sys::kindAt(dir.fd(), e->d_name) == sys::EntryKind::File});
        if (dir.error() != 0)
            return "";
    } catch (const db::Error&) {
        return "";
    }
    // The files a pass would rename: converted name set and not the current one.
    std::size_t renamed = 0;
    std::set<std::string> present;
    for (const ListedName& e : listing)
        if (e.regular)
            present.insert(sys::foldAscii(e.name));
    bool allConvertedPresent = !records.empty();
    for (const ConversionRecord& r : records) {
        const bool named = r.converted && r.converted->find_first_not_of(' ') != std::string::npos;
        if (!named)
            return ""; // names not made for every record: no pass has run on them
        if (!r.current || sys::foldAscii(*r.current) != sys::foldAscii(*r.converted))
            ++renamed;
        allConvertedPresent = allConvertedPresent && present.count(sys::foldAscii(*r.converted)) != 0;
    }
    if (renamed == 0 || !allConvertedPresent)
        return "";
    if (bearConvertedNames(records, listing))
        return deleteWarningRenamed(renamed);
    // Names that only trade places (A.TIF and B.TIF swapped): the names cannot tell which way they are.
    return deleteWarningPermutation(renamed);
}

TrashPlaces desktopTrashPlaces(const std::string& folder) {
    TrashPlaces p;
    // $HOME, or the account's home where it is unset or not a path.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        p.home = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        p.home = pw->pw_dir;
    }
    // A relative $XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string dataHome = data && data[0] == '/' ? std::string(data) : p.home + "/.local/share";
    p.homeTrash = p.home.empty() && !(data && data[0] == '/') ? std::string() : dataHome + "/Trash";
    p.topDir = mountPointOf(folder);
    return p;
}

std::string trashFor(const std::string& folder, const TrashPlaces& places) {
    dev_t dev{};
    if (!deviceOf(folder, &dev))
        return {};
    // The home trash takes the files of its own file system, wherever $HOME lies.
    if (!places.homeTrash.empty() && usable(places.homeTrash, true) && onDevice(places.homeTrash, dev))
        return places.homeTrash;
    if (places.topDir.empty())
        return {};
    const std::string top = places.topDir == "/" ? "" : places.topDir;
    const std::string uid = std::to_string(::getuid());
    // An administrator's shared trash counts only when it is a real, sticky folder.
    struct stat st {};
    const std::string shared = top + "/.Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        usable(shared + "/" + uid) && onDevice(shared, dev))
        return shared + "/" + uid;
    const std::string own = top + "/.Trash-" + uid;
    if (usable(own) && onDevice(own, dev))
        return own;
    return {};
}

std::string trashInfoPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("-_.!~*'()/", c) != nullptr) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int moveToTrash(const std::string& folder, const std::string& name, const std::string& trash,
                const TrashPlaces& places) {
    const bool home = trash == places.homeTrash;
    const std::string& topDir = places.topDir;
    if (int err = makeTrash(trash, home); err != 0)
        return err;
    const int noLink = home ? 0 : O_NOFOLLOW;
    const sys::UniqueFd files(::open((trash + "/files").c_str(), O_RDONLY | O_DIRECTORY | noLink | O_CLOEXEC));
    const sys::UniqueFd info(::open((trash + "/info").c_str(), O_RDONLY | O_DIRECTORY | noLink | O_CLOEXEC));
    const sys::UniqueFd from = sys::openFolder(folder);
    if (!files.valid() || !info.valid() || !from.valid())
        return errno != 0 ? errno : EIO;

    // Where the file came from: absolute for the home trash, from the top folder for its own trash.
    std::string origin = realFolder(folder);
    if (origin.empty())
        return errno != 0 ? errno : ENOENT;
    origin = (origin == "/" ? "" : origin) + "/" + name;
    if (!home) {
        const std::string top = topDir == "/" ? "" : topDir;
        if (origin.compare(0, top.size() + 1, top + "/") == 0)
            origin = origin.substr(top.size() + 1);
    }
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string entry = "[Trash Info]\nPath=" + trashInfoPath(origin) + "\nDeletionDate=" + date + "\n";

    for (unsigned n = 1; n <= kTrashNameTries; ++n) {
        const std::string kept = trashName(name, n);
        const std::string infoName = kept + ".trashinfo";
        // The entry first, made with O_EXCL: the name is ours before the file moves under it.
        const int fd =
            ::openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const bool written =
            ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size()) && ::fsync(fd) == 0;
        const int writeErr = errno;
        ::close(fd);
        if (!written) {
            ::unlinkat(info.get(), infoName.c_str(), 0);
            return writeErr != 0 ? writeErr : EIO;
        }
        int err = ::renameat2(from.get(), name.c_str(), files.get(), kept.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        if (err == EINVAL || err == ENOSYS) // no NOREPLACE here: a link cannot replace either
            err = ::linkat(from.get(), name.c_str(), files.get(), kept.c_str(), 0) == 0
                      ? (::unlinkat(from.get(), name.c_str(), 0) == 0 ? 0 : errno)
                      : errno;
        if (err == 0) {
            ::fsync(files.get());
            ::fsync(info.get());
            ::fsync(from.get());
            return 0;
        }
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

CommandResult deletePickedFile(const std::string& folder, const std::string& text3) {
    const std::string notDone = sys::fill(texts::kFileNotDeleted);
    CommandResult result;
    auto refuse = [&](std::string text, std::string technical = {}) {
        result.messages.push_back({std::move(text), sys::Icon::Exclamation, kTitle2, std::move(technical)});
        return result;
    };
    auto notAName = [&] { return refuse(sys::fill(texts::kNotAFileName, {{"text", text3}, {"notDone", notDone}})); };
    const std::string question = sys::fill(texts::kDeleteQuestion, {{"name", text3}});
    const bool blank = text3.find_first_not_of(' ') == std::string::npos;
    // No file picked: the question comes first, as for any name, and its OK deletes nothing.
    if (blank)
        return sys::ask(question, sys::Buttons::OKCancel, sys::Icon::Information, kTitle2) == sys::Answer::OK
                   ? notAName()
                   : result;
    // Text3 can be typed into: only a name of this folder may be deleted, never a path.
    if (text3 == "." || text3 == ".." || text3.find('/') != std::string::npos || text3.find('\0') != std::string::npos)
        return notAName();
    if (const auto why = deleteRefusal(folder, text3))
        return refuse(*why);
    // Decided before asking, so that the question says what will happen.
    const TrashPlaces places = desktopTrashPlaces(folder);
    const std::string trash = trashFor(folder, places);
    const std::string how = "\n" + sys::fill(trash.empty() ? texts::kDeleteForGood : texts::kDeleteToTrash);
    if (sys::ask(question + deleteWarning(folder, text3) + how, sys::Buttons::OKCancel, sys::Icon::Information,
                 kTitle2) != sys::Answer::OK)
        return result;
    const std::string path = sys::joinPath(folder, text3);
    auto cannotDelete = [&](const std::string& why, std::string technical = {}) {
        return refuse(sys::fill(texts::kCannotDelete, {{"path", path}, {"cause", why}, {"notDone", notDone}}),
                      std::move(technical));
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return cannotDelete(sys::errnoText(errno, sys::Access::Folder));
    if (S_ISDIR(st.st_mode))
        return cannotDelete(sys::fill(texts::kIsFolder));
    // Another window may have begun a pass while the question was open: look again under the
    // database's write lock, and keep the lock until the file has gone.
    std::optional<db::Connection> database;
    std::optional<db::Transaction> lock;
    if (isDatabaseName(text3) && S_ISREG(st.st_mode)) {
        database = databaseNamed(folder, text3);
        if (database) {
            try {
                lock.emplace(*database);
                if (hasJournal(*database))
                    return refuse(journalRefusal(text3));
            } catch (const db::Error& e) {
                return cannotDelete(e.what(), e.technical());
            }
        }
    }
    if (!trash.empty()) {
        if (const int err = moveToTrash(folder, text3, trash, places); err != 0)
            return refuse(sys::fill(texts::kCannotTrash, {{"path", path},
                                                          {"trash", trash},
                                                          {"cause", sys::errnoText(err, sys::Access::Folder)},
                                                          {"notDone", notDone}}));
        result.done = true;
        return result;
    }
    if (::unlink(path.c_str()) != 0)
        return cannotDelete(sys::errnoText(errno, sys::Access::Folder));
    result.done = true;
    return result;
}

} // namespace tifnamer
