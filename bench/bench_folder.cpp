// The folder benchmark: tifnamer's commands on folders of 1,000, 10,000 and 100,000 scans, timed
// side by side with what the machine can do at best (bare system calls, bare SQLite, a bare title
// list rewrite) and with the tools a user would reach for instead (file-rename, a Python script),
// then the window itself with the whole table in its grid. Run by hand: it is no test.
//
//   build/bench/bench_folder [--sizes 1000,10000,100000] [--repeat R] [--dir FOLDER] [--keep]
//
// Each size runs in two child processes of its own (the commands without a window, then the
// window), so that the peak memory of one does not hide in another's. Times are the fastest of
// R runs (5 unless told).

#include "platform/toolkit.h"
#include "workbench/conversion_db.h"
#include "workbench/main_window.h"
#include "workbench/rename_commands.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

template <class F> double timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    return seconds(t0, Clock::now());
}

// The fastest of the runs: the machine's noise (other work, a neighbour on the host) only ever
// adds time, to the commands and the baselines alike.
double fastest(const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_folder: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(2);
}

// ---- results, sent from a child to the parent as "key value" lines ------------------------------

class Report {
public:
    explicit Report(int fd) : out_(fdopen(fd, "w")) {}
    ~Report() {
        if (out_)
            std::fclose(out_);
    }
    void add(const std::string& key, double v) { samples_[key].push_back(v); }
    void set(const std::string& key, double v) { samples_[key] = {v}; }
    void note(const std::string& text) { notes_.push_back(text); }
    void flush() {
        for (auto& [k, v] : samples_)
            std::fprintf(out_, "%s %.9g\n", k.c_str(), fastest(v));
        for (auto& n : notes_)
            std::fprintf(out_, "note %s\n", n.c_str());
        samples_.clear();
        notes_.clear();
        std::fflush(out_);
    }

private:
    FILE* out_;
    std::map<std::string, std::vector<double>> samples_;
    std::vector<std::string> notes_;
};

// ---- the folder --------------------------------------------------------------------------------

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
    out.resize(out.size() - ol);
    return out;
}

std::string scanName(std::size_t i) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "S%07zu.TIF", i);
    return buf;
}

// N small files (a TIFF header each: the renames do not depend on the size) and title.idx in the
// office's format, one line a file, Shift JIS with CR LF.
void makeFolder(const std::string& folder, std::size_t n) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    static const char header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    for (std::size_t i = 1; i <= n; ++i) {
        const int fd = ::openat(dir, scanName(i).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ::write(fd, header, sizeof header) != sizeof header)
            die("cannot make " + scanName(i) + ": " + std::strerror(errno));
        ::close(fd);
    }
    const std::string title = cp932("見積書 第"), number = cp932("号");
    std::string idx;
    idx.reserve(n * 40);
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

using Mapping = std::vector<std::pair<std::string, std::string>>; // current -> converted, name order

