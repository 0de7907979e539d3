// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/plain_permissions.h"
#include "support/temp_folder.h"
#include "workbench/title_list.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace tifnamer;

namespace {

// ASCII case folding for FakeTable, which stores and searches its keys through it. The lambda
// takes unsigned char because std::tolower is undefined for a negative char, and the bytes of
// non-ASCII names are negative where char is signed.
std::string lower(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

// The conversion table as the caller's lookup sees it: keys match without regard to (ASCII) case,
// and every key asked for is recorded as it arrived.
struct FakeTable {
    std::map<std::string, std::string> byLowerName;
    std::vector<std::string> asked;

    // Names that differ in case alone share one slot, and the later record wins.
    explicit FakeTable(std::initializer_list<std::pair<std::string, std::string>> records) {
        for (const auto& [current, converted] : records)
            byLowerName[lower(current)] = converted;
    }
    // The returned function holds a pointer to this table and hands out pointers into its map, so
    // the table must stay alive and in place while the lookup is in use. A miss gives nullptr but
    // is recorded in asked like a hit.
    TitleKeyLookup lookup() {
        return [this](std::string_view key) -> const std::string* {
            // Recorded before lowering, so a test can see that "scan0001.tif" arrived in the case
            // the list had it in.
            asked.emplace_back(key);
            const auto it = byLowerName.find(lower(key));
            return it == byLowerName.end() ? nullptr : &it->second;
        };
    }
};

// The numbers are shifted by one (SCAN0001 becomes AA_00000), so a converted name cannot be
// mistaken for one that merely kept its number.
FakeTable standardTable() {
    return FakeTable{
        {"SCAN0001.TIF", "AA_00000.TIF"}, {"SCAN0002.TIF", "AA_00001.TIF"}, {"SCAN0003.TIF", "AA_00002.TIF"}};
}

// Binary mode, so CR and LF come through as stored. A file that cannot be opened also gives "", so
// a test that expects an empty file has to check its existence separately.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. A failed ASSERT_TRUE returns from this helper alone; the calling
// test runs on with the failure recorded.
void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

// A set, because directory_iterator gives no fixed order. Comparing the full set of names is how
// the tests notice a temporary file left behind.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class TitleFolder : public ::testing::Test {
protected:
    fs::path idx() const { return dir / "title.idx"; }
    fs::path csv() const { return dir / "title.csv"; }

    support::TempFolder temp{"title_list"}; // opened again for the removal where a test closed it
    // Must stay declared after temp: members are initialised in declaration order, and this one
    // reads temp.path().
    fs::path dir = temp.path();
};

// ---- one line ---------------------------------------------------------------------------------

struct LineCase {
    const char* what;
    std::string in;
    std::string out;
    std::vector<std::string> asked; // keys the lookup received
    // Stays false both when the key was found and when the line has no key at all.
    bool unmatched = false;
};

// A field of three or more characters loses its first two and its last, which turns ="X" into X
// whatever those characters are: abcd gives c, abc gives an empty field, ab stays. The first field
// is a key if a comma follows it and it is long enough to be unwrapped. Commas split even inside
// quotes, so ="A,B" becomes ="A, which unwraps to nothing, and B", which is too short to unwrap.
TEST(RewriteTitleLine, FieldsUnwrappingAndKeyField) {
    const std::vector<LineCase> cases = {
        {"worked example", R"(="SCAN0001.TIF",="見積書",12)", R"("AA_00000.TIF","見積書","12")", {"SCAN0001.TIF"}},
        {"empty line has no fields", "", "", {}},
        {"no comma: one field, never looked up", R"(="SCAN0001.TIF")", R"("SCAN0001.TIF")", {}},
        {"no comma, short", "ab", R"("ab")", {}},
        {"trailing comma gives an empty last field", "a,b,", R"("a","b","")", {}},
        {"two commas give an empty field", R"(="SCAN0001.TIF",,x)", R"("AA_00000.TIF","","x")", {"SCAN0001.TIF"}},
        {"fields of 1, 2, 3 and 4 characters", "ab,a,ab,abc,abcd", R"("ab","a","ab","","c")", {}},
        {"first field of 1 character with comma is no key", "a,x", R"("a","x")", {}},
        {"first field of 3 characters is a key and unwraps to empty", "xyz,1", R"("","1")", {""}, true},
        {"quotes protect nothing and are not doubled", R"(x,="A,B")", R"("x","","B"")", {}},
        {"only the first field is looked up",
         R"(="SCAN0002.TIF",="SCAN0001.TIF")",
         R"("AA_00001.TIF","SCAN0001.TIF")",
         {"SCAN0002.TIF"}},
        {"key in other letter case: lookup gets it as read",
         R"(="scan0001.tif",t)",
         R"("AA_00000.TIF","t")",
         {"scan0001.tif"}},
        {"unmatched key is written unwrapped", R"(="NOSUCH.TIF",1)", R"("NOSUCH.TIF","1")", {"NOSUCH.TIF"}, true},
        {"double-byte characters count as one", R"(x,見積,見積書類,="見積書")", R"("x","見積","書","見積書")", {}},
        {"double-byte key field", "＝”見積書”,1", R"("見積書","1")", {"見積書"}, true},
        {"half-width katakana count as one", "ｱｲｳｴ", R"("ｳ")", {}},
        {"backslash and tilde are ordinary", R"(\~\~\,\~)", R"("\~","\~")", {"\\~"}, true},
    };
    for (const LineCase& c : cases) {
        // A new table for each case, so asked holds the keys of this line alone.
        FakeTable table = standardTable();
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the case whichever way it should go.
        bool unmatched = !c.unmatched;
        EXPECT_EQ(rewriteTitleLine(c.in, table.lookup(), &unmatched), c.out) << c.what;
        EXPECT_EQ(table.asked, c.asked) << c.what;
        EXPECT_EQ(unmatched, c.unmatched) << c.what;
    }
}

// ---- Keys among a pass's records --------------------------------------------------------------

struct RecordKeysCase {
    const char* what;
    bool named; // records lacking a name are passed over
    std::vector<std::string> keys;
    std::vector<std::string> found; // "" where no record has the key
    bool table;                     // a table of the current names was built
};

// title.idx in the records' order finds every key by the record after the last one found: no name
// is hashed, and the answers are the table's in any order.
TEST(TitleKeysOfRecords, FollowTheRecordsInOrderAndTheTableOtherwise) {
    // Record 4 has no converted name. The case with named set expects B001.TIF to find nothing and
    // B002.TIF behind it still to be found.
    const RenameRecords records{{1, "A001.TIF", "X001.TIF"},
                                {2, "A002.TIF", "X002.TIF"},
                                {3, "A003.TIF", "X003.TIF"},
                                {4, "B001.TIF", std::nullopt},
                                {5, "B002.TIF", "X005.TIF"}};
    // The search expects the first key at the first record. Starting at A002.TIF therefore already
    // needs the table, although the keys that follow are in order. A key that no record has needs
    // it as well, since a miss is certain only after looking at all the names.
    const std::vector<RecordKeysCase> cases = {
        {"in order, in any case",
         false,
         {"A001.TIF", "a002.tif", "A003.TIF"},
         {"X001.TIF", "X002.TIF", "X003.TIF"},
         false},
        {"from the middle on", false, {"A002.TIF", "A003.TIF"}, {"X002.TIF", "X003.TIF"}, true},
        {"out of order, then on from there",
         false,
         {"A003.TIF", "A001.TIF", "A002.TIF", "A003.TIF"},
         {"X003.TIF", "X001.TIF", "X002.TIF", "X003.TIF"},
         true},
        {"a key no record has", false, {"A001.TIF", "NOSUCH.TIF", "A002.TIF"}, {"X001.TIF", "", "X002.TIF"}, true},
        {"a key one letter short", false, {"A001.TI"}, {""}, true},
        {"a record lacking a name is no key",
         true,
         {"A003.TIF", "B001.TIF", "B002.TIF"},
         {"X003.TIF", "", "X005.TIF"},
         true},
    };
    for (const RecordKeysCase& c : cases) {
        SCOPED_TRACE(c.what);
        TitleKeysOfRecords keys(records, c.named);
        const TitleKeyLookup lookup = keys.lookup();
        // A running count, so the test compares it before and after. It is read after the lookup
        // is made, so what is measured is the hashing caused by the searches themselves.
        const std::uint64_t hashed = nameTableHashes();
        std::vector<std::string> found;
        for (const std::string& key : c.keys) {
            const std::string* name = lookup(key);
            // A miss becomes "", which cannot be confused with a hit because no record here has an
            // empty converted name.
            found.push_back(name ? *name : "");
        }
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(nameTableHashes() != hashed, c.table);
    }
}

// ---- Shift JIS --------------------------------------------------------------------------------

// ASCII is copied past iconv; that holds only while glibc's CP932 maps 0x00-0x7F to themselves.
TEST(Cp932, GlibcKeepsAsciiAsItIs) {
    // Both directions are tried, since decoding and encoding each rely on ASCII being the same
    // bytes on both sides.
    for (const auto& [to, from] : {std::pair{"UTF-8", "CP932"}, std::pair{"CP932", "UTF-8"}}) {
        const iconv_t cd = iconv_open(to, from);
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        for (int b = 0; b < 0x80; ++b) {
            char in = static_cast<char>(b), out[8];
            char* ip = &in;
            char* op = out;
            std::size_t il = 1, ol = sizeof out;
            // iconv returns the number of characters it converted irreversibly, so 0 means an
            // exact conversion; an error would be (size_t)-1.
            EXPECT_EQ(iconv(cd, &ip, &il, &op, &ol), 0u) << from << " " << b;
            // iconv moves op past what it wrote, so the range from out to op is the exact output.
            // This also works for byte 0, where a C string would end early.
            EXPECT_EQ(std::string(out, op), std::string(1, in)) << from << " " << b;
        }
        iconv_close(cd);
    }
}

// Each call of iconv costs more than a few ASCII bytes: a title's runs of text a space or a number
// apart go through it as one, each way, and come back the same.
TEST(Cp932, RunsAFewAsciiBytesApartAreConvertedInOneCall) {
    struct Case {
        const char* utf8;
        std::uint64_t calls; // each way
    };
    // What counts is the ASCII between two stretches of other text. A space, six digits and a
    // space are 8 bytes and are carried along in one call; with nine digits the gap is 11 bytes
    // and the text is split into two. ASCII before the first stretch or after the last adds no
    // call.
    for (const Case& c : {Case{"ASCII only", 0}, Case{"見積書", 1}, Case{"見積書 第1号", 1},
                          Case{"=\"S0000001.TIF\",=\"見積書 第12号\",12", 1}, Case{"ｱｲｳ 123456 見積", 1},
                          Case{"見積 123456789 書", 2}, Case{"見積書, a title of some length, 第1号", 2}}) {
        SCOPED_TRACE(c.utf8);
        // The counter runs on through the whole process, so each case measures the difference from
        // here. Decoding must add as many calls as encoding did, hence twice the number at the
        // end.
        const std::uint64_t before = cp932Conversions();
        const std::string sjis = utf8ToCp932(c.utf8);
        EXPECT_EQ(cp932Conversions() - before, c.calls);
        EXPECT_EQ(cp932ToUtf8(sjis), c.utf8);
        EXPECT_EQ(cp932Conversions() - before, 2 * c.calls);
    }
}

// The pass asks of every converted name whether title.csv can hold it: a plain name asks no iconv.
TEST(Cp932, HoldsWhatItEncodesAndAsksNoConversionOfAscii) {
    // U+0080 is not ASCII but still costs no call, as it is one of the single bytes handled
    // without iconv. Malformed UTF-8 such as 0xFF gives false, not an exception.
    for (const auto& [utf8, held, calls] :
         {std::tuple{"AA000001.TIF", true, 0}, std::tuple{"", true, 0}, std::tuple{"見積①.TIF", true, 1},
          std::tuple{"\xC2\x80", true, 0}, std::tuple{"円¥.TIF", false, 1}, std::tuple{"😀.TIF", false, 1},
          std::tuple{"\xFF.TIF", false, 1}}) {
        SCOPED_TRACE(utf8);
        const std::uint64_t before = cp932Conversions();
        EXPECT_EQ(cp932Holds(utf8), held);
        // Checked before utf8ToCp932 runs below, which would add conversions of its own.
        EXPECT_EQ(cp932Conversions() - before, std::uint64_t(calls));
        bool encodes = true;
        // cp932Holds must give the same verdict as the encoder: a name it approves and the encoder
        // then refuses would stop the rewriting of title.csv halfway through the list.
        try {
            utf8ToCp932(utf8);
        } catch (const TitleListError&) {
            encodes = false;
        }
        EXPECT_EQ(encodes, held);
    }
}

TEST(Cp932, DecodesAndEncodesIncludingNecAndIbmCharacters) {
    struct Case {
        std::string sjis, utf8;
    };
    // In 表 and ソ the second byte is 0x5C, the code of the backslash, so bytes must be read by
    // their place in a character. The last case gives its length because a plain literal would end
    // at the NUL.
    const std::vector<Case> cases = {
        {"\x5C\x7E", "\\~"},                    // not ¥ and ‾
        {"\x87\x40\x87\x8A\xFB\xFC", "①㈱髙"},  // NEC row 13, IBM extension
        {"\x95\x5C\x83\x5C", "表ソ"},           // 0x5C as a trail byte
        {"\x81\x60\x81\x5F\x81\x7C", "～＼－"}, // the Windows code page's choices
        {"\xB1\xDF", "ｱﾟ"},
        {"\xF0\x40", "\xEE\x80\x80"}, // user-defined area -> U+E000
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp932ToUtf8(c.sjis), c.utf8);
        EXPECT_EQ(utf8ToCp932(c.utf8), c.sjis);
    }
    // The NEC-selected duplicates of IBM characters read fine and are written in the IBM form.
    EXPECT_EQ(cp932ToUtf8("\xED\x40\xEE\xF9"), "纊￢");
    EXPECT_EQ(utf8ToCp932("纊"), "\xFA\x5C");
}

