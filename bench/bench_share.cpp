// SPDX-License-Identifier: GPL-3.0-or-later
// The pass where every system call is a round trip: 書き換え and 元に戻す on a folder of N scans,
// beside a C loop making the same calls for each file on the same mount (the placeholder's create,
// close and rename on a share; renameat2(RENAME_NOREPLACE) on a local disk). Run by hand: it is no test.
//
//     bench_share smb [N [ROUNDS]]   a Samba share of its own (root), mounted with smbnetfs
//     bench_share DIR [N [ROUNDS]]   an empty folder on any mount
//     bench_share prepare DIR N      just the folder, recorded and named (for strace -c of the next)
//     bench_share rename|back DIR    one pass, nothing else
//     bench_share loop|loopback DIR N  the C loop alone, one way
//     bench_share flagloop|flagloopback DIR N  renameat2(RENAME_NOREPLACE) alone, one way
//     bench_share smb-run N CMD      a share of its own, N scans prepared, CMD run with $DIR set

#include "platform/ask.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "support/passes.h"
#include "support/real_mounts.h"
#include "workbench/conversion_db.h"
#include "workbench/passes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tifnamer;
using Clock = std::chrono::steady_clock;

namespace {

std::string scan(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "s%07d.tif", i);
    return b;
}

void prepare(const fs::path& dir, int n) {
    for (int i = 0; i < n; ++i)
        std::ofstream(dir / scan(i)) << "scan";
    sys::ScriptedAnswers quiet({sys::Answer::OK, sys::Answer::OK, sys::Answer::OK});
    if (!createConversionDatabase(dir.string()).done || !buildNameIndex(dir.string()).done ||
        !makeConvertedNames(dir.string(), {"AA", "0", "5", "3", "8"}).done) {
        std::fprintf(stderr, "cannot prepare %s\n", dir.c_str());
        std::exit(1);
    }
}

double pass(const fs::path& dir, PassKind kind) {
    sys::ScriptedAnswers answers({sys::Answer::OK, sys::Answer::OK}); // no title.idx: the files alone
    sys::QuietProgress bar;
    const auto t0 = Clock::now();
    const PassResult r = runPass(kind, dir.string(), "", bar, systemFileOps());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.end != PassEnd::Done) {
        std::fprintf(stderr, "the pass did not end as done:\n");
        for (const sys::Message& m : r.messages)
            std::fprintf(stderr, "%s\n", m.text.c_str());
        std::exit(1);
    }
    return s;
}