Mapping readMapping(const std::string& folder) {
    Mapping m;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(tifnamer::databasePath(folder).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        die("cannot read the conversion database");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT 現在名, 変換名 FROM 変換ＴＢ ORDER BY 現在名 COLLATE NOCASE, rowid", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        m.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return m;
}

bool exists(const std::string& folder, const std::string& name) {
    struct stat st {};
    return ::stat((folder + "/" + name).c_str(), &st) == 0;
}

// Every file has the name on the given side of the mapping.
bool allNamed(const std::string& folder, const Mapping& m, bool converted) {
    for (const auto& [from, to] : m)
        if (!exists(folder, converted ? to : from))
            return false;
    return true;
}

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

void removeDatabase(const std::string& folder) {
    const std::string db = tifnamer::databasePath(folder);
    ::unlink(db.c_str());
    ::unlink((db + "-journal").c_str());
}

// ---- baselines ---------------------------------------------------------------------------------

std::size_t bareListing(const std::string& folder) {
    std::size_t n = 0;
    DIR* d = opendir(folder.c_str());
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
    sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; BEGIN;"
                     "CREATE TABLE t (no INTEGER NOT NULL, cur TEXT, conv TEXT); CREATE UNIQUE INDEX ix ON t (no);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t (no, cur) VALUES (?, ?)", -1, &st, nullptr);
    std::int64_t no = 0;
    for (const auto& [from, to] : m) {
        sqlite3_bind_int64(st, 1, no++);
        sqlite3_bind_text(st, 2, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            die(std::string("bare insert: ") + sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        die(std::string("bare insert: ") + sqlite3_errmsg(db));
    sqlite3_close(db);
}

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
    const double t = timed([&] { ::fsync(dir); });
    ::close(dir);
    return t;
}

std::string iconvAll(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    std::string out(in.size() * 3 + 16, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size(), ol = out.size();
    char* op = out.data();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
        die("bare title list: iconv failed");
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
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
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        for (bool first = true; !line.empty(); first = false) {
            const std::size_t comma = line.find(',');
            std::string_view field = line.substr(0, comma);
            if (field.size() > 2 && field[0] == '=')
                field = field.substr(2, field.size() - 3);
            out += '"';
            if (first) {
                auto it = names.find(std::string(field));
                out += it != names.end() ? it->second : std::string(field);
            } else {
                out += field;
            }
            out += '"';
            if (comma == std::string_view::npos)
                break;
            out += ',';
            line.remove_prefix(comma + 1);
        }
        out += "\r\n";
        pos = end + 2;
    }
    const std::string bytes = iconvAll("CP932", "UTF-8", out);
    const std::string tmp = folder + "/.bare-title.tmp", csv = folder + "/title.csv";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
        die("bare title list: cannot write");
    ::close(fd);
    ::rename(tmp.c_str(), csv.c_str());
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
}

// A program run with its standard input from a file, in `cwd`; its exit status, or -1.
int runTool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinFile) {
    const pid_t pid = fork();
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
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string findProgram(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (::access(c.c_str(), X_OK) == 0)
            return c;
    return {};
}

// ---- the commands ------------------------------------------------------------------------------

class NoBar : public sys::ProgressSink {
  public:
    void setMin(long) override {}
    void setMax(long) override {}
    void setValue(long v) override { v_ = v; }
    long value() const override { return v_; }

private:
    long v_ = 0;
};

// The system's renames, with the time of the first one's start and of the last one's end.
class TimedOps : public tifnamer::FileOps {
public:
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        const auto start = Clock::now();
        if (count == 0)
            first = start;
        const int e = FileOps::renameNoReplace(dirfd, from, to);
        last = Clock::now();
        inCalls += last - start;
        ++count;
        return e;
    }
    Clock::time_point first, last;
    Clock::duration inCalls{};
    std::size_t count = 0;
};

const tifnamer::PatternTexts kPattern{"AA", "0", "5", "3", "8"};

bool warned(const sys::ScriptedAnswers& script, std::size_t from, std::string* text) {
    for (std::size_t i = from; i < script.shown().size(); ++i)
        if (script.shown()[i].icon == sys::Icon::Exclamation) {
            *text = script.shown()[i].text;
            return true;
        }
    return false;
}

struct PassTimes {
    double whole = 0, check = 0, renames = 0, after = 0;
    double between = 0; // of the renames' span, the time outside the rename calls (the pass's own steps)
};

PassTimes timedPass(bool back, const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                    sys::ScriptedAnswers& script) {
    TimedOps ops;
    const std::size_t shown = script.shown().size();
    const auto t0 = Clock::now();
    const tifnamer::PassEnd end = back ? tifnamer::renameBack(folder, text5, bar, {}, ops)
                                       : tifnamer::renameToConverted(folder, text5, bar, {}, ops);
    const auto t1 = Clock::now();
    std::string text;
    if (end != tifnamer::PassEnd::Done || warned(script, shown, &text))
        die(std::string(back ? "Command5" : "Command7") + " did not finish: " + text);
    const double span = seconds(ops.first, ops.last);
    return {seconds(t0, t1), seconds(t0, ops.first), span, seconds(ops.last, t1),
            span - std::chrono::duration<double>(ops.inCalls).count()};
}

// Child 1: the commands' functions and the baselines, R times over the same files.
void runCommands(const std::string& root, std::size_t n, int repeat, Report& rep) {
    const std::string folder = root + "/scans";
    std::fprintf(stderr, "  N=%zu: making %zu files and title.idx ...\n", n, n);
    makeFolder(folder, n);
    const long basePeak = peakKiB();

    const std::string perl = findProgram({"/usr/bin/file-rename"});
    const std::string python = findProgram({"/usr/bin/python3", "/usr/local/bin/python3"});
    if (perl.empty())
        rep.note("file-rename not found (apt-get install rename): its baseline is skipped");
    if (python.empty())
        rep.note("python3 not found: its baseline is skipped");
    const std::string mapFile = root + "/mapping.tsv", sourcesFile = root + "/sources.txt";
    const std::string script = root + "/rename_map.py";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        std::fputs("import os, sys\n"
                   "os.chdir(sys.argv[1])\n"
                   "with open(sys.argv[2], encoding='utf-8') as f:\n"
                   "    for line in f:\n"
                   "        old, new = line.rstrip('\\n').split('\\t')\n"
                   "        os.rename(old, new)\n",
                   f);
        std::fclose(f);
    }
    const std::string perlExpr = "BEGIN { our %m; open(my $f, '<', $ENV{BENCH_MAP}) or die;"
                                 " while (<$f>) { chomp; my ($o, $n) = split /\\t/; $m{$o} = $n } }"
                                 " our %m; $_ = $m{$_} if exists $m{$_}";
    ::setenv("BENCH_MAP", mapFile.c_str(), 1);

    Mapping mapping;
    std::unordered_map<std::string, std::string> names;
    sys::ScriptedAnswers answers;
    for (int r = 0; r < repeat; ++r) {
        std::fprintf(stderr, "  N=%zu: run %d of %d\n", n, r + 1, repeat);
        removeDatabase(folder);
        std::string warning;
        std::size_t shown = answers.shown().size();
        const double c1 = timed([&] {
            if (!tifnamer::createConversionDatabase(folder))
                die("Command1 failed");
        });
        if (warned(answers, shown, &warning))
            die("Command1: " + warning);
        const double c3 = timed([&] {
            if (!tifnamer::buildNameIndex(folder))
                die("Command3 failed");
        });
        std::optional<std::size_t> count;
        const double c4 = timed([&] { count = tifnamer::makeConvertedNames(folder, kPattern); });
        if (!count || *count != n || warned(answers, shown, &warning))
            die("Command4 named " + std::to_string(count.value_or(0)) + " records: " + warning);
        const std::string text5 = std::to_string(*count);
        NoBar bar;
        const PassTimes c7 = timedPass(false, folder, text5, bar, answers);
        if (r == 0) {
            mapping = readMapping(folder);
            if (mapping.size() != n || !allNamed(folder, mapping, true))
                die("after Command7 the files do not have their converted names");
            for (const auto& [from, to] : mapping)
                names.emplace(from, to);
            fs::copy_file(folder + "/title.csv", root + "/title.csv.command", fs::copy_options::overwrite_existing);
        }
        const PassTimes c5 = timedPass(true, folder, text5, bar, answers);
        if (r == 0 && (!allNamed(folder, mapping, false) || exists(folder, "title.csv")))
            die("after Command5 the files do not have their names back");
        if (r == 0)
            rep.set("peak_road", static_cast<double>(peakKiB()));
        rep.add("c1", c1);
        rep.add("c3", c3);
        rep.add("c4", c4);
        rep.add("c7", c7.whole);
        rep.add("c7_check", c7.check);
        rep.add("c7_renames", c7.renames);
        rep.add("c7_between", c7.between);
        rep.add("c7_after", c7.after);
        rep.add("c5", c5.whole);
        rep.add("c5_check", c5.check);
        rep.add("c5_renames", c5.renames);
        rep.add("c5_between", c5.between);
        rep.add("c5_after", c5.after);

        if (r == 0) {
            FILE* mf = std::fopen(mapFile.c_str(), "w");
            FILE* sf = std::fopen(sourcesFile.c_str(), "w");
            for (const auto& [from, to] : mapping) {
                std::fprintf(mf, "%s\t%s\n", from.c_str(), to.c_str());
                std::fprintf(sf, "%s\n", from.c_str());
            }
            std::fclose(mf);
            std::fclose(sf);
        }

        rep.add("b_list", timed([&] {
                    if (bareListing(folder) != n + 2) // the scans, title.idx and the database
                        die("bare listing: wrong count");
                }));
        rep.add("b_insert", timed([&] { bareInsert(root + "/bare-insert.db", mapping); }));
        rep.add("b_rename", timed([&] { bareRenames(folder, mapping, false); }));
        rep.add("b_fsync", bareFsync(folder));
        rep.add("b_title", timed([&] { bareTitleList(folder, names); }));
        if (r == 0 && readWhole(folder + "/title.csv") != readWhole(root + "/title.csv.command"))
            rep.note("the bare title list differs from the command's title.csv (check the benchmark)");
        ::unlink((folder + "/title.csv").c_str());
        rep.add("b_back", timed([&] { bareRenames(folder, mapping, true); }));

        if (!perl.empty()) {
            int status = 0;
            rep.add("t_perl", timed([&] { status = runTool({perl, "-e", perlExpr}, folder, sourcesFile); }));
            if (status != 0 || !allNamed(folder, mapping, true))
                die("file-rename did not rename every file (status " + std::to_string(status) + ")");
            bareRenames(folder, mapping, true);
        }
        if (!python.empty()) {
            int status = 0;
            rep.add("t_python", timed([&] { status = runTool({python, script, folder, mapFile}, root, ""); }));
            if (status != 0 || !allNamed(folder, mapping, true))
                die("the Python script did not rename every file (status " + std::to_string(status) + ")");
            bareRenames(folder, mapping, true);
        }
    }
    rep.set("peak_base", static_cast<double>(basePeak));
    rep.set("peak_all", static_cast<double>(peakKiB()));
}