// Single bytes of the Windows code page that glibc refuses; 0x80 and 0xA0 as trail bytes stay
// parts of their double-byte characters.
TEST(Cp932, SingleBytesOfTheWindowsCodePageRoundTrip) {
    struct Case {
        std::string sjis, utf8;
    };
    // The literal with a, b and c is in pieces because a hex escape takes in all the hex digits
    // that follow: written together, \x80b would be read as a single escape.
    const std::vector<Case> cases = {
        {"\x80", "\u0080"},
        {"\xA0", "\uF8F0"},
        {"\xFD\xFE\xFF", "\uF8F1\uF8F2\uF8F3"},
        {"a\x80"
         "b\xA0"
         "c",
         "a\u0080b\uF8F0c"},
        {"\x81\x80\x88\xA0", "÷唖"},            // as trail bytes
        {"\x82\xA0\xFF\x82\xA0", "あ\uF8F3あ"}, // between double-byte characters
        {"\xB1\x80\xDF", "ｱ\u0080ﾟ"},           // between half-width katakana
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sjis));
        EXPECT_EQ(cp932ToUtf8(c.sjis), c.utf8);
        EXPECT_EQ(utf8ToCp932(c.utf8), c.sjis);
    }
    // Around them the strict checks still hold, with the offset of the byte at fault.
    try {
        // 0xFD is accepted as a character of its own, so the fault is the undefined pair starting
        // at byte 2, counted from 1.
        cp932ToUtf8("\xFD\x85\x40");
        ADD_FAILURE() << "accepted an undefined character";
    } catch (const TitleListError& e) {
        EXPECT_NE(std::string(e.what()).find("2 バイト目"), std::string::npos) << e.what();
    }
    try {
        // The offset counts bytes of the UTF-8 input, not characters: U+F8F0 takes three bytes, so
        // 〜 begins at byte 4.
        utf8ToCp932("\uF8F0〜");
        ADD_FAILURE() << "accepted 〜";
    } catch (const TitleListError& e) {
        EXPECT_NE(std::string(e.what()).find("4 バイト目"), std::string::npos) << e.what();
    }
}

