// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What both fuzz targets share: a failed check aborts, so libFuzzer keeps the input; one scratch
// folder a process, on tmpfs where there is one, as every input writes files and fsyncs them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

namespace tifnamer_fuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

inline const std::filesystem::path& scratchFolder(const char* tag) {
    static const std::filesystem::path dir = [tag] {
        namespace fs = std::filesystem;
        const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / (std::string("tifnamer_fuzz_") + tag + "_XXXXXX")).string();
        check(::mkdtemp(tmpl.data()) != nullptr, "cannot make the scratch folder");
        static fs::path made = tmpl;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(made, ec);
        });
        return made;
    }();
    return dir;
}

inline void emptyFolder(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        std::filesystem::remove_all(e.path());
}

inline std::set<std::string> entryNames(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace tifnamer_fuzz