// ---- the window --------------------------------------------------------------------------------

// Counts the bar's paints and the values they showed.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            values.push_back(static_cast<QProgressBar*>(o)->value());
        }
        return false;
    }
    int paints = 0;
    std::vector<int> values;
};

// The window's own paints during a pass. A thread stands in for the window manager and asks for a
// repaint every 5 ms, which the window carries out when it takes the request, as it does an expose;
// the figure is the longest stretch in which no paint was processed, from the click to the end of
// the command.
class PaintGaps : public QObject {
public:
    explicit PaintGaps(QWidget* w) : w_(w) { w_->installEventFilter(this); }
    ~PaintGaps() override {
        stop();
        w_->removeEventFilter(this);
    }
    void start() {
        times_.assign(1, Clock::now());
        running_ = true;
        asker_ = std::thread([this] {
            while (running_) {
                // One request at a time, as the window system merges exposes that wait.
                if (!asked_.exchange(true))
                    QMetaObject::invokeMethod(
                        w_,
                        [this] {
                            asked_ = false;
                            w_->repaint();
                        },
                        Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // The longest gap in seconds, and the paints processed.
    std::pair<double, int> stop() {
        if (!running_)
            return {0, 0};
        running_ = false;
        asker_.join();
        times_.push_back(Clock::now());
        QApplication::processEvents(); // the last request, so that the next start begins clean
        asked_ = false;
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 1; i < times_.size(); ++i)
            if (seconds(times_[i - 1], times_[i]) > worst) {
                worst = seconds(times_[i - 1], times_[i]);
                at = i;
            }
        std::fprintf(stderr, "  longest gap without a paint: %.1f ms, from +%.1f ms after the click\n", worst * 1e3,
                     seconds(times_[0], times_[at - 1]) * 1e3);
        return {worst, static_cast<int>(times_.size()) - 2};
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == w_ && e->type() == QEvent::Paint && running_)
            times_.push_back(Clock::now());
        return false;
    }

private:
    QWidget* w_;
    std::atomic<bool> running_{false};
    std::atomic<bool> asked_{false};
    std::thread asker_;
    std::vector<Clock::time_point> times_;
};

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

void pressKey(QWidget* w, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

// Child 2: the road through the real window, then the bar's cost, side by side.
void runWindow(const std::string& root, std::size_t n, int repeat, Report& rep) {
    const std::string folder = root + "/scans";
    removeDatabase(folder);
    ::unlink((folder + "/title.csv").c_str());
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    int argc = 1;
    char arg0[] = "bench_folder";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    ui::setUpApplication();
    sys::ScriptedAnswers answers;
    tifnamer::Form1 form;
    form.show();
    settle();

    const double list = timed([&] {
        if (!form.Dir1->setPath(QString::fromStdString(folder)))
            die("Dir1 cannot show the folder");
        settle();
        form.File1->viewport()->repaint();
    });
    if (form.File1->files().size() != static_cast<qsizetype>(n + 1))
        die("File1 shows " + std::to_string(form.File1->files().size()) + " files");
    rep.set("w_filelist", list);

    auto click = [&](QPushButton* b, const char* name) {
        if (!b->isEnabled())
            die(std::string(name) + " is not enabled");
        const std::size_t shown = answers.shown().size();
        const double t = timed([&] {
            b->click();
            settle();
        });
        std::string warning;
        if (warned(answers, shown, &warning))
            die(std::string(name) + ": " + warning);
        return t;
    };
    rep.set("w_c1", click(form.Command1, "Command1"));
    rep.set("w_c3", click(form.Command3, "Command3"));
    rep.set("w_c4", click(form.Command4, "Command4"));

    // Command6: from the click until the first rows are painted.
    form.Data1->model()->clear();
    settle();
    const double grid = timed([&] {
        form.Command6->click();
        settle();
        form.DBGrid1->viewport()->repaint();
    });
    auto* model = form.Data1->model();
    if (model->rowCount() != static_cast<int>(n) || form.DBGrid1->rowAt(0) != 0 ||
        model->data(model->index(0, 1), Qt::DisplayRole).toString() != QStringLiteral("S0000001.TIF"))
        die("the grid does not show the table from its first row");
    rep.set("w_grid", grid);

    // Ctrl+End from the first cell to the last row, as the user does it.
    form.DBGrid1->setFocus();
    form.DBGrid1->setCurrentIndex(model->index(0, 2));
    settle();
    const double end = timed([&] {
        pressKey(form.DBGrid1, Qt::Key_End, Qt::ControlModifier);
        settle();
        form.DBGrid1->viewport()->repaint();
    });
    const int lastVisible = form.DBGrid1->rowAt(form.DBGrid1->viewport()->height() - 2);
    if (form.DBGrid1->currentIndex().row() != static_cast<int>(n) - 1 ||
        (lastVisible != static_cast<int>(n) - 1 && lastVisible != -1))
        die("Ctrl+End did not bring the last row into view");
    rep.set("w_ctrl_end", end);

    // The scroll bar dragged from top to bottom in 100 steps: the slowest step.
    QScrollBar* bar = form.DBGrid1->verticalScrollBar();
    double worst = 0;
    for (int k = 0; k <= 100; ++k) {
        worst = std::max(worst, timed([&] {
                             bar->setValue(static_cast<int>(static_cast<qint64>(bar->maximum()) * k / 100));
                             form.DBGrid1->viewport()->repaint();
                         }));
    }
    rep.set("w_scroll_worst", worst);

    PaintCounter counter;
    form.ProgressBar1->installEventFilter(&counter);
    PaintGaps gaps(&form);
    gaps.start();
    rep.set("w_c7", click(form.Command7, "Command7"));
    const auto [c7Gap, c7Frames] = gaps.stop();
    rep.set("w_c7_gap", c7Gap);
    rep.set("w_c7_frames", c7Frames);
    rep.set("w_c7_paints", counter.paints);
    int rises = 0;
    for (std::size_t i = 1; i < counter.values.size(); ++i)
        rises += counter.values[i] > counter.values[i - 1];
    rep.set("w_c7_rises", rises);
    counter.paints = 0;
    counter.values.clear();
    gaps.start();
    rep.set("w_c5", click(form.Command5, "Command5"));
    const auto [c5Gap, c5Frames] = gaps.stop();
    rep.set("w_c5_gap", c5Gap);
    rep.set("w_c5_frames", c5Frames);
    rep.set("w_c5_paints", counter.paints);
    form.ProgressBar1->removeEventFilter(&counter);
    rep.set("peak_window", static_cast<double>(peakKiB()));

    // The same passes with the window's bar and with none, alternately.
    const std::string text5 = form.Text5->text().toStdString();
    NoBar none;
    for (int r = 0; r < repeat; ++r) {
        // Either order in turn, so that a drift of the machine favours neither.
        for (const bool withBar : {r % 2 == 1, r % 2 == 0}) {
            sys::ProgressSink& sink = withBar ? static_cast<sys::ProgressSink&>(*form.ProgressBar1) : none;
            const PassTimes c7 = timedPass(false, folder, text5, sink, answers);
            const PassTimes c5 = timedPass(true, folder, text5, sink, answers);
            rep.add(withBar ? "bar_c7" : "nobar_c7", c7.whole);
            rep.add(withBar ? "bar_c5" : "nobar_c5", c5.whole);
        }
    }
}

// ---- the parent: one pair of children per size, one table ---------------------------------------

using Results = std::map<std::string, double>;

Results runChild(const std::function<void(Report&)>& body, std::vector<std::string>& notes, bool& ok) {
    int fds[2];
    if (::pipe(fds) != 0)
        die("pipe");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        Report rep(fds[1]);
        body(rep);
        rep.flush();
        std::fflush(stderr);
        _exit(0);
    }
    ::close(fds[1]);
    Results res;
    FILE* in = fdopen(fds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        if (s.rfind("note ", 0) == 0) {
            notes.push_back(s.substr(5));
            continue;
        }
        const auto sp = s.find(' ');
        if (sp != std::string::npos)
            res[s.substr(0, sp)] = std::atof(s.c_str() + sp + 1);
    }
    std::fclose(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return res;
}

std::string fsName(const std::string& path) {
    struct statfs s {};
    if (statfs(path.c_str(), &s) != 0)
        return "?";
    switch (s.f_type) {
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case TMPFS_MAGIC:
        return "tmpfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlayfs";
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(s.f_type));
        return buf;
    }
    }
}

std::string defaultRoot() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path() && exe.parent_path().has_parent_path())
        return (exe.parent_path().parent_path() / "bench-tmp").string();
    return (fs::current_path() / "bench-tmp").string();
}