TEST(Cp932, RejectsBytesThatAreNotShiftJis) {
    // Three kinds of fault: a lead byte with nothing after it, a second byte outside the allowed
    // range (0x7F, 0xFD, 0x20), and well-formed pairs to which no character is assigned (85 40, FC
    // 4C).
    for (const std::string bad : {"ab\x82", "\x81\xFD", "\x81\x7F", "a\x82", "\x82\x20", "\x85\x40", "\xFC\x4C"}) {
        try {
            cp932ToUtf8(bad);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(bad);
        } catch (const TitleListError& e) {
            // A bare string has no line number, so line() is 0; the whole-file functions report
            // the line they were on.
            EXPECT_EQ(e.line(), 0u);
            EXPECT_NE(std::string(e.what()).find("Shift JIS"), std::string::npos);
        }
    }
    try {
        cp932ToUtf8("abc\x85\x40");
    } catch (const TitleListError& e) {
        EXPECT_NE(std::string(e.what()).find("4 バイト目"), std::string::npos) << e.what();
    }
}

TEST(Cp932, RejectsCharactersItCannotHoldAndBadUtf8) {
    // ¥ and ‾ would become "\" and "~", 〜 — ‖ − ¢ £ ¬ other characters' bytes; a tag would vanish.
    for (const std::string bad : {"¥", "‾", "〜", "—", "‖", "−", "¢", "£", "¬", "\xF3\xA0\x80\x81", "é", "😀", "\xC3",
                                  "\xED\xA0\x80", "\xC0\xAF", "\xFF"}) {
        EXPECT_THROW(utf8ToCp932("AA" + bad + ".TIF"), TitleListError) << bad;
    }
    try {
        utf8ToCp932("AA〜.TIF");
    } catch (const TitleListError& e) {
        EXPECT_NE(std::string(e.what()).find("「〜」（U+301C）"), std::string::npos) << e.what();
    }
}

