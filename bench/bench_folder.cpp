// SPDX-License-Identifier: GPL-3.0-or-later
// The folder benchmark: tifnamer's commands on folders of 1,000 to 1,000,000 scans, timed side by
// side with what the machine can do at best (a bare renameat2 loop over the same mapping) and with
// the tools a user would reach for instead (a Python script, file-rename, mmv), then the window
// itself. Run by hand (make bench): it is no test.
//
//   build/bench/bench_folder [--sizes 1000,10000,100000 (up to 1000000)] [--repeat R] [--dir FOLDER] [--keep]
//                            [--window-only] [--only start|start-db|memory|window]
//
// Each size runs in processes of their own: the folder made; the window started in it (to its
// first paint), without and with its database; the road through the functions once (its peak
// memory alone); the contenders, R rounds (3 unless told) each in rotated order, a sync before
// every timed run; the road through the window. Times are medians with their range; ratios are
// taken within each round and their median given.
//
// --only runs one of the children in the process itself, on the folder an earlier --keep left (made
// when missing), and prints its figures: for a profiler such as heaptrack, which follows no fork.
//
// The parts: folder_fixture.cpp makes the folder, folder_baselines.cpp the machine's best and the
// other tools, folder_commands.cpp and folder_window.cpp the children; this file the parent and
// its table.

#include "bench/bench_folder.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace bench;

namespace {

// ---- the parent: one pair of children per size, one table ---------------------------------------

using Results = std::map<std::string, Stat>;

// Runs body in a forked child and gathers what it reports through a pipe, in the form
// Report::flush writes: "c7 0.52 0.5 0.61 3" becomes res["c7"] with median, min, max and runs, and
// the text after "note " is appended to notes. When the child fails, ok turns false, and whatever
// was read until then is returned all the same.
Results runChild(const std::function<void(Report&)>& body, std::vector<std::string>& notes, bool& ok) {
    int fds[2];
    if (::pipe(fds) != 0)
        die("pipe");
    // fork copies the stdio buffers too, so text still waiting in them could come out twice, once
    // from each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        Report rep(fds[1]);
        body(rep);
        // Report's destructor only closes its stream, and _exit runs no destructors: samples not
        // flushed here would never reach the parent.
        rep.flush();
        std::fflush(stderr);
        // The child must not return into main's loop, nor run the exit handlers and static
        // destructors it inherited from the parent. The 0 is what the parent takes for success;
        // die() leaves with 2.
        _exit(0);
    }
    ::close(fds[1]);
    Results res;
    // The parent has closed its own copy of the write end by now. Were it still open, fgets would
    // wait forever, since end of file comes only when the last writer is gone.
    FILE* in = fdopen(fds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        // Notes are taken out before the figures are parsed, as "note" would otherwise pass for a
        // key.
        if (s.rfind("note ", 0) == 0) {
            notes.push_back(s.substr(5));
            continue;
        }
        const auto sp = s.find(' ');
        if (sp == std::string::npos)
            continue;
        Stat st;
        // A line without all four numbers is dropped, and its key then counts as missing, as if it
        // had never been sent.
        if (std::sscanf(s.c_str() + sp + 1, "%lf %lf %lf %d", &st.median, &st.min, &st.max, &st.runs) == 4)
            res[s.substr(0, sp)] = st;
    }
    std::fclose(in);
    // The child is reaped only after the pipe has been read to its end. Waiting first could hang
    // both sides: a child with more output than the pipe holds blocks in its write until someone
    // reads.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status, so WIFEXITED is asked first; a crash and a
    // die() both count as failure.
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return res;
}

// Names the filesystem under path from the magic number statfs gives, for the table's heading. An
// unlisted type is shown as its number in hex, and "?" means that statfs failed.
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

// The folder goes beside the one holding the binary: build/bench/bench_folder gives
// build/bench-tmp, wherever the command is started from. The current directory serves only when
// the link cannot be read or the path is too short.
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
    // Written as a negation so that NaN, which compares false with everything, ends here too,
    // along with zero and the -1 of an absent figure.
    if (!(r > 0))
        return "—";
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

std::string withCommas(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: in 1234567
        // before the 2 (six left) and before the 5 (three left). The test on i keeps 100000 from
        // starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            s += ',';
        s += digits[i];
    }
    return s;
}

} // namespace

