#include "workbench/file_commands.h"

#include "platform/ask.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "workbench/conversion_db.h"
#include "workbench/journal.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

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

bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A trash directory that is there, or can be made in a writable folder that is.
bool usable(const std::string& trash) {
    struct stat st {};
    if (::stat(trash.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = parentOf(trash);
    return errno == ENOENT && isDir(parent) && ::access(parent.c_str(), W_OK | X_OK) == 0;
}

bool onDevice(const std::string& path, dev_t dev) {
    dev_t d{};
    return deviceOf(path, &d) && d == dev;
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
    return name +
           " には途中で終わった名前変更の記録があります。削除すると、ファイルの元の名前がどこにも残りません。\n"
           "先に、ほかのボタンを押して名前変更を最後まで実行するか元に戻してください。\nファイルは削除していません。";
}

std::string deleteWarning(const std::string& folder, const std::string& name) {
    auto database = databaseNamed(folder, name);
    if (!database)
        return "";
    std::size_t converted = 0;
    try {
        if (!database->hasTable(kTable))
            return "";
        std::vector<std::pair<std::string, std::string>> rows;
        db::Statement st(*database, "SELECT \"現在名\", \"変換名\" FROM \"変換ＴＢ\" WHERE \"変換名\" IS NOT NULL",
                         kTable);
        while (st.step())
            rows.emplace_back(st.text(0), st.text(1));
        const sys::UniqueFd dir = sys::openFolder(folder);
        if (!dir.valid())
            return "";
        struct stat s {};
        for (const auto& [current, conv] : rows) {
            if (current != conv && !conv.empty() && conv.find('/') == std::string::npos &&
                ::fstatat(dir.get(), conv.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 &&
                ::fstatat(dir.get(), current.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
                ++converted;
        }
    } catch (const db::Error&) {
        return "";
    }
    if (converted == 0)
        return "";
    return "\n（このフォルダの " + std::to_string(converted) +
           " 件のファイルは変換名になっています。変換データベースを削除すると「元に戻す」はできなくなります。）";
}

TrashPlaces desktopTrashPlaces(const std::string& folder) {
    TrashPlaces p;
    p.home = QFile::encodeName(QDir::homePath()).toStdString();
    p.homeTrash =
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).toStdString() +
        "/Trash";
    const QStorageInfo storage(QFile::decodeName(QByteArray::fromStdString(folder)));
    p.topDir = storage.isValid() ? QFile::encodeName(storage.rootPath()).toStdString() : std::string();
    return p;
}

std::string trashFor(const std::string& folder, const TrashPlaces& places) {
    dev_t dev{};
    if (!deviceOf(folder, &dev))
        return {};
    const bool homeTrashHere = usable(places.homeTrash) && onDevice(places.homeTrash, dev);
    if (onDevice(places.home, dev))
        return homeTrashHere ? places.homeTrash : std::string();
    if (!places.topDir.empty()) {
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
    }
    return homeTrashHere ? places.homeTrash : std::string();
}

bool deletePickedFile(const std::string& folder, const std::string& text3) {
    const bool blank = text3.find_first_not_of(' ') == std::string::npos;
    // Text3 can be typed into: only a name of this folder may be deleted, never a path.
    if (blank || text3 == "." || text3 == ".." || text3.find('/') != std::string::npos ||
        text3.find('\0') != std::string::npos) {
        sys::warn("「" + text3 + "」は作業フォルダのファイル名ではありません。\nファイルは削除していません。", kTitle2);
        return false;
    }
    if (const auto why = deleteRefusal(folder, text3)) {
        sys::warn(*why, kTitle2);
        return false;
    }
    // Decided before asking, so that the question says what will happen.
    const std::string trash = trashFor(folder, desktopTrashPlaces(folder));
    const std::string how = trash.empty() ? "\n（このフォルダにはごみ箱がないため、完全に削除します。元に戻せません。）"
                                          : "\n（ごみ箱に移します。ごみ箱から元に戻せます。）";
    if (sys::ask(text3 + "ファイルを削除します。" + deleteWarning(folder, text3) + how, sys::Buttons::OKCancel,
                 sys::Icon::Information, kTitle2) != sys::Answer::OK)
        return false;
    const std::string path = sys::joinPath(folder, text3);
    auto refuse = [&](const std::string& why) {
        sys::warn(path + " を削除できません（" + why + "）。\nファイルは削除していません。", kTitle2);
        return false;
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return refuse(sys::errnoText(errno, sys::Access::Folder));
    if (S_ISDIR(st.st_mode))
        return refuse("フォルダです");
    if (!trash.empty()) {
        if (!QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(path)))) {
            sys::warn(path + " をごみ箱（" + trash + "）に移せません。\nファイルは削除していません。", kTitle2);
            return false;
        }
        return true;
    }
    if (::unlink(path.c_str()) != 0)
        return refuse(sys::errnoText(errno, sys::Access::Folder));
    return true;
}

} // namespace tifnamer
