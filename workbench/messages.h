// SPDX-License-Identifier: GPL-3.0-or-later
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
// After a pass whose folder stopped answering part way (a share whose server went away, a drive
// pulled out): its record stays, and the folder opened again asks whether to finish or put back.
inline const std::string kConnectionLost =
    "共有フォルダやドライブとの接続が切れた可能性があります。接続を戻してからフォルダを開き直すと、"
    "名前変更の記録から最後まで実行するか元に戻すかを確認します。";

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
// The folder lock (workbench/folder_lock.h). `who` is lockHolder(): "yamada さんが PC「pc-01」の
// tifnamer で 2026/12/20 16:48 から".
inline std::string lockHolder(const std::string& user, const std::string& host, const std::string& program,
                              const std::string& since) {
    return user + " さんが PC「" + host + "」の " + program + " で " + since + " から";
}
inline std::string lockInUseText(const std::string& folder, const std::string& database, const std::string& who) {
    return "フォルダ " + folder + " の " + database + " は、" + who +
           "使用中です。\nこのウィンドウでは読み取り専用で開きます。ファイルの一覧と表は見られますが、変更はできません"
           "。";
}
// The question where the owner is on another PC (or cannot be read): what taking over means.
inline std::string lockTakeOverText(const std::string& folder, const std::string& database, const std::string& who,
                                    const std::string& program) {
    const std::string head = who.empty()
                                 ? "フォルダ " + folder + " の " + database +
                                       " には使用中の印がありますが、中身が読めないため、だれが使用中かわかりません。"
                                 : "フォルダ " + folder + " の " + database + " は、" + who + "使用中です。";
    return head + "\n\n使用中の " + program +
           " があるのに引き継ぐと、二か所から同時に書き込まれ、ファイル名と記録が食い違うことがあります。その PC で " +
           program +
           " が終わっているか、PC "
           "が止まっていることを確かめてから引き継いでください。\n\nはい：使用を引き継ぎ、このウィンドウで作業します。"
           "相手の " +
           program + " はこのフォルダに書き込めなくなります。\nいいえ：読み取り専用で開きます。";
}
// Why a window works read-only; the command's own last line follows.
inline std::string lockInUseReason(const std::string& folder, const std::string& database, const std::string& who) {
    if (who.empty())
        return "フォルダ " + folder + " の " + database +
               " には使用中の印があるため、このウィンドウは読み取り専用です。使用が終わってから、もう一度押してください"
               "。";
    return "フォルダ " + folder + " の " + database + " は、" + who +
           "使用中のため、このウィンドウは読み取り専用です。使用が終わってから、もう一度押してください。";
}
inline std::string lockLostReason(const std::string& folder, const std::string& database, const std::string& who) {
    return "フォルダ " + folder + " の " + database + " の使用は引き継がれ、今は " + who +
           "使用中です。このウィンドウは読み取り専用になりました。";
}
inline std::string lockNotWritableReason(const std::string& folder, const std::string& cause) {
    return "フォルダ " + folder + " に書き込めないため（" + cause + "）、このウィンドウは読み取り専用です。";
}
// gvfs and the like: a new file can be made, but not opened again for writing, which a database needs.
inline std::string cannotKeepDatabaseText(const std::string& folder, const std::string& database) {
    return "フォルダ " + folder + " は、この開き方では " + database +
           " を保存できません（できたファイルを書き込み用に開き直せません。GNOME の「ファイル」などで smb:// "
           "から開いた共有フォルダがこうなります）。\n共有フォルダをマウントしてから、そのフォルダを開いてください。手"
           "順はマニュアルの「共有フォルダと "
           "USB ドライブ」にあります。";
}
// The grid over an earlier working folder's table: its lock went with that folder.
inline std::string gridOfEarlierFolderText(const std::string& database) {
    return "表は前の作業フォルダの " + database +
           " です。このフォルダの表にするには「表 示」を押してください。\n変換名は変更していません。";
}
inline const std::string kReadOnlyTitle = "（読み取り専用）";

// Command1 refuses names that are not UTF-8 (Shift JIS names unpacked from old archives): the
// database holds names as text, and the grid and title.csv could not give them back.
inline std::string namesNotUtf8(const std::string& list) {
    return "次のファイルは名前の文字コードが UTF-8 ではない（古いアーカイブの Shift JIS "
           "の名前など）ため記録できません。ファイルの名前を付け直してください。" +
           list;
}

// A cause as a box quotes it, without the phrase of what was not done that the folder's own
// failures end with: the box says that once, for the pass it is about.
inline std::string withoutNothingDone(std::string cause) {
    for (const std::string* said : {&kNothingRenamed, &kNothingRenamedBack})
        if (cause.ends_with(*said)) {
            cause.erase(cause.size() - said->size());
            break;
        }
    return cause;
}
// The cause, then on a line of its own what was not done, said once.
inline std::string withNothingDone(const std::string& cause, const std::string& notDone) {
    return withoutNothingDone(cause) + "\n" + notDone;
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

// ---- The recovery of a pass cut short ----

// A record whose owner still runs on this host: its pass may be under way in another window.
inline std::string passStillRunning(const std::string& database, const std::string& pass, const std::string& owner) {
    return "変換データベース " + database + " の「" + pass + "」は、" + owner +
           " がまだ実行しています（別のウィンドウで作業中です）。\n終わってから、もう一度操作してください。\n" +
           kNothingRenamed;
}

// Every file has its new name: only the record was left, so いいえ is not offered.
inline std::string passOverButRecorded(const std::string& pass, std::size_t files) {
    return "前回の「" + pass + "」は最後まで終わっていますが、名前変更の記録が消せずに残っていました（" +
           std::to_string(files) +
           " 件すべてが新しい名前です）。\nＯＫ：記録を消して終わりにします。\n"
           "キャンセル：今は何もしません。";
}

// The folder of a record cannot be read, so nothing can be said of its files.
inline std::string recordFolderUnreadable(const std::string& database, const std::string& pass,
                                          const std::string& folder, const std::string& cause) {
    return "変換データベース " + database + " に前回の「" + pass + "」の途中で終わった記録がありますが、フォルダ " +
           folder + " の中を確かめられません。\n（" + cause + "）\n" + kNothingRenamed + "記録はそのまま残しています。";
}

// Hidden names of a pass with no record to name them; `plan` lines are "hidden → 「visible」".
inline std::string hiddenWithoutRecord(const std::string& folder, std::size_t count, const std::string& plan) {
    return "フォルダ " + folder + " に、名前変更の途中の隠れた名前のファイルが " + std::to_string(count) +
           " 件あります（名前変更の記録はありません）。" + plan +
           "\n見える名前にしますか？\nＯＫ：上の名前にします。中身を見て、正しい名前に直してください。\n"
           "キャンセル：今は何もしません。";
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
