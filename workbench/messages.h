#pragma once
// What tifnamer's boxes share: their titles, the phrases many messages end with, and the one way a
// list of names is cut short in a message.

#include "platform/ask.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tifnamer {

// The program's titles: Command1, Command3, Command9 and the table under (1); naming, Command8 and
// the folder lists under (2); the passes, their recovery and the print command under the wide (２).
inline const std::string kTitle1 = "KYP tools (1)";
inline const std::string kTitle2 = "KYP tools (2)";
inline const std::string kTitle2Wide = "KYP tools (２)";

inline const std::string kNothingRenamed = "ファイル名は変更していません。";
inline const std::string kNothingRenamedBack = "ファイル名は元に戻していません。";

// What the delete question adds for the conversion database while 元に戻す still needs it.
inline std::string deleteWarningRenamed(std::size_t files) {
    return "\n（このフォルダの " + std::to_string(files) +
           " 件のファイルは変換名になっています。変換データベースを削除すると「元に戻す」はできなくなります。）";
}
inline std::string deleteWarningPermutation(std::size_t files) {
    return "\n（このフォルダの " + std::to_string(files) +
           " 件のファイルは、変換名と元の名前が入れ替わる関係のため、今の名前が変換名かどうかをファイル名からは"
           "判断できません。変換名になっている場合、変換データベースを削除すると「元に戻す」はできなくなります。）";
}

// A box that only tells, kept by a command for the window to show once the command is over.
struct Message {
    std::string text;
    sys::Icon icon = sys::Icon::Exclamation;
    std::string title = kTitle2Wide;
};

// Shows the messages in order, each with OK alone.
inline void tell(const std::vector<Message>& messages) {
    for (const Message& m : messages)
        sys::ask(m.text, sys::Buttons::OK, m.icon, m.title);
}

// Each of the first `shown` items on a line of its own after `indent`, then "ほか N 件" for the
// rest; every line starts with "\n", so the list follows the sentence that announces it.
inline std::string firstItems(const std::vector<std::string>& items, const std::string& indent = "  ",
                              std::size_t shown = 5) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < shown; ++i)
        text += "\n" + indent + items[i];
    if (items.size() > shown)
        text += "\n" + indent + "ほか " + std::to_string(items.size() - shown) + " 件";
    return text;
}

} // namespace tifnamer