// Whatever the encoder accepts reads back as the same character: no silent substitution. Beyond
// the BMP glibc's CP932 knows nothing but the tag characters, which it would drop.
TEST(Cp932, EveryEncodableCharacterComesBack) {
    std::size_t accepted = 0;
    const auto check = [&](char32_t cp) {
        std::string u;
        // UTF-8 is put together by hand from the code point, six bits to a continuation byte.
        // U+3042 gives 0xE3, 0x81, 0x82.
        if (cp < 0x80) {
            u += char(cp);
        } else if (cp < 0x800) {
            u += char(0xC0 | (cp >> 6)), u += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            u += char(0xE0 | (cp >> 12)), u += char(0x80 | ((cp >> 6) & 0x3F)), u += char(0x80 | (cp & 0x3F));
        } else {
            u += char(0xF0 | (cp >> 18)), u += char(0x80 | ((cp >> 12) & 0x3F)), u += char(0x80 | ((cp >> 6) & 0x3F)),
                u += char(0x80 | (cp & 0x3F));
        }
        std::string sjis;
        try {
            sjis = utf8ToCp932(u);
        } catch (const TitleListError&) {
            return; // refused: fine
        }
        ++accepted;
        EXPECT_EQ(cp932ToUtf8(sjis), u) << "U+" << std::hex << unsigned(cp);
    };
    // The surrogates D800 to DFFF are left out because they are not characters and have no valid
    // UTF-8 form.
    for (char32_t cp = 0; cp < 0x10000; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF)
            check(cp);
    for (char32_t cp = 0xE0000; cp < 0xE0100; ++cp)
        check(cp);
    // Refused characters pass silently above, so without this bound an encoder that refused
    // everything would pass the test.
    EXPECT_GT(accepted, 9000u); // ASCII, JIS X 0208, NEC and IBM extensions, user-defined area
}