// What the placeholder route does for each file, and nothing else: create, close, rename.
double loop(const fs::path& dir, int n, bool back) {
    const sys::UniqueFd d = sys::openFolder(dir.string());
    char to[24];
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::snprintf(to, sizeof to, "AA_%05d.TIF", i);
        const std::string from = scan(i);
        const char* a = back ? to : from.c_str();
        const char* b = back ? from.c_str() : to;
        const int fd = ::openat(d.get(), b, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        int rc = fd < 0 ? -1 : ::close(fd);
        // As the route does: the placeholder's release may reach the server after close() returns.
        if (rc == 0)
            rc = sys::whileBusy([&] { return ::renameat(d.get(), a, d.get(), b) == 0 ? 0 : errno; }, 10'000);
        if (rc != 0) {
            std::fprintf(stderr, "loop: %s of %s -> %s: %s\n", fd < 0 ? "create" : "rename", a, b,
                         std::strerror(rc > 0 ? rc : errno));
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The loop a local disk is measured against: renameat2(RENAME_NOREPLACE) alone.
double flagLoop(const fs::path& dir, int n, bool back) {
    const sys::UniqueFd d = sys::openFolder(dir.string());
    char to[24];
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::snprintf(to, sizeof to, "AA_%05d.TIF", i);
        const std::string from = scan(i);
        if (const int e = sys::renameat2NoReplace(d.get(), back ? to : from.c_str(), back ? from.c_str() : to)) {
            std::fprintf(stderr, "flag loop: %s\n", std::strerror(e));
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Both ways of the pass, or of the loop of the folder's own calls, there and back.
double timed(const fs::path& dir, int n, bool program, bool placeholder) {
    ::sync(); // what the runs before left unwritten is not this run's cost
    if (program)
        return pass(dir, PassKind::Rename) + pass(dir, PassKind::RenameBack);
    return placeholder ? loop(dir, n, false) + loop(dir, n, true) : flagLoop(dir, n, false) + flagLoop(dir, n, true);
}

void compare(const fs::path& dir, int n, int rounds) {
    prepare(dir, n);
    const sys::UniqueFd d = sys::openFolder(dir.string());
    const sys::FolderWays ways = sys::probeFolder(d.get());
    const char* route = ways.route == sys::RenameRoute::Placeholder      ? "placeholder"
                        : ways.route == sys::RenameRoute::LinkThenUnlink ? "link+unlink"
                        : ways.route == sys::RenameRoute::NoReplaceFlag  ? "renameat2"
                                                                         : "none";
    // Interleaved, the order turned every round, so that a drift of the machine or the server
    // meets both alike; medians, with their range.
    std::vector<double> passes, loops, ratios;
    for (int round = 0; round < rounds; ++round) {
        const bool programFirst = round % 2 == 0;
        const bool placeholder = ways.route == sys::RenameRoute::Placeholder;
        const double a = timed(dir, n, programFirst, placeholder);
        const double b = timed(dir, n, !programFirst, placeholder);
        passes.push_back(programFirst ? a : b);
        loops.push_back(programFirst ? b : a);
        ratios.push_back(passes.back() / loops.back());
        std::printf("round %d: passes %.2f s, C loop %.2f s, ratio %.3f\n", round + 1, passes.back(), loops.back(),
                    ratios.back());
        std::fflush(stdout);
    }
    std::printf("%s, %d files, route %s, %d rounds: passes %.2f s (%.2f-%.2f), C loop %.2f s (%.2f-%.2f), "
                "ratio of medians %.3f, median ratio %.3f (%.3f-%.3f)\n",
                dir.c_str(), n, route, rounds, median(passes), *std::min_element(passes.begin(), passes.end()),
                *std::max_element(passes.begin(), passes.end()), median(loops),
                *std::min_element(loops.begin(), loops.end()), *std::max_element(loops.begin(), loops.end()),
                median(passes) / median(loops), median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_share smb|DIR [N [ROUNDS]] | loop|loopback DIR N | flagloop|flagloopback "
                             "DIR N | smb-run N CMD | prepare "
                             "DIR N | rename|back DIR\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "prepare" && argc == 4) {
        prepare(argv[2], std::atoi(argv[3]));
        return 0;
    }
    if ((what == "rename" || what == "back") && argc == 3) {
        std::printf("%.3f s\n", pass(argv[2], what == "rename" ? PassKind::Rename : PassKind::RenameBack));
        return 0;
    }
    if ((what == "loop" || what == "loopback") && argc == 4) {
        std::printf("%.3f s\n", loop(argv[2], std::atoi(argv[3]), what == "loopback"));
        return 0;
    }
    if ((what == "flagloop" || what == "flagloopback") && argc == 4) {
        std::printf("%.3f s\n", flagLoop(argv[2], std::atoi(argv[3]), what == "flagloopback"));
        return 0;
    }
    if (what == "smb-run" && argc == 4) {
        support::SambaShare share;
        if (!share.skipReason().empty()) {
            std::fprintf(stderr, "%s\n", share.skipReason().c_str());
            return 1;
        }
        const fs::path dir = share.mount();
        prepare(dir, std::atoi(argv[2]));
        ::setenv("DIR", dir.c_str(), 1);
        return std::system(argv[3]) == 0 ? 0 : 1;
    }
    const int n = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (what == "smb") {
        support::SambaShare share;
        if (!share.skipReason().empty()) {
            std::fprintf(stderr, "%s\n", share.skipReason().c_str());
            return 1;
        }
        compare(share.mount(), n, rounds);
        return 0;
    }
    compare(what, n, rounds);
    return 0;
}
