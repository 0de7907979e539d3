// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/error_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace sys {

std::string errnoText(int err, Access access) {
    switch (err) {
    case EPERM:
        // Refused whatever the permissions: an immutable or append-only file or folder.
        if (access == Access::Write || access == Access::Folder)
            return "ファイルかフォルダが変更できないように保護されています（変更禁止の属性）";
        [[fallthrough]];
    case EACCES:
        switch (access) {
        case Access::Read:
            return "読み取る権限がありません";
        case Access::Write:
            return "書き込む権限がありません";
        case Access::Folder:
            return "フォルダに書き込む権限がありません";
        case Access::Any:
            break;
        }
        return "アクセスする権限がありません";
    case EROFS:
        return "読み取り専用のディスクのため書き込めません";
    case ENOSPC:
        return "ディスクの空きがありません";
    case EDQUOT:
        return "ディスクの使用量が上限に達しています";
    case EBUSY:
    case ETXTBSY:
        return "ファイルが使用中です";
    case EAGAIN:
        return "ファイルが他のプログラムにロックされています";
    case ENOENT:
        return "ファイルがありません";
    case EEXIST:
    case ENOTEMPTY:
        return "同じ名前のファイルが既にあります";
    case EISDIR:
        return "ファイルではなくフォルダです";
    case ENOTDIR:
        return "フォルダではありません";
    case ENAMETOOLONG:
        return "名前が長すぎます";
    case ELOOP:
        return "シンボリックリンクのため開きません";
    case EIO:
        return "ディスクの読み書きでエラーが起きました";
    case EXDEV:
        return "別のディスクへは移せません";
    case EMFILE:
    case ENFILE:
        return "開いているファイルが多すぎます";
    case ENOMEM:
        return "メモリが足りません";
    case EFBIG:
        return "ファイルが大きすぎます";
    case EINVAL:
        return "名前か操作が正しくありません";
    case ENOTSUP:
        return "このディスクではできない操作です";
    case EINTR:
        return "処理が中断されました";
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
        return "ネットワーク上のフォルダに接続できません";
    case ENXIO:
    case ENODEV:
        return "装置が見つかりません";
    default:
        return "システムのエラーです（番号 " + std::to_string(err) + "）";
    }
}

std::string sqliteText(int code, int sysErrno, bool opening) {
    switch (code) {
    case SQLITE_READONLY_DIRECTORY:
        return "フォルダが読み取り専用か、書き込む権限がないため、データベースを変更できません";
    case SQLITE_CANTOPEN_SYMLINK:
        return errnoText(ELOOP);
    case SQLITE_READONLY_DBMOVED:
        return "データベースのファイルが移動されたか削除されました";
    case SQLITE_IOERR_NOMEM:
        return "メモリが足りません";
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        return "同じ値のレコードが既にあります";
    case SQLITE_CONSTRAINT_NOTNULL:
        return "必要な値が空です";
    case SQLITE_CONSTRAINT_CHECK:
        return "値が文字数などフィールドの制限に合いません";
    default:
        break;
    }
    switch (code & 0xFF) {
    case SQLITE_READONLY:
        return "データベースのファイルが読み取り専用か、書き込む権限がないため、書き込めません";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "データベースは他のプログラムが使用中です";
    case SQLITE_FULL:
        return "ディスクの空きがありません";
    case SQLITE_NOTADB:
        return "データベースのファイルではないか、壊れています";
    case SQLITE_CORRUPT:
        return "データベースのファイルが壊れています";
    case SQLITE_CANTOPEN:
        // While writing, the file that cannot be opened is the journal beside the database: the
        // folder is not writable. The errno SQLite leaves then is that of its last retry.
        if (!opening)
            return "フォルダが読み取り専用か、書き込む権限がないため、データベースを変更できません";
        return sysErrno != 0 ? errnoText(sysErrno, Access::Read) : "データベースのファイルを開けません";
    case SQLITE_IOERR:
        if (sysErrno != 0)
            return errnoText(sysErrno, Access::Write);
        return "ディスクの読み書きでエラーが起きました";
    case SQLITE_NOMEM:
        return "メモリが足りません";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "この操作は許可されていません";
    case SQLITE_CONSTRAINT:
        return "値がデータベースの制限に合いません";
    case SQLITE_ERROR:
        // A statement of ours that does not fit the file: a table made by another tool, or a view.
        return "データベースの表が想定した形ではありません";
    case SQLITE_TOOBIG:
        return "データが大きすぎます";
    case SQLITE_NOLFS:
        return "ファイルが大きすぎます";
    case SQLITE_MISMATCH:
        return "値の種類がフィールドに合いません";
    case SQLITE_SCHEMA:
        return "データベースの構成が処理の途中で変わりました";
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT:
        return "処理が中断されました";
    case SQLITE_PROTOCOL:
        return "データベースのロックに失敗しました";
    default:
        return "データベースの処理に失敗しました（コード " + std::to_string(code) + "）";
    }
}

std::string exceptionText(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return "メモリが足りません";
    if (const auto* s = dynamic_cast<const std::system_error*>(&e);
        s && (s->code().category() == std::generic_category() || s->code().category() == std::system_category()))
        return errnoText(s->code().value());
    // Every text of ours holds Japanese; one of plain ASCII comes from a library.
    const std::string text = e.what();
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return text;
    return "プログラムの内部エラーです";
}

std::string systemTechnical(std::string_view operation, std::string_view file, int err) {
    std::string out(operation);
    out += ' ';
    out += file;
    out += ": ";
    out += std::strerror(err);
    out += " (errno " + std::to_string(err) + ")";
    return out;
}

bool connectionLost(int err) {
    switch (err) {
    case EIO:
    case ENOTCONN:
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case ENXIO:
    case ENODEV:
        return true;
    default:
        return false;
    }
}

} // namespace sys
