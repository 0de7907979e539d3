// The folder benchmark: tifnamer's commands on folders of 1,000, 10,000 and 100,000 scans, timed
// side by side with what the machine can do at best (bare system calls, bare SQLite, a bare title
// list rewrite) and with the tools a user would reach for instead (file-rename, a Python script),
// then the window itself with the whole table in its grid. Run by hand: it is no test.
//
//   build/bench/bench_folder [--sizes 1000,10000,100000 (up to 1000000)] [--repeat R] [--dir FOLDER] [--keep]
//
// Each size runs in two child processes of its own (the commands without a window, then the
// window), so that the peak memory of one does not hide in another's. Times are the fastest of
// R runs (5 unless told).
//
// The parts: folder_fixture.cpp makes the folder, folder_baselines.cpp the machine's best and the
// other tools, folder_commands.cpp and folder_window.cpp the two children; this file the parent
// and its table.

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
        if (n == 0 || n > 1000000)
            die("sizes run from 1 to 1,000,000 (the names AA_00000.TIF... or, above 100,000, AA000000.TIF...)");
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
        {"  C1 / (listing + insert)", 2.0,
         [&](std::size_t i) { return c(i, "c1") / (c(i, "b_list") + c(i, "b_insert")); }},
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
    row("    bar paints during it",
        [&](std::size_t i) { return std::to_string(static_cast<int>(w(i, "w_c5_paints"))); });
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