// Reads the options, then either runs one part in this process (--only) or sends each size through
// its children, fills res and prints the table from it. Targets are judged while the rows are
// printed, and the misses are listed at the end. The exit status is 0 when the children succeeded,
// 1 when one failed, and 2 for a wrong option or a die().
int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{1000, 10000, 100000};
    int repeat = 3;
    std::string root = defaultRoot();
    bool keep = false;
    bool windowOnly = false, commandsOnly = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value it returns, so the loop does not take that value for the next
        // option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--sizes") {
            sizes.clear();
            std::string v = value();
            // For the last entry find gives npos, which min turns into v.size(); p then lands one
            // past the end and stops the loop. "1000,10000" is cut at 4 and at 10, and p runs 0,
            // 5, 11.
            for (std::size_t p = 0; p <= v.size();) {
                const std::size_t c = std::min(v.find(',', p), v.size());
                sizes.push_back(std::stoul(v.substr(p, c - p)));
                p = c + 1;
            }
        } else if (a == "--repeat") {
            repeat = std::max(1, std::stoi(value()));
        } else if (a == "--dir") {
            root = value();
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--window-only") {
            windowOnly = true;
        } else if (a == "--only") {
            only = value();
        } else if (a == "--commands-only") {
            commandsOnly = true;
        } else {
            std::printf("usage: %s [--sizes 1000,10000,100000] [--repeat R] [--dir FOLDER] [--keep] [--window-only | "
                        "--commands-only] [--only start|start-db|memory|window]\n",
                        argv[0]);
            return a == "--help" ? 0 : 2;
        }
    }
    // Counting from 0, five digits name 100,000 files and six a million, which is where the upper
    // limit comes from. The check stands before anything is created on disk.
    for (std::size_t n : sizes)
        if (n == 0 || n > 1000000)
            die("sizes run from 1 to 1,000,000 (the names AA_00000.TIF... or, above 100,000, AA000000.TIF...)");
    fs::create_directories(root);
    // canonical fails on a path that does not exist, so the folder is created first. The result is
    // absolute, and the paths built from it no longer depend on the current directory.
    root = fs::canonical(root).string();
    const std::string fsType = fsName(root);
    if (!only.empty()) {
        // Only the first of the sizes is used here; the others are ignored.
        const std::size_t n = sizes.front();
        const std::string dir = root + "/n" + std::to_string(n);
        // title.idx stands for a finished fixture. When it is there, the folder is taken in
        // whatever state the last run left it.
        if (!fs::exists(dir + "/scans/title.idx"))
            makeFixture(dir, n);
        // Report closes its stream when destroyed, so it gets a duplicate of standard output and
        // descriptor 1 itself stays open.
        Report rep(::dup(1));
        if (only == "start" || only == "start-db")
            runStart(dir, only == "start-db", rep);
        else if (only == "memory")
            runMemory(dir, n, rep);
        else if (only == "window")
            runWindow(dir, n, repeat, rep);
        else
            die("--only takes start, start-db, memory or window");
        rep.flush();
        return 0;
    }

    // res[i] belongs to sizes[i]; the index ties them together in every row and verdict below, and
    // the columns keep the order given to --sizes.
    std::vector<Results> res(sizes.size());
    std::vector<std::string> notes;
    bool allOk = true;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t n = sizes[i];
        const std::string dir = root + "/n" + std::to_string(n);
        std::fprintf(stderr, "N=%zu (%d rounds) in %s\n", n, repeat, dir.c_str());
        // The order matters: the fixture comes first, the start without a database comes before
        // runMemory, which leaves the database and the converted names behind, and the start with
        // a database comes after it.
        std::vector<std::function<void(Report&)>> children{
            [&](Report&) { makeFixture(dir, n); },
            [&](Report& rep) { runStart(dir, false, rep); },
            [&](Report& rep) { runMemory(dir, n, rep); },
            [&](Report& rep) { runStart(dir, true, rep); },
            [&](Report& rep) { runCommands(dir, n, repeat, rep); },
            [&](Report& rep) { runWindow(dir, n, repeat, rep); },
        };
        // Index 4 is runCommands. This line and the next selection pick by position, so they must
        // change along with the list above.
        if (windowOnly) // the window's figures again, after a change to it
            children.erase(children.begin() + 4);
        if (commandsOnly) // the commands' ratios and memory alone, after a change to them
            children = {children[0], children[2], children[4]};
        for (const auto& child : children) {
            bool ok = true;
            for (auto& [k, v] : runChild(child, notes, ok))
                res[i][k] = v;
            allOk = allOk && ok;
            // The later children build on the folder the earlier ones leave, so a failure ends
            // this size. The next size still runs, in a folder of its own.
            if (!ok)
                break;
        }
        if (!keep)
            fs::remove_all(dir);
    }
    std::string platform = "?";
    // The platform note is lifted out of the list to head the window section: "platform xcb"
    // leaves "xcb", as the prefix is 9 characters long. With several, the last one counts.
    for (auto it = notes.begin(); it != notes.end();)
        if (it->rfind("platform ", 0) == 0) {
            platform = it->substr(9);
            it = notes.erase(it);
        } else {
            ++it;
        }
    // Each size may send the same note; sorting brings equal ones together, which unique needs to
    // drop the repeats.
    std::sort(notes.begin(), notes.end());
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());

    auto get = [&](std::size_t i, const std::string& k) {
        auto it = res[i].find(k);
        return it == res[i].end() ? Stat{} : it->second;
    };
    // An absent key gives -1, which prints as a dash and lies below every limit, so it raises no
    // verdict.
    auto v = [&](std::size_t i, const std::string& k) { return get(i, k).median; };

    std::printf("tifnamer folder benchmark: %s, %s\n", root.c_str(), fsType.c_str());
    std::printf("medians of %d interleaved rounds (rotated order, sync before each timed run), range in\n"
                "brackets; ratios taken within each round against that round's renameat2 loop\n\n",
                repeat);
    constexpr int kWidth = 36;
    std::printf("%-50s", "");
    for (std::size_t n : sizes)
        std::printf("%*s", kWidth, ("N=" + withCommas(n)).c_str());
    std::printf("\n");
    auto row = [&](const std::string& label, const std::function<std::string(std::size_t)>& cell) {
        // Labels hold multibyte text: pad by the characters shown, not the bytes.
        std::size_t shown = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
        // characters: 書き換え is 12 bytes and adds 4.
        for (unsigned char ch : label)
            shown += (ch & 0xC0) != 0x80;
        std::printf("%s%*s", label.c_str(), static_cast<int>(shown < 50 ? 50 - shown : 1), "");
        for (std::size_t i = 0; i < sizes.size(); ++i)
            std::printf("%*s", kWidth, cell(i).c_str());
        std::printf("\n");
    };
    auto section = [](const std::string& t) { std::printf("%s\n", t.c_str()); };
    auto timeCell = [&](std::size_t i, const std::string& key) {
        const Stat st = get(i, key);
        // A single run has no range to show, and an absent figure has no runs at all.
        if (st.runs <= 1)
            return ms(st.median);
        return ms(st.median) + " [" + ms(st.min) + ", " + ms(st.max) + "]";
    };
    auto ratioCell = [&](std::size_t i, const std::string& key) {
        const Stat st = get(i, key);
        if (st.runs <= 1)
            return ratio(st.median);
        return ratio(st.median) + " [" + ratio(st.min) + ", " + ratio(st.max) + "]";
    };
    auto timeRow = [&](const std::string& label, const std::string& key) {
        row(label, [&](std::size_t i) { return timeCell(i, key); });
    };
    auto ratioRow = [&](const std::string& label, const std::string& key) {
        row(label, [&](std::size_t i) { return ratioCell(i, key); });
    };
    std::vector<std::string> verdicts;
    // Judges the median only at 100,000 files and more, so of the default sizes just the last. A
    // ratio of 1.12 for r_c7 gives "Command7 / loop at N=100,000: 1.12 (<= 1.10)".
    auto gate = [&](const std::string& what, const std::string& key, double limit) {
        for (std::size_t i = 0; i < sizes.size(); ++i)
            if (sizes[i] >= 100000 && v(i, key) > limit)
                verdicts.push_back(what + " at N=" + withCommas(sizes[i]) + ": " + ratio(v(i, key)) +
                                   " (<= " + ratio(limit) + ")");
    };

    section("against the renameat2 loop over the same mapping (1.00), the whole of each");
    ratioRow("  書き換え Command7, whole pass (<= 1.10)", "r_c7");
    ratioRow("  元に戻す Command5, whole pass, vs loop back (<= 1.10)", "r_c5");
    ratioRow("  whole wait C1 + C3 + C4 + C7 (<= 1.30)", "r_whole");
    ratioRow("  Python os.rename script", "r_t_python");
    ratioRow("  file-rename (Perl, File::Rename)", "r_t_perl");
    ratioRow("  mmv (S*.TIF to AA#1.TIF)", "r_t_mmv");
    // The limits are also written out in the row labels above; change both together.
    gate("Command7 / loop", "r_c7", 1.10);
    gate("Command5 / loop back", "r_c5", 1.10);
    gate("whole wait / loop", "r_whole", 1.30);

    section("times");
    timeRow("  renameat2 loop, same mapping", "b_rename");
    timeRow("  renameat2 loop, back", "b_back");
    timeRow("  fsync of the folder after it", "b_fsync");
    timeRow("  Command7  whole", "c7");
    timeRow("            read, check, record, title.csv ahead", "c7_check");
    timeRow("            renames (first to last)", "c7_renames");
    timeRow("              of which between the renames", "c7_between");
    timeRow("            fsync, title.csv in place, record end", "c7_after");
    timeRow("  Command5  whole", "c5");
    timeRow("            read, check, record", "c5_check");
    timeRow("            renames (first to last)", "c5_renames");
    timeRow("              of which between the renames", "c5_between");
    timeRow("            fsync, title.csv gone, record end", "c5_after");
    timeRow("  whole wait C1 + C3 + C4 + C7", "whole");
    timeRow("  Command1  create ＠ＦＤＢ.MDB, record files", "c1");
    timeRow("  Command3  name index", "c3");
    timeRow("  Command4  converted names", "c4");
    timeRow("  Python os.rename script", "t_python");
    timeRow("  file-rename (Perl)", "t_perl");
    timeRow("  mmv", "t_mmv");
    timeRow("  readdir loop (information)", "b_list");
    timeRow("  SQLite insert, one transaction (information)", "b_insert");
    timeRow("  title list read-decode-write (information)", "b_title");

    // Cost per file at 1,000,000 (or the largest size) over that at 100,000 (or the next smaller).
    std::size_t big = sizes.size(), small = sizes.size();
    // sizes.size() stands for "none yet". The first loop finds the largest size and the second the
    // largest of the rest, in whatever order they were given: 1000,10000,100000 gives big = 2 and
    // small = 1. With one size small stays unset and the section is left out.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (big == sizes.size() || sizes[i] > sizes[big])
            big = i;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (i != big && (small == sizes.size() || sizes[i] > sizes[small]))
            small = i;
    if (small != sizes.size()) {
        std::printf("cost per file, N=%s over N=%s (medians; target <= 1.15)\n", withCommas(sizes[big]).c_str(),
                    withCommas(sizes[small]).c_str());
        auto flat = [&](const std::string& label, const std::string& key, bool target) {
            // 1.00 means that time grows in step with the number of files. 0.5 s for 100,000 and
            // 5.5 s for 1,000,000 are 5 and 5.5 microseconds a file, so 1.10, within the target.
            const double r = (v(big, key) / sizes[big]) / (v(small, key) / sizes[small]);
            std::printf("  %-48s%*s%s\n", label.c_str(), kWidth, ratio(r).c_str(), target ? "" : "  (information)");
            if (target && r > 1.15)
                verdicts.push_back("cost per file of " + label + " grows " + ratio(r) + "x");
        };
        flat("Command7", "c7", true);
        flat("Command5", "c5", true);
        flat("whole wait", "whole", true);
        flat("renameat2 loop", "b_rename", false);
        flat("Command1", "c1", false);
    }

    section("window (" + platform + "), through its controls");
    timeRow("  start to first paint, no database (<= 0.5 s)", "w_start");
    timeRow("    until the file list holds the folder", "w_filled");
    timeRow("  start to first paint, with ＠ＦＤＢ.MDB (<= 0.5 s)", "w_start_db");
    timeRow("    until the file list holds the folder", "w_filled_db");
    timeRow("  Dir1 set to the folder, file list shown", "w_filelist");
    timeRow("  Command6 until the first rows", "w_grid");
    timeRow("  Ctrl+End to the last row", "w_ctrl_end");
    timeRow("  scroll bar top to bottom, slowest of 100", "w_scroll_worst");
    timeRow("  Command1 click", "w_c1");
    timeRow("  Command3 click (shows the table)", "w_c3");
    timeRow("  Command4 click (shows the table)", "w_c4");
    timeRow("  Command7 click", "w_c7");
    timeRow("  Command5 click", "w_c5");
    row("  Command7: window paints / longest gap (<= 150 ms)", [&](std::size_t i) {
        return std::to_string(static_cast<int>(v(i, "w_c7_frames"))) + " / " + ms(v(i, "w_c7_gap"));
    });
    row("  Command5: window paints / longest gap (<= 150 ms)", [&](std::size_t i) {
        return std::to_string(static_cast<int>(v(i, "w_c5_frames"))) + " / " + ms(v(i, "w_c5_gap"));
    });
    row("  longest gap: Dir1 / Command1 / 3 / 4 / 6 / 9", [&](std::size_t i) {
        std::string cell;
        // The keys follow the order of the label, where w_grid_gap is the figure for Command6.
        for (const char* k : {"w_filelist_gap", "w_c1_gap", "w_c3_gap", "w_c4_gap", "w_grid_gap", "w_c9_gap"})
            cell += (cell.empty() ? "" : " / ") + ms(v(i, k));
        return cell;
    });
    row("  bar paints during Command7 / Command5", [&](std::size_t i) {
        return std::to_string(static_cast<int>(v(i, "w_c7_paints"))) + " / " +
               std::to_string(static_cast<int>(v(i, "w_c5_paints")));
    });
    timeRow("  file list re-read (File1 refresh), painted", "w_refresh");
    auto barRatio = [&](std::size_t i, const char* with, const char* without) {
        // Both medians must be there: two absent ones would divide -1 by -1 and show a perfect
        // 1.00.
        return v(i, with) > 0 && v(i, without) > 0 ? ratio(v(i, with) / v(i, without)) : std::string("—");
    };
    row("  Command7 with the bar / without", [&](std::size_t i) { return barRatio(i, "bar_c7", "nobar_c7"); });
    row("  Command5 with the bar / without", [&](std::size_t i) { return barRatio(i, "bar_c5", "nobar_c5"); });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string at = " at N=" + withCommas(sizes[i]);
        // k[7] tells the two keys apart: "w_start" has seven characters, so it reads the
        // terminating zero, while in "w_start_db" it reads the second underscore and adds the
        // remark about the database.
        for (const char* k : {"w_start", "w_start_db"})
            if (v(i, k) > 0.5)
                verdicts.push_back(std::string("first paint after ") + ms(v(i, k)) +
                                   (k[7] ? " (with ＠ＦＤＢ.MDB)" : "") + at);
        // The gaps are in seconds, so 0.15 is the 150 ms of the labels. Unlike gate, this holds
        // every size to the limit, the small ones included.
        for (const auto& [k, what] :
             std::initializer_list<std::pair<const char*, const char*>>{{"w_c7_gap", "Command7"},
                                                                        {"w_c5_gap", "Command5"},
                                                                        {"w_filelist_gap", "Dir1 set to the folder"},
                                                                        {"w_c1_gap", "Command1"},
                                                                        {"w_c3_gap", "Command3"},
                                                                        {"w_c4_gap", "Command4"},
                                                                        {"w_grid_gap", "Command6"},
                                                                        {"w_c9_gap", "Command9"}})
            if (v(i, k) > 0.15)
                verdicts.push_back(std::string(what) + " leaves the window " + ms(v(i, k)) + " without a paint" + at);
    }

    section("peak memory (max RSS, each road in a process of its own)");
    // Peaks arrive in KiB, the unit getrusage uses for ru_maxrss on Linux: 307200 prints as "300.0
    // MiB", which is also the limit tested below.
    auto mib = [](double kib) {
        char buf[32];
        if (kib < 0)
            return std::string("—");
        std::snprintf(buf, sizeof buf, "%.1f MiB", kib / 1024);
        return std::string(buf);
    };
    row("  process before the road", [&](std::size_t i) { return mib(v(i, "peak_base")); });
    row("  road through the functions (C1..C5)", [&](std::size_t i) { return mib(v(i, "peak_road")); });
    row("  window started in the folder (with ＠ＦＤＢ.MDB)",
        [&](std::size_t i) { return mib(v(i, "peak_start_db")); });
    row("  window shown, before the road (Qt, its fonts)",
        [&](std::size_t i) { return mib(v(i, "peak_window_base")); });
    row("  road through the window (< 300 MiB)", [&](std::size_t i) { return mib(v(i, "peak_window")); });
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (v(i, "peak_window") > 300 * 1024)
            verdicts.push_back("window road peaks at " + mib(v(i, "peak_window")) + " at N=" + withCommas(sizes[i]));

    for (const auto& n : notes)
        std::printf("note: %s\n", n.c_str());
    if (!allOk)
        std::printf("SOME RUNS FAILED (see the messages above); their figures are missing\n");
    std::printf("%s\n", verdicts.empty() ? "every target holds" : "targets missed:");
    for (const auto& t : verdicts)
        std::printf("  %s\n", t.c_str());
    // Missed targets are only printed; the exit status tells whether the runs themselves
    // succeeded.
    return allOk ? 0 : 1;
}
