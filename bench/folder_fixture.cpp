// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's folder: N scans and a title.idx as the office writes them, and what the runs
// read back from it.
#include "bench/bench_folder.h"

#include "workbench/conversion_db.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace bench {
namespace {

// Encodes in a single call and stops the benchmark on text that CP932 lacks. Twice the input is
// ample room: "号" is three bytes in UTF-8, gets a buffer of six, and comes out as two.
std::string cp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        die("no CP932 in iconv");
    std::string out(utf8.size() * 2, '\0');
    char* ip = const_cast<char*>(utf8.data());
    size_t il = utf8.size(), ol = out.size();
    char* op = out.data();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
        die("cannot encode " + utf8);
    iconv_close(cd);
    // ol is the room left over, so this cuts the buffer to the bytes written.
    out.resize(out.size() - ol);
    return out;
}

// Pads to at least seven digits, so 1 gives S0000001.TIF and the names sort in number order up to
// 9,999,999.
std::string scanName(std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "S%07zu.TIF", i);
    return buf;
}

} // namespace

// N small files (a TIFF header each: the renames do not depend on the size) and title.idx in the
// office's format, one line a file, Shift JIS with CR LF.
void makeFolder(const std::string& folder, std::size_t n) {
    // Deletes whatever the folder held. The O_EXCL opens below rely on this, since they fail on a
    // name that exists.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    static const char header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Counts from 1, so there is no S0000000.TIF; the window and mmv checks look for S0000001.TIF
    // as the first scan.
    for (std::size_t i = 1; i <= n; ++i) {
        const int fd = ::openat(dir, scanName(i).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ::write(fd, header, sizeof header) != sizeof header)
            die("cannot make " + scanName(i) + ": " + std::strerror(errno));
        ::close(fd);
    }
    // Encoded once, outside the loop. The names, digits and punctuation added around them are
    // ASCII, which has the same bytes in CP932, so the pieces can be joined directly.
    const std::string title = cp932("見積書 第"), number = cp932("号");
    std::string idx;
    idx.reserve(n * 40);
    // The last field runs from 1 to 30 and round again: file 1 gets 2, file 29 gets 30 and file 30
    // gets 1.
    for (std::size_t i = 1; i <= n; ++i)
        idx += "=\"" + scanName(i) + "\",=\"" + title + std::to_string(i) + number + "\"," +
               std::to_string(1 + i % 30) + "\r\n";
    const int fd = ::openat(dir, "title.idx", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, idx.data(), idx.size()) != static_cast<ssize_t>(idx.size()))
        die("cannot write title.idx");
    ::close(fd);
    ::fsync(dir);
    ::close(dir);
    ::sync();
}

// Gives pairs of present and converted name, sorted without regard to ASCII case. The rowid
// settles ties, so the order is the same at each reading.
Mapping readMapping(const std::string& folder) {
    Mapping m;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(tifnamer::databasePath(folder).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        die("cannot read the conversion database");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT 現在名, 変換名 FROM 変換ＴＢ ORDER BY 現在名 COLLATE NOCASE, rowid", -1, &st,
                       nullptr);
    // If the prepare failed, st is null and the mapping stays empty, which runCommands catches by
    // its size. The texts are copied into strings here because the next step invalidates SQLite's
    // pointers.
    while (st && sqlite3_step(st) == SQLITE_ROW)
        m.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return m;
}

// Any failure of stat counts as absent, not only a missing file.
bool exists(const std::string& folder, const std::string& name) {
    struct stat st {};
    return ::stat((folder + "/" + name).c_str(), &st) == 0;
}

// Every file has the name on the given side of the mapping.
bool allNamed(const std::string& folder, const Mapping& m, bool converted) {
    // Stops at the first missing name. It does not look whether names of the other side are still
    // there, and an empty mapping passes.
    for (const auto& [from, to] : m)
        if (!exists(folder, converted ? to : from))
            return false;
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readWhole(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// The journal goes too, as SQLite could take a leftover one for that of a new database under the
// same name. Files that are not there are no error.
void removeDatabase(const std::string& folder) {
    const std::string db = tifnamer::databasePath(folder);
    ::unlink(db.c_str());
    ::unlink((db + "-journal").c_str());
}

} // namespace bench