// ---- whole files ------------------------------------------------------------------------------

TEST_F(TitleFolder, LineEnds) {
    struct Case {
        const char* what;
        std::string idx, csv;
        std::size_t lines;
        std::vector<std::size_t> progress;
    };
    // CR ends a line and takes an LF directly after it along; any other LF is an ordinary
    // character and counts towards a field's length. Output lines end in CR LF even where the last
    // input line had no end. Progress reports the line's number, counting empty lines but not
    // reporting them: two empty lines, ab and another empty line give 4 lines and the single
    // report 3.
    const std::vector<Case> cases = {
        {"CR LF", "ab,c\r\nd\r\n", "\"ab\",\"c\"\r\n\"d\"\r\n", 2, {1, 2}},
        {"CR alone", "ab\rcd\r", "\"ab\"\r\n\"cd\"\r\n", 2, {1, 2}},
        {"LF inside a line", "a\n,b\n\r\n", "\"a\n\",\"b\n\"\r\n", 1, {1}},
        {"LF alone is a one-character line", "\n", "\"\n\"\r\n", 1, {1}},
        {"LF before CR", "a\n\rb", "\"a\n\"\r\n\"b\"\r\n", 2, {1, 2}},
        {"CR CR LF: an empty line between", "a\r\r\nb", "\"a\"\r\n\r\n\"b\"\r\n", 3, {1, 3}},
        {"last line without line end", "ab\r\ncd", "\"ab\"\r\n\"cd\"\r\n", 2, {1, 2}},
        {"empty lines are counted, not shown", "\r\n\r\nab\r\n\r", "\r\n\r\n\"ab\"\r\n\r\n", 4, {3}},
        {"empty file", "", "", 0, {}},
    };
    for (const Case& c : cases) {
        writeFile(idx(), c.idx);
        FakeTable table = standardTable();
        std::vector<std::size_t> progress;
        const TitleRewriteResult r =
            rewriteTitleList(dir.string(), table.lookup(), [&](std::size_t n) { progress.push_back(n); });
        EXPECT_EQ(readFile(csv()), c.csv) << c.what;
        EXPECT_EQ(r.lines, c.lines) << c.what;
        EXPECT_EQ(progress, c.progress) << c.what;
        // readFile gives "" for a missing file too, so this is what shows that an empty title.idx
        // still produces a title.csv.
        EXPECT_TRUE(fs::exists(csv())) << c.what;
    }
}

