// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/error_text.h"

#include "platform/messages.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace sys {

// Turns errno values, SQLite result codes and caught exceptions into the cause texts of
// platform/messages.h. errnoText is the common base: sqliteText and exceptionText hand on to it
// when an errno value lies behind the failure, so the same cause reads the same wherever it
// surfaced. What was being attempted changes the words only for EPERM and EACCES. systemTechnical
// keeps strerror's own words and the number, and connectionLost sorts errno values without wording
// them. The functions keep no state and take the error as an argument, so a caller saves errno
// before making further calls.
std::string errnoText(int err, Access access) {
    switch (err) {
    case EPERM:
        // Refused whatever the permissions: an immutable or append-only file or folder.
        if (access == Access::Write || access == Access::Folder)
            return fill(texts::kCauseProtected);
        // EPERM while reading, or with Access::Any, is worded like EACCES; the Write and Folder
        // cases below are reached by EACCES alone.
        [[fallthrough]];
    case EACCES:
        switch (access) {
        case Access::Read:
            return fill(texts::kCauseNoReadPermission);
        case Access::Write:
            return fill(texts::kCauseNoWritePermission);
        case Access::Folder:
            return fill(texts::kCauseNoFolderPermission);
        // Leaves the inner switch only, and ends at the general permission text after it.
        case Access::Any:
            break;
        }
        return fill(texts::kCauseNoPermission);
    case EROFS:
        return fill(texts::kCauseReadOnlyDisk);
    case ENOSPC:
        return fill(texts::kCauseDiskFull);
    case EDQUOT:
        return fill(texts::kCauseQuota);
    case EBUSY:
    case ETXTBSY:
        return fill(texts::kCauseBusy);
    case EAGAIN:
        return fill(texts::kCauseLocked);
    case ENOENT:
        return fill(texts::kCauseNoFile);
    case EEXIST:
    case ENOTEMPTY:
        return fill(texts::kCauseExists);
    case EISDIR:
        return fill(texts::kCauseIsFolder);
    case ENOTDIR:
        return fill(texts::kCauseNotFolder);
    case ENAMETOOLONG:
        return fill(texts::kCauseNameTooLong);
    case ELOOP:
        return fill(texts::kCauseSymlink);
    case EIO:
        return fill(texts::kCauseIo);
    case EXDEV:
        return fill(texts::kCauseOtherDisk);
    case EMFILE:
    case ENFILE:
        return fill(texts::kCauseTooManyOpen);
    case ENOMEM:
        return fill(texts::kCauseNoMemory);
    case EFBIG:
        return fill(texts::kCauseFileTooBig);
    case EINVAL:
        return fill(texts::kCauseInvalid);
    // On Linux this is the same number as EOPNOTSUPP, so a second label for that would not
    // compile.
    case ENOTSUP:
        return fill(texts::kCauseNotSupported);
    case EINTR:
        return fill(texts::kCauseInterrupted);
    // connectionLost answers true for these nine as well; a value added here probably belongs
    // there too.
    case ESTALE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
        return fill(texts::kCauseNetwork);
    case ENXIO:
    case ENODEV:
        return fill(texts::kCauseNoDevice);
    default:
        return fill(texts::kCauseSystem, {{"number", std::to_string(err)}});
    }
}

