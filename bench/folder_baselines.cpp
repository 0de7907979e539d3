// SPDX-License-Identifier: GPL-3.0-or-later
// What the machine can do at best, and the tools a user would reach for instead: bare system calls,
// bare SQLite, a bare title list rewrite, file-rename and a Python script.
#include "bench/bench_folder.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>

#ifndef RENAME_NOREPLACE
// Covers headers that lack the flag. With it, renameat2 fails with EEXIST when the target name is
// taken, instead of replacing that file.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace bench {
namespace {

// Converts in one call, so the buffer must hold the whole result at once. Three times the input
// suffices both ways: a one-byte CP932 character takes at most three bytes in UTF-8, and the way
// back does not grow.
std::string iconvAll(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 3 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size(), ol = out.size();
    char* op = out.data();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
        die("bare title list: iconv failed");
    iconv_close(cd);
    // iconv lowers ol by what it wrote, so ol is now the unused room: 10 bytes in give a buffer of
    // 46, and with 20 left the result is 26 bytes.
    out.resize(out.size() - ol);
    return out;
}

} // namespace

std::size_t bareListing(const std::string& folder) {
    std::size_t n = 0;
    DIR* d = opendir(folder.c_str());
    // Names with a leading dot do not count, which drops "." and ".." along with hidden files.
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The same rows into the same shape of table (number with a unique index, two texts), one
// transaction, with the durability the program uses.
void bareInsert(const std::string& path, const Mapping& m) {
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; BEGIN;"
                 "CREATE TABLE t (no INTEGER NOT NULL, cur TEXT, conv TEXT); CREATE UNIQUE INDEX ix ON t (no);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (no, cur) VALUES (?, ?)", -1, &st, nullptr);
    std::int64_t no = 0;
    for (const auto& [from, to] : m) {
        sqlite3_bind_int64(st, 1, no++);
        // SQLITE_STATIC makes SQLite use the text where it lies. That holds because the string
        // belongs to m, which outlives the step.
        sqlite3_bind_text(st, 2, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            die(std::string("bare insert: ") + sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    // The statement must go before the close: sqlite3_close refuses a connection that still has
    // one.
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        die(std::string("bare insert: ") + sqlite3_errmsg(db));
    sqlite3_close(db);
}

// Both names are resolved against the open folder, so the path is not walked again for each file.
// The first failure ends the run, with the earlier renames left in place.
void bareRenames(const std::string& folder, const Mapping& m, bool back) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (const auto& [cur, conv] : m) {
        const char* from = back ? conv.c_str() : cur.c_str();
        const char* to = back ? cur.c_str() : conv.c_str();
        if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) != 0)
            die(std::string("renameat2 ") + from + " -> " + to + ": " + std::strerror(errno));
    }
    ::close(dir);
}

double bareFsync(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // The open and the close stay outside the timing; the figure is of the directory's flush
    // alone.
    const double t = timed([&] { ::fsync(dir); });
    ::close(dir);
    return t;
}

// title.idx read whole, decoded, each line's fields unwrapped and its key replaced, encoded and
// written through a temporary file that is fsync'd and renamed into place: title.csv as the
// program writes it, with nothing checked that this data does not need.
void bareTitleList(const std::string& folder, const std::unordered_map<std::string, std::string>& names) {
    const std::string text = iconvAll("UTF-8", "CP932", readWhole(folder + "/title.idx"));
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without CR LF runs to the end of the text; pos then lands past the end and
        // the loop stops.
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        for (bool first = true; !line.empty(); first = false) {
            const std::size_t comma = line.find(',');
            std::string_view field = line.substr(0, comma);
            // Drops the leading =" and the closing quote: ="S0000001.TIF" has 15 characters, and
            // 12 are kept from the third on.
            if (field.size() > 2 && field[0] == '=')
                field = field.substr(2, field.size() - 3);
            out += '"';
            if (first) {
                // Only a line's first field is looked up; a key that is not in the map keeps its
                // own text.
                auto it = names.find(std::string(field));
                out += it != names.end() ? it->second : std::string(field);
            } else {
                out += field;
            }
            out += '"';
            // The break must come before remove_prefix: npos + 1 wraps to 0, and the same field
            // would be read again without end.
            if (comma == std::string_view::npos)
                break;
            out += ',';
            line.remove_prefix(comma + 1);
        }
        out += "\r\n";
        pos = end + 2;
    }
    const std::string bytes = iconvAll("CP932", "UTF-8", out);
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // swaps the file in a single step.
    const std::string tmp = folder + "/.bare-title.tmp", csv = folder + "/title.csv";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        die("bare title list: cannot write");
    ::close(fd);
    ::rename(tmp.c_str(), csv.c_str());
    // Syncing the file does not cover its new name; the directory needs its own fsync for the
    // rename to last.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
}

// Runs a program without a shell, so patterns such as S*.TIF reach it unexpanded. Gives its exit
// code, or -1 when the fork or the wait fails or a signal ended it.
int runTool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinFile) {
    const pid_t pid = fork();
    // The child leaves by execv or _exit only, so the parent's buffered output and exit handlers
    // do not run a second time.
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            _exit(126);
        if (!stdinFile.empty()) {
            const int in = ::open(stdinFile.c_str(), O_RDONLY);
            ::dup2(in, 0);
            ::close(in);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execv needs the null at the end, and it does not search PATH: argv[0] has to be a usable
        // path, as findProgram returns.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mmv puts what * matched in place of #1: S0000001.TIF becomes AA0000001.TIF. These are not the
// mapping's names, so the way back needs its own pattern.
bool mmvRenames(const std::string& mmv, const std::string& folder, bool back) {
    return runTool({mmv, "-r", back ? "AA*.TIF" : "S*.TIF", back ? "S#1.TIF" : "AA#1.TIF"}, folder, "") == 0;
}

// The first executable candidate wins, so the order is the preference. An empty result means none
// was found.
std::string findProgram(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (::access(c.c_str(), X_OK) == 0)
            return c;
    return {};
}

} // namespace bench
