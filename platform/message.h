// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A program's messages as templates with named parts, kept in one catalogue a program, and the
// boxes a command hands back for the window to say once it is over: logic never shows them itself.
//
// A catalogue is a list of TEXT(name, pattern) lines in a .def file (workbench/messages.def,
// viewer/messages.def, platform/messages.def); its header makes each line a constant and the whole
// list an array, which the manual's check reads:
//
//     #define TEXT(name, pattern) inline constexpr sys::Text name{#name, pattern};
//     #include "workbench/messages.def"
//     #undef TEXT
//     inline constexpr sys::Text kCatalogue[] = {
//     #define TEXT(name, pattern) name,
//     #include "workbench/messages.def"
//     #undef TEXT
//     };

#include "platform/ask.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// One message of a catalogue. Each part the program fills in is written {name} in the pattern:
// "フォルダ {folder} がありません。". Patterns hold no other braces.
struct Text {
    std::string_view name;
    std::string_view pattern;
};

struct Part {
    std::string_view name;
    std::string_view value;
};

// The pattern with each {name} replaced by the value of its part. A part the pattern names and the
// call does not give stays "{name}", so a slip shows in the box (and the catalogue's test finds it)
// instead of silently dropping words; a part given and not named is ignored.
std::string fill(const Text& text, std::initializer_list<Part> parts = {});
// The names of the parts in a pattern, in order of appearance, each once.
std::vector<std::string_view> partsOf(std::string_view pattern);
// Whether every brace of the pattern opens or closes a part with a non-empty name.
bool wellFormed(std::string_view pattern);

// A box that only tells, kept by a command for the window to show once the command is over.
struct Message {
    std::string text;
    Icon icon = Icon::Exclamation;
    std::string title;
    // For a failure the text says in the program's words: the engine's or the system's own, with
    // the operation and the file ("UPDATE 変換ＴＢ on /path/＠ＦＤＢ.MDB: disk I/O error"). Written
    // to the program's log as the box is shown.
    std::string technical;
};

// A name as a message quotes it: 「name」.
inline std::string quoted(std::string_view name) {
    return "「" + std::string(name) + "」";
}

// The program's log: one line on the standard error, after the program's name.
void log(std::string_view line);

// Shows each message with OK alone, in order; first writes its technical words to the log.
void tell(const std::vector<Message>& messages);
inline void tell(const Message& message) {
    tell(std::vector<Message>{message});
}

} // namespace sys