// Reads come in chunks: a CR LF or a double-byte character cut by a chunk's end stays whole.
TEST_F(TitleFolder, ChunkBoundariesSplitNothing) {
    // The lengths move the CR LF across offset 65536. With n = 65535 the CR is the last byte
    // before it and the LF the first one after; taken apart, they would count as a line end and a
    // stray character.
    for (std::size_t n = 65533; n <= 65538; ++n) {
        writeFile(idx(), std::string(n, 'x') + "\r\nyz");
        // An empty lookup will do, as neither line has a comma and so neither has a key.
        rewriteTitleList(dir.string(), {});
        EXPECT_EQ(readFile(csv()), "\"" + std::string(n - 3, 'x') + "\"\r\n\"yz\"\r\n") << n;
    }
    // One line of several MB whose double-byte characters lie across every chunk boundary.
    std::string big = "x", bigKey;
    // The single "x" in front puts each two-byte character at an odd offset, so a boundary at any
    // even offset cuts one in half.
    for (int i = 0; i < 2'000'000; ++i)
        big += "\x82\xA0"; // あ
    // The first field has 2,000,001 characters. Unwrapping takes the "x" and one あ from the front
    // and one あ from the end, which leaves 1,999,998.
    for (int i = 0; i < 1'999'998; ++i)
        bigKey += "あ";
    writeFile(idx(), big + ",1");
    std::size_t keyLength = 0;
    const TitleRewriteResult r = rewriteTitleList(dir.string(), [&](std::string_view key) -> const std::string* {
        keyLength = key.size();
        // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both strings of several MB on
        // a mismatch.
        EXPECT_TRUE(key == bigKey);
        return nullptr;
    });
    EXPECT_EQ(keyLength, bigKey.size());
    EXPECT_EQ(r.unmatchedKeys, 1u);
    // The same unwrapping in Shift JIS bytes: three off the front (1 + 2) and two off the end,
    // five in all.
    EXPECT_EQ(readFile(csv()), "\"" + big.substr(3, big.size() - 5) + "\",\"1\"\r\n");
}

