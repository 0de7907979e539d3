// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the process holds in memory now, for the tests and benchmarks that measure it.

#include <cstdio>

#include <unistd.h>

namespace support {

// The process's resident memory in KiB (/proc/self/statm); 0 where it cannot be read.
inline long residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace support
