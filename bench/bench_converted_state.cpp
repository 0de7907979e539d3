// SPDX-License-Identifier: GPL-3.0-or-later
// What opening a folder costs now that the window checks whether its files bear the converted
// names: the check on a folder of N scans (100,000 unless told) before and after the renaming,
// beside a bare readdir of the same folder. Run by hand: it is no test.
//
//   build/bench/bench_converted_state [N] [FOLDER]

#include "platform/ask.h"
#include "platform/progress.h"
#include "support/passes.h"
#include "workbench/conversion_db.h"
#include "workbench/converted_state.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <dirent.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <class F> double fastestMs(F&& f, int runs = 5) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

std::size_t bareListing(const std::string& folder) {
    std::size_t n = 0;
    DIR* d = opendir(folder.c_str());
    while (d && readdir(d))
        ++n;
    if (d)
        closedir(d);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "bench_converted_state";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "S%07d.TIF", i + 1);
        std::ofstream(dir / name) << "scan";
    }
    const std::string folder = dir.string();
    sys::ScriptedAnswers script; // answers every box with OK
    tifnamer::createConversionDatabase(folder);
    tifnamer::buildNameIndex(folder);
    tifnamer::makeConvertedNames(folder, {"AA", "0", "5", "3", "8"});

    bool done = true;
    const double before = fastestMs([&] { done = tifnamer::folderBearsConvertedNames(folder); });
    const bool doneBefore = done;
    sys::QuietProgress bar;
    support::runRename(folder, std::to_string(n), bar);
    const double after = fastestMs([&] { done = tifnamer::folderBearsConvertedNames(folder); });
    const double bare = fastestMs([&] { bareListing(folder); });
    std::printf("folder of %d scans (%s), fastest of 5 runs\n", n, folder.c_str());
    std::printf("  check, names made, nothing renamed   %8.1f ms  (%s)\n", before, doneBefore ? "done" : "not done");
    std::printf("  check, every file renamed            %8.1f ms  (%s)\n", after, done ? "done" : "not done");
    std::printf("  bare readdir of the folder           %8.1f ms\n", bare);
    fs::remove_all(dir);
    return doneBefore || !done;
}