TEST_F(TitleFolder, SampleListInShiftJis) {
    const std::string sample = readFile(fs::path(TEST_DATA_DIR) / "title_list" / "sample.idx");
    writeFile(idx(), sample);
    // title.idx is made read-only, so for an ordinary user the rewriting must manage without
    // opening it for writing.
    fs::permissions(idx(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    FakeTable table = standardTable();
    const TitleRewriteResult r = rewriteTitleList(dir.string(), table.lookup());
    EXPECT_EQ(readFile(csv()), readFile(fs::path(TEST_DATA_DIR) / "title_list" / "sample.csv"));
    EXPECT_EQ(readFile(idx()), sample); // title.idx byte for byte
    EXPECT_EQ(r.lines, 5u);
    EXPECT_EQ(r.unmatchedKeys, 0u);
    EXPECT_EQ(table.asked, (std::vector<std::string>{"SCAN0001.TIF", "scan0002.tif", "SCAN0003.TIF"}));
    EXPECT_EQ(entries(dir), (std::set<std::string>{"title.idx", "title.csv"}));
}

// Bytes of the Windows code page that glibc alone refuses, in a key, a field and as trail bytes.
TEST_F(TitleFolder, SingleBytesOfTheWindowsCodePageComeBackByteForByte) {
    writeFile(idx(), readFile(fs::path(TEST_DATA_DIR) / "title_list" / "single_bytes.idx"));
    FakeTable table = standardTable();
    const TitleRewriteResult r = rewriteTitleList(dir.string(), table.lookup());
    EXPECT_EQ(readFile(csv()), readFile(fs::path(TEST_DATA_DIR) / "title_list" / "single_bytes.csv"));
    EXPECT_EQ(r.lines, 2u);
    EXPECT_NO_THROW(checkTitleList(dir.string()));
}

TEST_F(TitleFolder, OldTitleCsvIsReplacedCompletely) {
    // Far longer than the new content, so writing over the old file without shortening it would
    // leave a visible tail.
    writeFile(csv(), std::string(100'000, 'O') + "\r\n");
    writeFile(idx(), R"(="SCAN0001.TIF",a)");
    FakeTable table = standardTable();
    rewriteTitleList(dir.string(), table.lookup());
    EXPECT_EQ(readFile(csv()), "\"AA_00000.TIF\",\"a\"\r\n");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"title.idx", "title.csv"}));
}

// The new title.csv keeps the old one's mode, whatever the umask, and its owner where the user may
// give it (root may; another user may keep the group it is in).
class TitleCsvMode : public TitleFolder, public ::testing::WithParamInterface<mode_t> {};

TEST_P(TitleCsvMode, ReplacementKeepsTheOldModeAndOwner) {
    writeFile(csv(), "old\r\n");
    // Set explicitly, because the mode writeFile creates a file with depends on the umask.
    ASSERT_EQ(::chmod(csv().c_str(), GetParam()), 0);
    const bool root = ::geteuid() == 0;
    // As root the old file goes to another user, so a replacement left with root as its owner is
    // noticed. Other users cannot give files away, so there the owner stays the same.
    const uid_t owner = root ? 65534 : ::geteuid(); // nobody
    ASSERT_EQ(::chown(csv().c_str(), owner, ::getegid()), 0);
    writeFile(idx(), R"(="SCAN0001.TIF",a)");
    FakeTable table = standardTable();
    rewriteTitleList(dir.string(), table.lookup());
    struct stat st {};
    ASSERT_EQ(::stat(csv().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, GetParam());
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, ::getegid());
    EXPECT_EQ(readFile(csv()), "\"AA_00000.TIF\",\"a\"\r\n");
}

// 0600 shows a replacement that is more open than the old file, and 0664 one that a umask such as
// 022 has cut to 0644. 0444 shows that a read-only title.csv is still replaced.
INSTANTIATE_TEST_SUITE_P(Modes, TitleCsvMode, ::testing::Values(0600, 0640, 0664, 0444));

TEST_F(TitleFolder, UnmatchedKeysAreReported) {
    std::string list;
    // i % 4 == 1 holds for 1, 5 and 9, so three lines match and six do not.
    for (int i = 1; i <= 9; ++i)
        list += "=\"" + (i % 4 == 1 ? std::string("SCAN0001.TIF") : "LOST" + std::to_string(i)) + "\",t\r\n";
    writeFile(idx(), utf8ToCp932(list + "=\"なし\",t\r\nLOST99\r\n"));
    FakeTable table = standardTable();
    const TitleRewriteResult r = rewriteTitleList(dir.string(), table.lookup());
    EXPECT_EQ(r.lines, 11u);
    EXPECT_EQ(r.unmatchedKeys, 7u); // LOST2..4, 6..8 and なし; LOST99 has no comma, so it is no key
    // The samples stop at five, in list order, while the count goes on: LOST8 and なし are counted
    // but not listed.
    EXPECT_EQ(r.unmatchedSamples, (std::vector<std::string>{"LOST2", "LOST3", "LOST4", "LOST6", "LOST7"}));
    const std::string out = cp932ToUtf8(readFile(csv()));
    EXPECT_NE(out.find("\"AA_00000.TIF\",\"t\"\r\n\"LOST2\",\"t\"\r\n"), std::string::npos) << out;
    // Although LOST99 is no key, it is unwrapped like any field: without LO and the last 9, ST9
    // remains.
    EXPECT_NE(out.find("\"なし\",\"t\"\r\n\"ST9\"\r\n"), std::string::npos) << out;
}

// Every failure leaves an old title.csv as it was and no temporary file behind.
TEST_F(TitleFolder, FailureLeavesOldTitleCsvIntact) {
    struct Fault {
        const char* what;
        std::function<void()> arrange; // beyond an old title.csv and a good title.idx
        TitleKeyLookup lookup;
        std::size_t line;                  // expected line() of the TitleListError, or npos: other error
        std::vector<std::string> mentions; // in what()
    };
    // Static, so that the lookup below can return its address without capturing anything.
    static const std::string odd = "AA〜.TIF";
    std::string longList; // more than the write buffer, so part of the temporary file is on disk
    for (int i = 0; i < 20'000; ++i)
        longList += "=\"SCAN0001.TIF\",=\"見積書の写し\",12345\r\n";
    longList = utf8ToCp932(longList);
    // The lookups made from this table point back into it, so it is placed where it will stay
    // before lookup() is called, and it outlives the loop over the faults.
    const auto table = std::make_shared<FakeTable>(standardTable());
    const std::vector<Fault> faults = {
        {"converted name CP932 cannot hold",
         {},
         [](std::string_view key) -> const std::string* { return key == "SCAN0003.TIF" ? &odd : nullptr; },
         3,
         {"title.csv", "3 行目", "〜", "U+301C", "書き換えていません"}},
        {"undecodable byte late in title.idx",
         [&] { writeFile(idx(), longList + "ok\r\nab\x85\x40\r\n"); },
         table->lookup(),
         20'002,
         {"title.idx", "20002 行目", "Shift JIS", std::to_string(longList.size() + 7) + " バイト目"}},
        {"lookup fails",
         {},
         [](std::string_view) -> const std::string* { throw std::runtime_error("db gone"); },
         std::string::npos,
         {"db gone"}},
        {"title.idx missing", [&] { fs::remove(idx()); }, table->lookup(), 0, {"title.idx", "開けません"}},
        {"title.csv is a folder that cannot be replaced",
         [&] {
             fs::remove(csv());
             fs::create_directory(csv());
             // The file inside keeps the folder from being removed as an empty one, and shows
             // afterwards that its contents were left alone.
             writeFile(csv() / "keep", "old");
         },
         table->lookup(),
         0,
         {"title.csv", "書き込めません"}},
    };
    for (const Fault& f : faults) {
        // The round before may have left title.csv as a folder, which writeFile could not open.
        fs::remove_all(csv());
        writeFile(csv(), "old title.csv\r\n");
        writeFile(idx(), "=\"SCAN0001.TIF\",a\r\n=\"SCAN0002.TIF\",b\r\n=\"SCAN0003.TIF\",c\r\n");
        if (f.arrange)
            f.arrange();
        // Taken after arrange, so the state to be preserved is the one the fault set up, including
        // a missing title.idx.
        const std::set<std::string> before = entries(dir);
        const std::string idxBefore = fs::exists(idx()) ? readFile(idx()) : "";
        try {
            rewriteTitleList(dir.string(), f.lookup);
            ADD_FAILURE() << f.what << ": no error";
        } catch (const TitleListError& e) {
            EXPECT_EQ(e.line(), f.line) << f.what;
            for (const std::string& m : f.mentions)
                EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << f.what << ": " << e.what();
        } catch (const std::runtime_error& e) {
            // The lookup's own exception must come through unchanged, with neither file nor line
            // added to its text; any other fault arriving here fails the test.
            EXPECT_EQ(f.line, std::string::npos) << f.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), f.mentions.at(0));
        }
        EXPECT_EQ(entries(dir), before) << f.what;
        if (fs::is_regular_file(csv())) {
            EXPECT_EQ(readFile(csv()), "old title.csv\r\n") << f.what;
        } else {
            EXPECT_EQ(readFile(csv() / "keep"), "old") << f.what;
        }
        if (fs::exists(idx())) {
            EXPECT_EQ(readFile(idx()), idxBefore) << f.what;
        }
    }
}

