#include "workbench/file_commands.h"

#include "platform/error_text.h"
#include "platform/toolkit.h"
#include "workbench/conversion_db.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tifnamer {

bool deletePickedFile(const std::string& folder, const std::string& text3) {
    const bool blank = text3.find_first_not_of(' ') == std::string::npos;
    // Text3 can be typed into: only a name of this folder may be deleted, never a path.
    if (blank || text3 == "." || text3 == ".." || text3.find('/') != std::string::npos ||
        text3.find('\0') != std::string::npos) {
        ui::msgBox("「" + text3 + "」は作業フォルダのファイル名ではありません。\nファイルは削除していません。",
                   ui::vbOKOnly | ui::vbExclamation, kTitle2);
        return false;
    }
    if (ui::msgBox(text3 + "ファイルを削除します。", ui::vbOKCancel | ui::vbInformation, kTitle2) != ui::vbOK)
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