// Extended codes with words of their own are matched whole first; the rest fall back to their
// primary code.
std::string sqliteText(int code, int sysErrno, bool opening) {
    switch (code) {
    case SQLITE_READONLY_DIRECTORY:
        return fill(texts::kCauseDbFolderReadOnly);
    case SQLITE_CANTOPEN_SYMLINK:
        return errnoText(ELOOP);
    case SQLITE_READONLY_DBMOVED:
        return fill(texts::kCauseDbMoved);
    // Has to be caught before the masking below, which would turn it into SQLITE_IOERR and blame
    // the disk for a lack of memory.
    case SQLITE_IOERR_NOMEM:
        return fill(texts::kCauseNoMemory);
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        return fill(texts::kCauseDbDuplicate);
    case SQLITE_CONSTRAINT_NOTNULL:
        return fill(texts::kCauseDbNotNull);
    case SQLITE_CONSTRAINT_CHECK:
        return fill(texts::kCauseDbCheck);
    default:
        break;
    }
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_FOREIGNKEY is 787,
    // and 787 & 0xFF is 19, SQLITE_CONSTRAINT.
    switch (code & 0xFF) {
    case SQLITE_READONLY:
        return fill(texts::kCauseDbReadOnly);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return fill(texts::kCauseDbBusy);
    case SQLITE_FULL:
        return fill(texts::kCauseDiskFull);
    case SQLITE_NOTADB:
        return fill(texts::kCauseDbNotADatabase);
    case SQLITE_CORRUPT:
        return fill(texts::kCauseDbCorrupt);
    case SQLITE_CANTOPEN:
        // While writing, the file that cannot be opened is the journal beside the database: the
        // folder is not writable. The errno SQLite leaves then is that of its last retry.
        if (!opening)
            return fill(texts::kCauseDbFolderReadOnly);
        // With EACCES this gives the missing read permission, with ENOENT the missing file; 0
        // means no errno is known.
        return sysErrno != 0 ? errnoText(sysErrno, Access::Read) : fill(texts::kCauseDbCannotOpen);
    case SQLITE_IOERR:
        if (sysErrno != 0)
            return errnoText(sysErrno, Access::Write);
        return fill(texts::kCauseIo);
    case SQLITE_NOMEM:
        return fill(texts::kCauseNoMemory);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return fill(texts::kCauseDbNotAllowed);
    case SQLITE_CONSTRAINT:
        return fill(texts::kCauseDbConstraint);
    case SQLITE_ERROR:
        // A statement of ours that does not fit the file: a table made by another tool, or a view.
        return fill(texts::kCauseDbUnexpectedTable);
    case SQLITE_TOOBIG:
        return fill(texts::kCauseDbTooBig);
    case SQLITE_NOLFS:
        return fill(texts::kCauseFileTooBig);
    case SQLITE_MISMATCH:
        return fill(texts::kCauseDbMismatch);
    case SQLITE_SCHEMA:
        return fill(texts::kCauseDbSchemaChanged);
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT:
        return fill(texts::kCauseInterrupted);
    case SQLITE_PROTOCOL:
        return fill(texts::kCauseDbLockFailed);
    default:
        // The unmasked code is shown, so the extended part is not lost.
        return fill(texts::kCauseDbOther, {{"code", std::to_string(code)}});
    }
}

std::string exceptionText(const std::exception& e) {
    // Tested before the text, since the library's ASCII what() would end as an internal error.
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return fill(texts::kCauseNoMemory);
    // Only these two categories hold errno values here. A stream failure carries io_errc::stream,
    // which is 1 and would otherwise read as EPERM.
    if (const auto* s = dynamic_cast<const std::system_error*>(&e);
        s && (s->code().category() == std::generic_category() || s->code().category() == std::system_category()))
        return errnoText(s->code().value());
    // Every text of ours holds Japanese; one of plain ASCII comes from a library.
    const std::string text = e.what();
    // Where char is signed, byte 0xE3 is -29 and would fail the comparison without the cast. An
    // empty text has no such byte and gets the internal-error words.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return text;
    return fill(texts::kCauseInternal);
}

std::string systemTechnical(std::string_view operation, std::string_view file, int err) {
    std::string out(operation);
    out += ' ';
    out += file;
    out += ": ";
    // Copied at once, because a later strerror call may overwrite its buffer.
    out += std::strerror(err);
    out += " (errno " + std::to_string(err) + ")";
    return out;
}

bool connectionLost(int err) {
    switch (err) {
    // A failing local disk answers EIO too, so true does not prove that a network was involved.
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
    // Answers such as ENOENT or EACCES, and 0, do not count as a lost connection.
    default:
        return false;
    }
}

} // namespace sys
