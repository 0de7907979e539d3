// SPDX-License-Identifier: GPL-3.0-or-later
// The pass where every system call is a round trip: 書き換え and 元に戻す on a folder of N scans,
// beside a C loop making the same calls for each file on the same mount. Run by hand: it is no test.
//
//     bench_share smb [N]            a Samba share of its own (root), mounted with smbnetfs
//     bench_share DIR [N]            an empty folder on any mount
//     bench_share prepare DIR N      just the folder, recorded and named (for strace -c of the next)
//     bench_share rename|back DIR    one pass, nothing else

#include "platform/ask.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "support/passes.h"
#include "support/real_mounts.h"
#include "workbench/conversion_db.h"
#include "workbench/passes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
    if (!createConversionDatabase(dir.string()) || !buildNameIndex(dir.string()) ||
        !makeConvertedNames(dir.string(), {"AA", "0", "5", "3", "8"})) {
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
        for (int k = 1; rc == 0 && (rc = ::renameat(d.get(), a, d.get(), b)) != 0 && errno == EBUSY && k < 20; ++k)
            ::usleep(static_cast<useconds_t>(2000 * k));
        if (rc != 0) {
            std::perror("loop");
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void compare(const fs::path& dir, int n) {
    prepare(dir, n);
    const sys::UniqueFd d = sys::openFolder(dir.string());
    const sys::FolderWays ways = sys::probeFolder(d.get());
    const char* route = ways.route == sys::RenameRoute::Placeholder      ? "placeholder"
                        : ways.route == sys::RenameRoute::LinkThenUnlink ? "link+unlink"
                        : ways.route == sys::RenameRoute::NoReplaceFlag  ? "renameat2"
                                                                         : "none";
    // Interleaved, so that a drift of the machine or the server meets both alike.
    double passes = 0, loops = 0;
    for (int round = 0; round < 2; ++round) {
        passes += pass(dir, PassKind::Rename) + pass(dir, PassKind::RenameBack);
        loops += loop(dir, n, false) + loop(dir, n, true);
    }
    std::printf("%s, %d files, route %s: passes %.2f s, C loop %.2f s, ratio %.3f\n", dir.c_str(), n, route, passes,
                loops, passes / loops);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_share smb|DIR [N] | prepare DIR N | rename|back DIR\n");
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
    const int n = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (what == "smb") {
        support::SambaShare share;
        if (!share.skipReason().empty()) {
            std::fprintf(stderr, "%s\n", share.skipReason().c_str());
            return 1;
        }
        compare(share.mount(), n);
        return 0;
    }
    compare(what, n);
    return 0;
}
