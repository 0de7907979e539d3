// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the parts of the folder benchmark share: timing, the report a child sends its parent, and
// the sections' entry points. Run by hand: it is no test.

#include "platform/ask.h"
#include "platform/progress.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

template <class F> double timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    return seconds(t0, Clock::now());
}

// The median of the runs (the upper one of an even count), with the smallest and the largest:
// the contenders run interleaved in rotated order, so a drift of the machine meets them alike.
struct Stat {
    double median = -1, min = -1, max = -1;
    int runs = 0;
};

inline Stat summary(std::vector<double> v) {
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back(), static_cast<int>(v.size())};
}

// Everything written so far on its way to the disk, so that one contender's write-back does not
// land in the next one's time.
inline void settleDisk() {
    ::sync();
}

inline long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

[[noreturn]] inline void die(const std::string& what) {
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
        for (auto& [k, v] : samples_) {
            const Stat st = summary(v);
            std::fprintf(out_, "%s %.9g %.9g %.9g %d\n", k.c_str(), st.median, st.min, st.max, st.runs);
        }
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

// ---- the folder (folder_fixture.cpp) --------------------------------------------------------------

using Mapping = std::vector<std::pair<std::string, std::string>>; // current -> converted, name order

// N small files and title.idx in the office's format.
void makeFolder(const std::string& folder, std::size_t n);
Mapping readMapping(const std::string& folder);
bool exists(const std::string& folder, const std::string& name);
// Every file has the name on the given side of the mapping.
bool allNamed(const std::string& folder, const Mapping& m, bool converted);
std::string readWhole(const std::string& path);
void removeDatabase(const std::string& folder);

// ---- baselines (folder_baselines.cpp) -------------------------------------------------------------

std::size_t bareListing(const std::string& folder);
void bareInsert(const std::string& path, const Mapping& m);
void bareRenames(const std::string& folder, const Mapping& m, bool back);
double bareFsync(const std::string& folder);
void bareTitleList(const std::string& folder, const std::unordered_map<std::string, std::string>& names);
// mmv's one rename of the whole folder, S*.TIF to AA#1.TIF (as many renames, in the same folder;
// mmv takes patterns, not a list), and back; false when it did not rename every file.
bool mmvRenames(const std::string& mmv, const std::string& folder, bool back);
// A program run with its standard input from a file, in `cwd`; its exit status, or -1.
int runTool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinFile);
std::string findProgram(const std::vector<std::string>& candidates);

// ---- the commands (folder_commands.cpp) -----------------------------------------------------------

bool warned(const sys::ScriptedAnswers& script, std::size_t from, std::string* text);

struct PassTimes {
    double whole = 0, check = 0, renames = 0, after = 0;
    double between = 0; // of the renames' span, the time outside the rename calls (the pass's own steps)
};

PassTimes timedPass(bool back, const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                    sys::ScriptedAnswers& script);

// The folder with N scans and title.idx, made once a size.
void makeFixture(const std::string& root, std::size_t n);

// The road through the functions (Command1, 3, 4, 7, 5) once, in a process of its own: its peak
// memory is the commands' alone. Leaves the folder with its database and converted names.
void runMemory(const std::string& root, std::size_t n, Report& rep);

// The commands' functions, the bare loop and the other tools, R rounds, each in rotated order.
void runCommands(const std::string& root, std::size_t n, int repeat, Report& rep);

// ---- the window (folder_window.cpp) ---------------------------------------------------------------

// The window started in the folder (without or with its database), until its first paint.
void runStart(const std::string& root, bool withDatabase, Report& rep);

// The road through the real window, then the bar's cost, side by side.
void runWindow(const std::string& root, std::size_t n, int repeat, Report& rep);

} // namespace bench
