#pragma once
// The title list: "title.idx" (Shift JIS, code page 932) read line by line and written again as
// "title.csv" with every field unwrapped and quoted and each line's key field replaced by the
// converted name of the file it names.
//
// Text is handled as UTF-8 in between; lengths and positions count code points, so a double-byte
// character of the file counts as one and is never split.

#include "platform/progress.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tifnamer {

// what() is a Japanese text for the user naming the file, the line and the problem.
class TitleListError : public std::runtime_error {
public:
    TitleListError(std::string message, std::size_t line);
    std::size_t line() const { return line_; } // 1-based; 0 when no line is concerned

private:
    std::size_t line_;
};

// Strict conversions through glibc's "CP932" (with the NEC and IBM extensions), and the single
// bytes 0x80, 0xA0, 0xFD-0xFF as Windows maps them (U+0080, U+F8F0, U+F8F1-U+F8F3). A byte sequence
// that is not CP932, a byte sequence that is not UTF-8, or a character that CP932 cannot hold
// (including those glibc would only map one way, such as U+00A5 to "\") throws with line 0.
std::string cp932ToUtf8(std::string_view bytes);
std::string utf8ToCp932(std::string_view utf8);

// Lookup of a key field's unwrapped text (UTF-8, as read): the converted name, or nullptr when no
// record has that current name. Matching without regard to case is the caller's.
using TitleKeyLookup = std::function<const std::string*(std::string_view key)>;

// One decoded line (no line end) -> the output line (no line end). `unmatched` is set when the
// line's key field found no record; such a key is written unwrapped.
std::string rewriteTitleLine(std::string_view line, const TitleKeyLookup& lookup, bool* unmatched = nullptr);

// The name under which the folder holds `name` ("title.idx", "title.csv"), found without regard to
// ASCII case as the original desktop's file system did ("TITLE.IDX"); "" when it holds none. Any
// kind of entry counts: opening it decides. Throws TitleListError naming both (and `tail`, what
// was not done) when two entries differ only in case, and when the folder cannot be read.
std::string findTitleFile(const std::string& folder, const std::string& name, const std::string& tail);

// Checks that folder/title.idx (in any case of letters) can be read and decodes as CP932, reading it in chunks. Throws
// TitleListError naming the line; the texts say that no file name has been changed, as this
// runs before the rename pass.
void checkTitleList(const std::string& folder);

struct TitleRewriteResult {
    std::size_t lines = 0;                     // lines read, empty ones included
    std::size_t unmatchedKeys = 0;             // key fields that found no record
    std::vector<std::string> unmatchedSamples; // the first five of them, unwrapped (UTF-8)
};

// Reads folder/title.idx and writes folder/title.csv through a temporary file in the same folder
// (fsync'd, then renamed over any old title.csv, under the name that one has, "Title.csv" say), so
// a failure leaves an old title.csv as it was
// and no partial one. title.idx is only read. onLine(lineNo) is called for every line that has at
// least one field, not for empty lines.
TitleRewriteResult rewriteTitleList(const std::string& folder, const TitleKeyLookup& lookup,
                                    const std::function<void(std::size_t)>& onLine = {});

// Writes title.csv from title.idx with each key looked up among the pairs (current name,
// converted name) without regard to case. Throws as rewriteTitleList does.
TitleRewriteResult writeTitleCsv(const std::string& folder,
                                 const std::vector<std::pair<std::string, std::string>>& currentToConverted,
                                 sys::ProgressSink* bar);

} // namespace tifnamer