std::string ms(double s) {
    char buf[32];
    if (s < 0)
        return "—";
    if (s < 0.01)
        std::snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
    else if (s < 10)
        std::snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

std::string ratio(double r) {
    char buf[32];
    if (!(r > 0))
        return "—";
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

std::string withCommas(std::size_t n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
        s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{1000, 10000, 100000};
    int repeatArg = 0;
    std::string root = defaultRoot();
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--sizes") {
            sizes.clear();
            std::string v = value();
            for (std::size_t p = 0; p <= v.size();) {
                const std::size_t c = std::min(v.find(',', p), v.size());
                sizes.push_back(std::stoul(v.substr(p, c - p)));
                p = c + 1;
            }
        } else if (a == "--repeat") {
            repeatArg = std::stoi(value());
        } else if (a == "--dir") {
            root = value();
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::printf("usage: %s [--sizes 1000,10000,100000] [--repeat R] [--dir FOLDER] [--keep]\n", argv[0]);
            return a == "--help" ? 0 : 2;
        }
    }
    for (std::size_t n : sizes)
        if (n == 0 || n > 100000)
            die("sizes run from 1 to 100,000 (the names AA_00000.TIF to AA_99999.TIF)");
    fs::create_directories(root);
    root = fs::canonical(root).string();
    const std::string fsType = fsName(root);

    std::vector<Results> cmd(sizes.size()), win(sizes.size());
    std::vector<int> repeats(sizes.size());
    std::vector<std::string> notes;
    bool allOk = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t n = sizes[i];
        const int repeat = repeatArg > 0 ? repeatArg : 5;
        repeats[i] = repeat;
        const std::string dir = root + "/n" + std::to_string(n);
        std::fprintf(stderr, "N=%zu (%d runs) in %s\n", n, repeat, dir.c_str());
        bool ok = true;
        cmd[i] = runChild([&](Report& rep) { runCommands(dir, n, repeat, rep); }, notes, ok);
        allOk = allOk && ok;
        if (ok) {
            win[i] = runChild([&](Report& rep) { runWindow(dir, n, repeat, rep); }, notes, ok);
            allOk = allOk && ok;
        }
        if (!keep)
            fs::remove_all(dir);
    }
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());

    auto get = [&](const std::vector<Results>& v, std::size_t i, const std::string& k) {
        auto it = v[i].find(k);
        return it == v[i].end() ? -1.0 : it->second;
    };
    auto c = [&](std::size_t i, const std::string& k) { return get(cmd, i, k); };
    auto w = [&](std::size_t i, const std::string& k) { return get(win, i, k); };

    std::printf("tifnamer folder benchmark: %s, %s\n", root.c_str(), fsType.c_str());
    std::printf("times are the fastest of the runs of each size, all in this one run; ratios are of those\n\n");
    std::printf("%-46s", "");
    for (std::size_t i = 0; i < sizes.size(); ++i)
        std::printf("%16s", ("N=" + withCommas(sizes[i])).c_str());
    std::printf("\n%-46s", "runs");
    for (std::size_t i = 0; i < sizes.size(); ++i)
        std::printf("%16d", repeats[i]);
    std::printf("\n");
    auto row = [&](const std::string& label, const std::function<std::string(std::size_t)>& cell) {
        std::printf("%-46s", label.c_str());
        for (std::size_t i = 0; i < sizes.size(); ++i)
            std::printf("%16s", cell(i).c_str());
        std::printf("\n");
    };
    auto section = [](const char* t) { std::printf("%s\n", t); };
    auto timeRow = [&](const std::string& label, const std::string& key) {
        row(label, [&](std::size_t i) { return ms(c(i, key)); });
    };
    auto winRow = [&](const std::string& label, const std::string& key) {
        row(label, [&](std::size_t i) { return ms(w(i, key)); });
    };

    section("commands (their functions, boxes answered by script)");
    timeRow("  Command1  create ＠ＦＤＢ.MDB, record files", "c1");
    timeRow("  Command3  name index", "c3");
    timeRow("  Command4  converted names", "c4");
    timeRow("  Command7  whole", "c7");
    timeRow("            read, check, journal", "c7_check");
    timeRow("            renames (first to last)", "c7_renames");
    timeRow("              of which between the renames", "c7_between");
    timeRow("            fsync, title.csv, journal end", "c7_after");
    timeRow("  Command5  whole", "c5");
    timeRow("            read, check, journal", "c5_check");
    timeRow("            renames (first to last)", "c5_renames");
    timeRow("              of which between the renames", "c5_between");
    timeRow("            fsync, title.csv gone, journal end", "c5_after");
    section("baselines");
    timeRow("  readdir loop (listing)", "b_list");
    timeRow("  SQLite insert, one transaction", "b_insert");
    timeRow("  renameat2 loop, same mapping", "b_rename");
    timeRow("  fsync of the folder after it", "b_fsync");
    timeRow("  renameat2 loop, back", "b_back");
    timeRow("  title list read-decode-write (+fsync)", "b_title");
    timeRow("  file-rename (Perl), same mapping", "t_perl");
    timeRow("  Python os.rename script, same mapping", "t_python");

    struct Target {
        std::string label;
        double limit;
        std::function<double(std::size_t)> value;
        bool strict = false; // "under" rather than "at most"
    };
    const std::vector<Target> targets{
        {"  C7 renames / renameat2 loop", 1.15, [&](std::size_t i) { return c(i, "c7_renames") / c(i, "b_rename"); }},
        {"  C7 / (loop + fsync + title list)", 1.4,
         [&](std::size_t i) { return c(i, "c7") / (c(i, "b_rename") + c(i, "b_fsync") + c(i, "b_title")); }},
        {"  C1 / (listing + insert)", 2.0, [&](std::size_t i) { return c(i, "c1") / (c(i, "b_list") + c(i, "b_insert")); }},
        {"  (C3 + C4) / C1", 1.0, [&](std::size_t i) { return (c(i, "c3") + c(i, "c4")) / c(i, "c1"); }, true},
        {"  C7 renames / file-rename", 1.0, [&](std::size_t i) { return c(i, "c7_renames") / c(i, "t_perl"); }, true},
        {"  C7 renames / Python script", 1.0, [&](std::size_t i) { return c(i, "c7_renames") / c(i, "t_python"); },
         true},
    };
    std::vector<std::string> verdicts;
    section("ratios (target)");
    for (const Target& t : targets) {
        char label[96];
        std::snprintf(label, sizeof label, "%s (%s %.2f)", t.label.c_str(), t.strict ? "<" : "<=", t.limit);
        row(label, [&](std::size_t i) {
            const double r = (c(i, "c1") < 0) ? -1 : t.value(i);
            if (r > 0 && (t.strict ? r >= t.limit : r > t.limit))
                verdicts.push_back(t.label.substr(2) + " misses at N=" + withCommas(sizes[i]) + ": " + ratio(r));
            return ratio(r);
        });
    }
    row("  C5 / renameat2 loop back (information)", [&](std::size_t i) { return ratio(c(i, "c5") / c(i, "b_back")); });
    row("  C7 whole / file-rename (information)", [&](std::size_t i) { return ratio(c(i, "c7") / c(i, "t_perl")); });
    row("  C7 whole / Python (information)", [&](std::size_t i) { return ratio(c(i, "c7") / c(i, "t_python")); });

    // Cost per file at the largest size over that at the next smaller one.
    std::size_t big = sizes.size(), small = sizes.size();
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (big == sizes.size() || sizes[i] > sizes[big])
            big = i;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (i != big && (small == sizes.size() || sizes[i] > sizes[small]))
            small = i;
    if (small != sizes.size()) {
        std::printf("cost per file, N=%s over N=%s (target <= 1.30)\n", withCommas(sizes[big]).c_str(),
                    withCommas(sizes[small]).c_str());
        auto flat = [&](const std::string& label, const std::vector<Results>& v, const std::string& key, bool target) {
            const double r = (get(v, big, key) / sizes[big]) / (get(v, small, key) / sizes[small]);
            std::printf("  %-44s%16s%s\n", label.c_str(), ratio(r).c_str(), target ? "" : "  (information)");
            if (target && r > 1.3)
                verdicts.push_back("cost per file of " + label + " grows " + ratio(r) + "x");
        };
        flat("Command1", cmd, "c1", true);
        flat("Command3", cmd, "c3", true);
        flat("Command4", cmd, "c4", true);
        flat("Command7", cmd, "c7", true);
        flat("Command7 renames", cmd, "c7_renames", true);
        flat("Command5", cmd, "c5", true);
        flat("renameat2 loop", cmd, "b_rename", false);
        flat("readdir + insert baselines", cmd, "b_insert", false);
        flat("window: Command6 to first rows", win, "w_grid", false);
    }

    section("window (offscreen), through its controls");
    winRow("  file list shows the folder (< 1 s)", "w_filelist");
    winRow("  Command6 until the first rows (< 0.5 s)", "w_grid");
    winRow("  Ctrl+End to the last row", "w_ctrl_end");
    winRow("  scroll bar top to bottom, slowest of 100", "w_scroll_worst");
    winRow("  Command1 click", "w_c1");
    winRow("  Command3 click (shows the table)", "w_c3");
    winRow("  Command4 click (shows the table)", "w_c4");
    winRow("  Command7 click", "w_c7");
    row("    bar paints / rises during it", [&](std::size_t i) {
        return std::to_string(static_cast<int>(w(i, "w_c7_paints"))) + " / " +
               std::to_string(static_cast<int>(w(i, "w_c7_rises")));
    });
    winRow("  Command5 click", "w_c5");
    row("    bar paints during it", [&](std::size_t i) { return std::to_string(static_cast<int>(w(i, "w_c5_paints"))); });
    row("  Command7: window paints / longest gap (< 200 ms)", [&](std::size_t i) {
        return std::to_string(static_cast<int>(w(i, "w_c7_frames"))) + " / " + ms(w(i, "w_c7_gap"));
    });
    row("  Command5: window paints / longest gap (< 200 ms)", [&](std::size_t i) {
        return std::to_string(static_cast<int>(w(i, "w_c5_frames"))) + " / " + ms(w(i, "w_c5_gap"));
    });
    row("  Command7 with the bar / without", [&](std::size_t i) { return ratio(w(i, "bar_c7") / w(i, "nobar_c7")); });
    row("  Command5 with the bar / without", [&](std::size_t i) { return ratio(w(i, "bar_c5") / w(i, "nobar_c5")); });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string at = " at N=" + withCommas(sizes[i]);
        if (w(i, "w_filelist") > 1.0)
            verdicts.push_back("file list takes " + ms(w(i, "w_filelist")) + at);
        if (w(i, "w_grid") > 0.5)
            verdicts.push_back("Command6 to first rows takes " + ms(w(i, "w_grid")) + at);
        for (const char* k : {"w_c7_gap", "w_c5_gap"})
            if (w(i, k) > 0.2)
                verdicts.push_back(std::string(k[3] == '7' ? "Command7" : "Command5") + " leaves the window " +
                                   ms(w(i, k)) + " without a paint" + at);
    }

    section("peak memory (max RSS of the process)");
    auto mib = [](double kib) {
        char buf[32];
        if (kib < 0)
            return std::string("—");
        std::snprintf(buf, sizeof buf, "%.1f MiB", kib / 1024);
        return std::string(buf);
    };
    row("  folder made, before the first command", [&](std::size_t i) { return mib(c(i, "peak_base")); });
    row("  road through the functions (C1..C5)", [&](std::size_t i) { return mib(c(i, "peak_road")); });
    row("  road through the window (< 200 MB)", [&](std::size_t i) { return mib(w(i, "peak_window")); });
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (w(i, "peak_window") > 200e6 / 1024)
            verdicts.push_back("window road peaks at " + mib(w(i, "peak_window")) + " at N=" + withCommas(sizes[i]));

    for (const auto& n : notes)
        std::printf("note: %s\n", n.c_str());
    if (!allOk)
        std::printf("SOME RUNS FAILED (see the messages above); their figures are missing\n");
    std::printf("%s\n", verdicts.empty() ? "every target holds" : "targets missed:");
    for (const auto& v : verdicts)
        std::printf("  %s\n", v.c_str());
    return allOk ? 0 : 1;
}