TEST_F(TitleFolder, UnwritableFolderLeavesOldTitleCsvIntact) {
    writeFile(csv(), "old\r\n");
    writeFile(idx(), "a,b\r\n");
    // Without write permission on the folder no file can be created or renamed in it, even though
    // title.csv itself could be written.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    {
        // Root is not held back by permission bits, so the test requires the restriction to be in
        // force. It ends with this block, before the folder is opened again.
        const support::PlainPermissions plain; // root too
        ASSERT_TRUE(plain.inForce());
        try {
            rewriteTitleList(dir.string(), {});
            ADD_FAILURE() << "no error";
        } catch (const TitleListError& e) {
            EXPECT_NE(std::string(e.what()).find("title.csv を書き込めません"), std::string::npos) << e.what();
        }
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(readFile(csv()), "old\r\n");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"title.idx", "title.csv"}));
}

TEST_F(TitleFolder, CheckReadsTheWholeListAndNamesTheBadLine) {
    writeFile(idx(), readFile(fs::path(TEST_DATA_DIR) / "title_list" / "sample.idx"));
    EXPECT_NO_THROW(checkTitleList(dir.string()));
    EXPECT_FALSE(fs::exists(csv()));

    writeFile(idx(), "a\r\nb\r\n\r\n\x82\xA0\x85\x40\r\nok");
    try {
        checkTitleList(dir.string());
        ADD_FAILURE() << "no error";
    } catch (const TitleListError& e) {
        EXPECT_EQ(e.line(), 4u);
        EXPECT_EQ(std::string(e.what()),
                  "title.idx の 4 行目が Shift JIS として読めません（ファイルの先頭から 11 バイト目）。"
                  "ファイル名は変更していません。");
    }

    fs::remove(idx());
    try {
        checkTitleList(dir.string());
        ADD_FAILURE() << "no error";
    } catch (const TitleListError& e) {
        EXPECT_EQ(e.line(), 0u);
        EXPECT_NE(std::string(e.what()).find("title.idx を開けません"), std::string::npos) << e.what();
    }
    // title.idx was removed above, so an empty folder shows that neither the failed checks nor the
    // successful one created a file.
    EXPECT_TRUE(entries(dir).empty());
}

} // namespace
