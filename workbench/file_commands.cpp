#include "workbench/file_commands.h"

#include "platform/error_text.h"
#include "platform/toolkit.h"
#include "workbench/conversion_db.h"
#include "workbench/pass_journal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

namespace {

bool isDatabaseName(const std::string& name) {
    if (name.size() != kDatabaseFile.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(name[i]) != fold(kDatabaseFile[i]))
            return false;
    }
    return true;
}

// The database of the folder when `name` is it and it opens; nullopt otherwise.
std::optional<db::Database> databaseNamed(const std::string& folder, const std::string& name) {
    if (!isDatabaseName(name))
        return std::nullopt;
    struct stat s {};
    const std::string path = ui::joinPath(folder, name);
    if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode))
        return std::nullopt;
    try {
        return db::Workspace::defaultWorkspace().openDatabase(path);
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
        const auto rows = database->query("SELECT \"" + kFieldCurrent + "\", \"" + kFieldConverted + "\" FROM \"" +
                                          kTable + "\" WHERE \"" + kFieldConverted + "\" IS NOT NULL");
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return "";
        struct stat s {};
        for (const auto& row : rows) {
            const std::string current = row[0].toText(), conv = row[1].toText();
            if (current != conv && !conv.empty() && conv.find('/') == std::string::npos &&
                ::fstatat(dir, conv.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 &&
                ::fstatat(dir, current.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
                ++converted;
        }
        ::close(dir);
    } catch (const db::Error&) {
        return "";
    }
    if (converted == 0)
        return "";
    return "\n（このフォルダの " + std::to_string(converted) +
           " 件のファイルは変換名になっています。変換データベースを削除すると「元に戻す」はできなくなります。）";
}

bool deletePickedFile(const std::string& folder, const std::string& text3) {
    const bool blank = text3.find_first_not_of(' ') == std::string::npos;
    // Text3 can be typed into: only a name of this folder may be deleted, never a path.
    if (blank || text3 == "." || text3 == ".." || text3.find('/') != std::string::npos ||
        text3.find('\0') != std::string::npos) {
        ui::msgBox("「" + text3 + "」は作業フォルダのファイル名ではありません。\nファイルは削除していません。",
                   ui::vbOKOnly | ui::vbExclamation, kTitle2);
        return false;
    }
    if (const auto why = deleteRefusal(folder, text3)) {
        ui::msgBox(*why, ui::vbOKOnly | ui::vbExclamation, kTitle2);
        return false;
    }
    if (ui::msgBox(text3 + "ファイルを削除します。" + deleteWarning(folder, text3), ui::vbOKCancel | ui::vbInformation,
                   kTitle2) != ui::vbOK)
        return false;
    const std::string path = ui::joinPath(folder, text3);
    if (::unlink(path.c_str()) != 0) {
        const int err = errno;
        const std::string why = sys::errnoText(err, sys::Access::Folder);
        ui::msgBox(path + " を削除できません（" + why + "）。\nファイルは削除していません。",
                   ui::vbOKOnly | ui::vbExclamation, kTitle2);
        return false;
    }
    return true;
}

} // namespace tifnamer
