// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every entry of a folder with its type and its bytes, for "the folder is as it was" checks; a
// failed comparison prints the entries one a line, and differences() names only what changed.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

namespace support {

// name -> content for a file, "<folder>", "<special>" or "-> target" for a link. Hidden
// entries too; a pipe is not opened (that would wait for a writer).
struct Snapshot : std::map<std::string, std::string> {
    using std::map<std::string, std::string>::map;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline Snapshot snapshot(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    Snapshot m;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (e.is_symlink())
            m[n] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            m[n] = "<folder>";
        else if (!e.is_regular_file())
            m[n] = "<special>";
        else
            m[n] = readFile(e.path());
    }
    return m;
}

// A content as a reader sees it: its size and its first bytes, escaped.
inline std::string shown(const std::string& content) {
    if (content.starts_with('<') || content.starts_with("-> "))
        return content;
    std::ostringstream s;
    s << content.size() << " bytes \"";
    for (unsigned char c : content.substr(0, 40)) {
        if (c == '"' || c == '\\')
            s << '\\' << c;
        else if (c >= 0x20 && c != 0x7f)
            s << c;
        else
            s << "\\x"
              << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    }
    s << (content.size() > 40 ? "\"..." : "\"");
    return s.str();
}

// One line an entry that went, came or changed: "- name", "+ name", "~ name"; "" when none did.
inline std::string differences(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [name, was] : before) {
        const auto now = after.find(name);
        if (now == after.end())
            out += "- " + name + ": " + shown(was) + "\n";
        else if (now->second != was)
            out += "~ " + name + ": " + shown(was) + " -> " + shown(now->second) + "\n";
    }
    for (const auto& [name, now] : after)
        if (!before.count(name))
            out += "+ " + name + ": " + shown(now) + "\n";
    return out;
}

// GoogleTest prints a snapshot with this.
inline void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "{";
    for (const auto& [name, content] : s)
        *os << "\n  " << name << ": " << shown(content);
    *os << (s.empty() ? "}" : "\n}");
}

} // namespace support
