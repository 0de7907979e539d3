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
