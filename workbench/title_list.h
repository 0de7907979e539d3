// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The title list: "title.idx" (Shift JIS, code page 932) read line by line and written again as
// "title.csv" with every field unwrapped and quoted and each line's key field replaced by the
// converted name of the file it names.
//
// Text is handled as UTF-8 in between; lengths and positions count code points, so a double-byte
// character of the file counts as one and is never split.

#include "platform/progress.h"
#include "workbench/rename_pass.h"

#include <cstddef>
#include <functional>
#include <memory>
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
// Whether utf8ToCp932 would take the text; ASCII without iconv.
bool cp932Holds(std::string_view utf8);
// Calls of iconv made on this thread, for the tests: a run of text that is not ASCII costs one,
// however many short ASCII stretches it holds (a title's spaces and digits).
std::uint64_t cp932Conversions();

// The text with every control character (U+0000-U+001F, U+007F-U+009F) written as "<U+0010>", so
// that a message shows what a box would otherwise show as nothing or a blank.
std::string visibleControls(std::string_view utf8);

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

// The same among `listed`, the folder's names as one listing gave them (those that fold alike
// suffice): a pass finds its title files in the listing its check makes.
std::string findTitleFileAmong(const std::vector<std::string>& listed, const std::string& folder,
                               const std::string& name, const std::string& tail);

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

// The key fields of title.idx found among a pass's records by their current names (`source`),
// without regard to ASCII case, as the converted names (`target`) the list takes. title.idx lists
// its files in the table's order as a rule, so the record after the one found last is asked
// first, and a table of every current name is built only when that guess fails: a list in the
// records' order is rewritten without a table (no name hashed, the records read in order).
// `named`: records lacking a name are passed over (a batch not yet checked); without it every
// record has both. The records' sources must differ (the check holds to it) for a guess to give
// what the table would; the records must outlive the lookup.
class TitleKeysOfRecords {
public:
    TitleKeysOfRecords(const RenameRecords& records, bool named);
    TitleKeysOfRecords(const TitleKeysOfRecords&) = delete;
    TitleKeysOfRecords& operator=(const TitleKeysOfRecords&) = delete;

    // Valid while this is.
    TitleKeyLookup lookup();

private:
    const std::string* find(std::string_view key);
    bool usable(std::size_t i) const;

    const RenameRecords& records_;
    bool named_;
    std::size_t next_ = 0; // the record asked first
    std::unique_ptr<RecordTable> table_;
    std::string found_; // the list takes a name as a string, held until the next key
};

// Current names (folded once, sorted) -> converted names, for the key fields of title.idx. The
// converted names are held by the caller; lookup() is valid while the table is.
class TitleKeyTable {
public:
    explicit TitleKeyTable(std::size_t expected = 0);
    void add(std::string_view current, const std::string* converted);
    TitleKeyLookup lookup();

private:
    std::vector<std::pair<std::string, const std::string*>> keys_;
    std::string probe_;
    bool sorted_ = true;
};

// title.csv written ahead of a rename pass and put in place after it. The constructor reads and
// decodes title.idx (the entry `idxName` of the folder, "" for title.idx) once, which is also the
// check that it can be read, and writes the new list to a temporary file beside the folder's
// title.csv, fsync'd; it throws TitleListError ending with `tail`, and nothing has changed then.
// commit() renames the temporary file over `csvName` ("" for a new title.csv) and throws as
// rewriteTitleList does. Dropped without commit(), the draft takes its temporary file with it.
class TitleCsvDraft {
public:
    TitleCsvDraft(const std::string& folder, const std::string& idxName, const std::string& csvName,
                  const TitleKeyLookup& lookup, const std::string& tail);
    ~TitleCsvDraft();
    TitleCsvDraft(const TitleCsvDraft&) = delete;
    TitleCsvDraft& operator=(const TitleCsvDraft&) = delete;

    const TitleRewriteResult& result() const { return result_; }
    // The numbers of the lines that have at least one field, in order (rewriteTitleList's onLine).
    void forEachFieldLine(const std::function<void(std::size_t)>& f) const;
    void commit();

private:
    struct Csv;
    std::unique_ptr<Csv> csv_;
    TitleRewriteResult result_;
    std::vector<std::size_t> emptyLines_; // few; the other lines are the ones with fields
};

// Writes title.csv from title.idx with each key looked up among the pairs (current name,
// converted name) without regard to case. Throws as rewriteTitleList does.
TitleRewriteResult writeTitleCsv(const std::string& folder,
                                 const std::vector<std::pair<std::string, std::string>>& currentToConverted,
                                 sys::ProgressSink* bar);

} // namespace tifnamer
