// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/title_list.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "workbench/messages.h"
#include "workbench/rename_pass.h"
#include "workbench/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tifnamer {

TitleListError::TitleListError(std::string message, std::size_t line)
    : std::runtime_error(std::move(message)), line_(line) {}

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 256 * 1024;

const char* const kIdx = "title.idx";
const char* const kCsv = "title.csv";
// Endings of the texts: what has and has not happened when the error stops the work.
// A literal's data, so it ends in NUL.
const char* const kTailRewrite = texts::kTitleCsvNotRewritten.pattern.data();

std::string osError(int err, sys::Access access = sys::Access::Read) {
    return sys::errnoText(err, access);
}

// ---- UTF-8 -----------------------------------------------------------------------------------

bool isCharStart(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

std::string codePointLabel(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Characters that glibc's CP932 encoder accepts but that do not come back as themselves: it puts
// them on the bytes of another character (U+00A5 on "\", U+301C on those of U+FF5E, ...) or
// drops them (the tag characters). Writing them would change the text without a word.
bool isOneWayInCp932(char32_t c) {
    switch (c) {
    case 0x00A2:
    case 0x00A3:
    case 0x00A5:
    case 0x00AC:
    case 0x2014:
    case 0x2016:
    case 0x203E:
    case 0x2212:
    case 0x301C:
        return true;
    default:
        return c >= 0xE0000 && c <= 0xE007F;
    }
}

std::size_t findOneWayChar(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c != 0xC2 && c != 0xE2 && c != 0xE3 && c != 0xF3)
            continue;
        char32_t cp;
        if (decodeUtf8(s, i, cp) != 0 && isOneWayInCp932(cp))
            return i;
    }
    return npos;
}

// ---- iconv -----------------------------------------------------------------------------------

// Lead bytes of CP932's double-byte characters.
bool isCp932Lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// End of the run of non-ASCII text starting at `i`: a double-byte character's trail byte may be
// ASCII, so it goes with its lead byte.
std::size_t cp932RunEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80)
        i += isCp932Lead(static_cast<unsigned char>(s[i])) ? 2 : 1;
    return std::min(i, s.size()); // a lead byte at the end: iconv reports it
}

std::size_t utf8RunEnd(std::string_view s, std::size_t i) {
    while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80)
        ++i;
    return i;
}

thread_local std::uint64_t codecCalls = 0;

class Converter {
public:
    using RunEnd = std::size_t (*)(std::string_view, std::size_t);

    Converter(const char* to, const char* from, RunEnd runEnd, const char* tail)
        : cd_(iconv_open(to, from)), runEnd_(runEnd) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw TitleListError(sys::fill(texts::kCodecUnavailable, {{"cause", osError(errno)}, {"tail", tail}}), 0);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Appends the conversion of all of `in` to `out`, which grows by at most maxRatio bytes for
    // each input byte. Returns npos, or the offset in `in` of the first byte it could not convert;
    // `out` is then as it was. ASCII is copied as it is (both code pages agree on 0x00-0x7F, and a
    // test holds glibc to it); only the other runs go through iconv, which is slow per byte, and
    // runs a few ASCII bytes apart go as one, as each call costs more than those bytes.
    std::size_t append(std::string_view in, std::string& out, std::size_t maxRatio) {
        const std::size_t old = out.size();
        std::size_t i = 0;
        while (i < in.size()) {
            std::size_t j = i;
            while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80)
                ++j;
            out.append(in.data() + i, j - i);
            if (j == in.size())
                break;
            std::size_t k = runEnd_(in, j);
            for (;;) {
                std::size_t next = k;
                while (next < in.size() && next - k <= kJoinedGap && static_cast<unsigned char>(in[next]) < 0x80)
                    ++next;
                if (next == in.size() || next - k > kJoinedGap)
                    break;
                k = runEnd_(in, next);
            }
            // Room for this run only: a line of many megabytes costs its own size, not maxRatio times.
            const std::size_t at = out.size();
            out.resize(at + (k - j) * maxRatio);
            char* op = out.data() + at;
            std::size_t ol = out.size() - at;
            char* ip = const_cast<char*>(in.data()) + j;
            std::size_t il = k - j;
            const std::size_t r = iconv(cd_, &ip, &il, &op, &ol);
            ++codecCalls;
            // r > 0 would be an irreversible conversion, not expected without //TRANSLIT: refused too.
            if (r != 0 || il != 0) {
                out.resize(old);
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                return static_cast<std::size_t>(ip - in.data());
            }
            out.resize(static_cast<std::size_t>(op - out.data()));
            i = k;
        }
        return npos;
    }

private:
    static constexpr std::size_t kJoinedGap = 8; // ASCII bytes between two runs that go as one

    iconv_t cd_;
    RunEnd runEnd_;
};

// The single bytes that Windows' code page 932 maps and glibc's "CP932" refuses: 0x80 to U+0080,
// 0xA0 to U+F8F0, 0xFD-0xFF to U+F8F1-U+F8F3. None of them is a lead byte; 0x80 and 0xA0 can be
// trail bytes, and then belong to their double-byte character.
const char* singleByteUtf8(unsigned char c) {
    switch (c) {
    case 0x80:
        return "\xC2\x80";
    case 0xA0:
        return "\xEF\xA3\xB0";
    case 0xFD:
        return "\xEF\xA3\xB1";
    case 0xFE:
        return "\xEF\xA3\xB2";
    case 0xFF:
        return "\xEF\xA3\xB3";
    default:
        return nullptr;
    }
}

// The byte for the UTF-8 character at `i` when it is one of those, with its length; else 0.
std::size_t singleByteAt(std::string_view s, std::size_t i, char& byte) {
    const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    if (at(i) == 0xC2 && at(i + 1) == 0x80) {
        byte = static_cast<char>(0x80);
        return 2;
    }
    if (at(i) == 0xEF && at(i + 1) == 0xA3 && at(i + 2) >= 0xB0 && at(i + 2) <= 0xB3) {
        static constexpr unsigned char kBytes[] = {0xA0, 0xFD, 0xFE, 0xFF};
        byte = static_cast<char>(kBytes[at(i + 2) - 0xB0]);
        return 3;
    }
    return 0;
}

// Both directions of code page 932 in glibc: "CP932" keeps 0x5C as "\" and 0x7E as "~" and knows
// the NEC and IBM extensions; without //IGNORE or //TRANSLIT every error stops the conversion. The
// single bytes above are handled here, around iconv, so that such lines come back byte for byte.
class Cp932Codec {
public:
    explicit Cp932Codec(const char* tail = "")
        : decoder_("UTF-8", "CP932", cp932RunEnd, tail), encoder_("CP932", "UTF-8", utf8RunEnd, tail) {}

    // A CP932 byte gives at most three bytes of UTF-8 (the half-width katakana).
    std::size_t decodeAppend(std::string_view bytes, std::string& out) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size();) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            const char* mapped = c < 0x80 ? nullptr : singleByteUtf8(c);
            if (!mapped) {
                i += isCp932Lead(c) ? 2 : 1;
                continue;
            }
            if (const std::size_t bad = decoder_.append(bytes.substr(start, i - start), out, 3); bad != npos)
                return start + bad;
            out += mapped;
            start = ++i;
        }
        const std::size_t bad = decoder_.append(bytes.substr(std::min(start, bytes.size())), out, 3);
        return bad != npos ? start + bad : npos;
    }

    // No character takes more bytes in CP932 than in UTF-8.
    std::size_t encodeAppend(std::string_view utf8, std::string& out) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            char byte = 0;
            // UTF-8 synchronises itself: these lead bytes never stand inside another character.
            const std::size_t len = singleByteAt(utf8, i, byte);
            if (len == 0)
                continue;
            if (const std::size_t bad = encodeRun(utf8.substr(start, i - start), out); bad != npos)
                return start + bad;
            out += byte;
            start = i + len;
            i = start - 1;
        }
        const std::size_t bad = encodeRun(utf8.substr(start), out);
        return bad != npos ? start + bad : npos;
    }

private:
    std::size_t encodeRun(std::string_view utf8, std::string& out) {
        const std::size_t oneWay = findOneWayChar(utf8);
        const std::size_t bad = encoder_.append(utf8.substr(0, oneWay), out, 1);
        return bad != npos ? bad : oneWay;
    }

    Converter decoder_;
    Converter encoder_;
};

Cp932Codec& threadCodec() {
    thread_local Cp932Codec codec;
    return codec;
}

// Why encoding stopped at byte `pos` of `utf8`: the character CP932 cannot hold, or a byte that
// is no UTF-8. `where` names the text, `name` (when given and well-formed) is quoted after it.
std::string describeUnencodable(std::string_view utf8, std::size_t pos, const std::string& where,
                                const std::string* name = nullptr) {
    char32_t cp = 0;
    const std::size_t len = pos < utf8.size() ? decodeUtf8(utf8, pos, cp) : 0;
    if (len == 0)
        return sys::fill(texts::kBadUtf8In, {{"where", where}});
    return sys::fill(texts::kUnencodableIn, {{"where", where},
                                             {"name", name ? sys::quoted(*name) : std::string()},
                                             {"char", utf8.substr(pos, len)},
                                             {"code", codePointLabel(cp)}});
}

// ---- one line ---------------------------------------------------------------------------------

// Start of the field's third character, or npos when it has fewer than three.
std::size_t thirdCharStart(std::string_view field) {
    std::size_t starts = 0;
    for (std::size_t i = 0; i < field.size(); ++i)
        if ((i == 0 || isCharStart(field[i])) && ++starts == 3)
            return i;
    return npos;
}

std::size_t lastCharStart(std::string_view field) {
    std::size_t i = field.size() - 1;
    while (i > 0 && !isCharStart(field[i]))
        --i;
    return i;
}

struct LineOutcome {
    bool unmatched = false;
    std::string_view key;                   // the key field unwrapped, when the line has one
    const std::string* converted = nullptr; // what the lookup gave for it
};

// Appends the rewritten line (without line end) to `out`.
LineOutcome appendRewrittenLine(std::string_view line, const TitleKeyLookup& lookup, std::string& out) {
    LineOutcome result;
    if (line.empty())
        return result; // an empty line has no fields and stays empty
    std::size_t pos = 0;
    for (bool first = true;; first = false) {
        const std::size_t comma = line.find(',', pos);
        const std::string_view field = line.substr(pos, comma == npos ? npos : comma - pos);
        std::string_view value = field;
        // Longer than two characters: the first two and the last one go, whatever they are.
        const std::size_t third = thirdCharStart(field);
        if (third != npos)
            value = field.substr(third, lastCharStart(field) - third);
        out += '"';
        if (first && comma != npos && third != npos) {
            result.key = value;
            result.converted = lookup ? lookup(value) : nullptr;
            if (result.converted) {
                out += *result.converted;
            } else {
                result.unmatched = true;
                out += value;
            }
        } else {
            out += value;
        }
        out += '"';
        if (comma == npos)
            break;
        out += ',';
        pos = comma + 1;
    }
    return result;
}

// ---- files ------------------------------------------------------------------------------------

// Lines of title.idx, read in chunks: a line ends with CR LF or with a CR alone; an LF that does
// not follow a CR belongs to the line; a line end at the end of the file starts no further line.
class LineReader {
public:
    LineReader(int fd, const char* tail) : fd_(fd), tail_(tail), buf_(kReadChunk) {}

    // The next line without its line end and the file offset of its first byte; false at the end.
    bool next(std::string& line, std::uint64_t& lineStart) {
        line.clear();
        bool begun = false;
        for (;;) {
            if (pos_ == len_ && !fill())
                return begun;
            if (skipLf_) { // the LF of a CR LF may come with the next chunk
                skipLf_ = false;
                if (buf_[pos_] == '\n') {
                    ++pos_, ++offset_;
                    continue;
                }
            }
            if (!begun)
                begun = true, lineStart = offset_;
            const char* start = buf_.data() + pos_;
            const void* cr = std::memchr(start, '\r', len_ - pos_);
            const std::size_t n = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : len_ - pos_;
            line.append(start, n);
            pos_ += n, offset_ += n;
            if (cr) {
                ++pos_, ++offset_;
                skipLf_ = true;
                return true;
            }
        }
    }

private:
    bool fill() {
        for (;;) {
            const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
            if (n > 0) {
                pos_ = 0, len_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0)
                return false;
            if (errno != EINTR)
                throw TitleListError(sys::fill(texts::kIdxUnreadable, {{"cause", osError(errno)}, {"tail", tail_}}), 0);
        }
    }

    int fd_;
    const char* tail_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, len_ = 0;
    std::uint64_t offset_ = 0;
    bool skipLf_ = false;
};

std::string folderFile(const std::string& folder, const char* name) {
    return (std::filesystem::path(folder) / name).string();
}

// `found` is the name the folder holds it under ("" for title.idx).
sys::UniqueFd openTitleIdxNamed(const std::string& folder, const std::string& found, const char* tail) {
    const std::string path = folderFile(folder, found.empty() ? kIdx : found.c_str());
    // Without O_NONBLOCK a pipe of that name would hold the command at open() for good.
    // A link is no title list: it could lead to any file the user can read.
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 && errno == ELOOP)
        throw TitleListError(sys::fill(texts::kIdxIsLink, {{"tail", tail}}), 0);
    if (fd.get() < 0)
        throw TitleListError(sys::fill(texts::kIdxCannotOpen, {{"cause", osError(errno)}, {"tail", tail}}), 0);
    // A folder, a pipe or a device (one that never ends) is no title list.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw TitleListError(sys::fill(texts::kIdxCannotExamine, {{"cause", osError(errno)}, {"tail", tail}}), 0);
    if (!S_ISREG(st.st_mode))
        throw TitleListError(sys::fill(texts::kIdxNotRegular, {{"tail", tail}}), 0);
    return fd;
}

sys::UniqueFd openTitleIdx(const std::string& folder, const char* tail) {
    return openTitleIdxNamed(folder, findTitleFile(folder, kIdx, tail), tail);
}

// Reads title.idx line by line, decoding each; perLine(lineNo, utf8) gets every line, empty ones too.
template <class PerLine> std::size_t forEachTitleLine(int fd, Cp932Codec& codec, const char* tail, PerLine&& perLine) {
    LineReader reader(fd, tail);
    std::string raw, decoded;
    std::uint64_t lineStart = 0;
    std::size_t lineNo = 0;
    while (reader.next(raw, lineStart)) {
        ++lineNo;
        decoded.clear();
        const std::size_t bad = codec.decodeAppend(raw, decoded);
        if (bad != npos)
            throw TitleListError(sys::fill(texts::kIdxLineNotSjis, {{"line", std::to_string(lineNo)},
                                                                    {"byte", std::to_string(lineStart + bad + 1)},
                                                                    {"tail", tail}}),
                                 lineNo);
        perLine(lineNo, std::string_view(decoded));
    }
    return lineNo;
}

// The new title.csv, written to a temporary file beside it and renamed over the old one only when
// complete. Until then an old title.csv stays as it was; the temporary file goes on any failure.
class CsvReplacement {
public:
    explicit CsvReplacement(const std::string& folder)
        : CsvReplacement(folder, findTitleFile(folder, kCsv, kTailRewrite)) {}

    // An old title.csv is replaced under its own name `old` ("" when there is none), so the folder
    // never holds two. Failures before finish() end with `tail`, those of place() with kTailRewrite.
    CsvReplacement(const std::string& folder, const std::string& old, const char* tail = kTailRewrite)
        : folder_(folder), tail_(tail) {
        target_ = folderFile(folder, old.empty() ? kCsv : old.c_str());
        static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device seed;
        std::mt19937_64 random(seed() ^ (static_cast<std::uint64_t>(::getpid()) << 32));
        std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
        for (int attempt = 0;; ++attempt) {
            std::string name(kPartialTitleHead);
            for (std::size_t i = 0; i < kPartialTitleLetters; ++i)
                name += kAlphabet[pick(random)];
            temp_ = folderFile(folder, name.c_str());
            // 0666 before the umask, as for any file the program creates.
            fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_.valid())
                break;
            if (errno != EEXIST || attempt == 100) {
                const int err = errno;
                temp_.clear();
                fail(err);
            }
        }
        // The new file takes the place of the old one, so it keeps the old one's mode and, where
        // the user may give it, its owner. Best effort: a share that keeps neither still gets the list.
        struct stat old_st {};
        if (!old.empty() && ::lstat(target_.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode)) {
            (void)::fchown(fd_.get(), old_st.st_uid, old_st.st_gid);
            (void)::fchmod(fd_.get(), old_st.st_mode & 07777);
        }
        buffer_.reserve(kWriteChunk * 2);
    }

    ~CsvReplacement() {
        fd_.reset();
        if (!temp_.empty() && !renamed_)
            ::unlink(temp_.c_str());
    }

    CsvReplacement(const CsvReplacement&) = delete;
    CsvReplacement& operator=(const CsvReplacement&) = delete;

    // Appended to by the caller; written out by flushIfFull() and commit().
    std::string& buffer() { return buffer_; }

    void flushIfFull() {
        if (buffer_.size() >= kWriteChunk)
            flush();
    }

    void commit() {
        finish();
        place();
    }

    // The temporary file complete and on the disk.
    void finish() {
        flush();
        int error = 0; // a million lines take a while to reach the disk: the window paints meanwhile
        sys::keptAlive([&] { error = ::fsync(fd_.get()) != 0 ? errno : 0; });
        if (error != 0)
            fail(error);
        if (::close(fd_.release()) != 0)
            fail(errno);
    }

    // The temporary file put in place of the old title.csv.
    void place() {
        tail_ = kTailRewrite;
        if (::rename(temp_.c_str(), target_.c_str()) != 0)
            fail(errno);
        renamed_ = true;
        // Flushing the folder puts the rename itself on the disk. Best effort only: the new
        // title.csv is complete and in place, and a crash before the folder reaches the disk
        // leaves the old one, never a mix; reporting a failure now would make the caller undo
        // a rename pass whose title list has been written.
        const sys::UniqueFd dir = sys::openFolder(folder_);
        if (dir.valid())
            sys::keptAlive([&dir] { (void)::fsync(dir.get()); });
    }

private:
    void flush() {
        const char* p = buffer_.data();
        std::size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_.get(), p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            p += n, left -= static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

    [[noreturn]] void fail(int err) {
        throw TitleListError(
            sys::fill(texts::kCsvCannotWrite, {{"cause", osError(err, sys::Access::Folder)}, {"tail", tail_}}), 0);
    }

    std::string folder_, target_, temp_;
    const char* tail_;
    sys::UniqueFd fd_;
    bool renamed_ = false;
    std::string buffer_;
};

TitleRewriteResult rewriteInto(int idxFd, CsvReplacement& csv, const TitleKeyLookup& lookup,
                               const std::function<void(std::size_t)>& onLine, const char* tail);

} // namespace

std::string findTitleFile(const std::string& folder, const std::string& name, const std::string& tail) {
    sys::FolderReader dir(folder);
    std::vector<std::string> found;
    while (const dirent* e = dir.next())
        if (sys::sameFolded(e->d_name, name))
            found.emplace_back(e->d_name);
    if (dir.error() != 0)
        throw TitleListError(
            sys::fill(texts::kFolderCannotRead, {{"folder", folder}, {"cause", osError(dir.error())}}) + tail, 0);
    return findTitleFileAmong(found, folder, name, tail);
}

std::string findTitleFileAmong(const std::vector<std::string>& listed, const std::string& folder,
                               const std::string& name, const std::string& tail) {
    std::vector<std::string> found;
    for (const std::string& n : listed)
        if (sys::sameFolded(n, name))
            found.push_back(n);
    if (found.size() > 1) {
        std::sort(found.begin(), found.end());
        std::string names;
        for (const std::string& n : found)
            names += sys::quoted(n);
        throw TitleListError(
            sys::fill(texts::kTitleNamesByCase, {{"folder", folder}, {"names", names}, {"name", name}, {"tail", tail}}),
            0);
    }
    return found.empty() ? std::string() : found.front();
}

bool cp932Holds(std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true; // both code pages agree on ASCII
    thread_local std::string scratch;
    scratch.clear();
    return threadCodec().encodeAppend(utf8, scratch) == npos;
}

std::uint64_t cp932Conversions() {
    return codecCalls;
}

std::string cp932ToUtf8(std::string_view bytes) {
    std::string out;
    const std::size_t bad = threadCodec().decodeAppend(bytes, out);
    if (bad != npos)
        throw TitleListError(sys::fill(texts::kSjisBadBytes, {{"byte", std::to_string(bad + 1)}}), 0);
    return out;
}

std::string utf8ToCp932(std::string_view utf8) {
    std::string out;
    const std::size_t bad = threadCodec().encodeAppend(utf8, out);
    if (bad != npos)
        throw TitleListError(
            sys::fill(texts::kAtByte, {{"fault", describeUnencodable(utf8, bad, sys::fill(texts::kTextLabel))},
                                       {"byte", std::to_string(bad + 1)}}),
            0);
    return out;
}

std::string visibleControls(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // C1 controls are U+0080-U+009F: 0xC2 then 0x80-0x9F.
        const bool c1 = c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80;
        if (c < 0x20 || c == 0x7F || c1) {
            const char32_t cp = c1 ? static_cast<unsigned char>(utf8[++i]) : c;
            out += "<" + codePointLabel(cp) + ">";
        } else {
            out += utf8[i];
        }
    }
    return out;
}

std::string rewriteTitleLine(std::string_view line, const TitleKeyLookup& lookup, bool* unmatched) {
    std::string out;
    out.reserve(line.size() + 8);
    const LineOutcome outcome = appendRewrittenLine(line, lookup, out);
    if (unmatched)
        *unmatched = outcome.unmatched;
    return out;
}

void checkTitleList(const std::string& folder) {
    Cp932Codec codec(kNothingRenamed.c_str());
    // Two title.csv that differ in case would only show once the files have their new names.
    findTitleFile(folder, kCsv, kNothingRenamed.c_str());
    const sys::UniqueFd idx = openTitleIdx(folder, kNothingRenamed.c_str());
    forEachTitleLine(idx.get(), codec, kNothingRenamed.c_str(), [](std::size_t, std::string_view) {});
}

TitleRewriteResult rewriteTitleList(const std::string& folder, const TitleKeyLookup& lookup,
                                    const std::function<void(std::size_t)>& onLine) {
    // title.idx is opened first, so when it cannot be read an old title.csv is not touched.
    sys::UniqueFd idx = openTitleIdx(folder, kTailRewrite);
    CsvReplacement csv(folder);
    const TitleRewriteResult result = rewriteInto(idx.get(), csv, lookup, onLine, kTailRewrite);
    csv.commit();
    return result;
}

TitleKeyTable::TitleKeyTable(std::size_t expected) {
    keys_.reserve(expected);
}

void TitleKeyTable::add(std::string_view current, const std::string* converted) {
    keys_.emplace_back(sys::foldAscii(current), converted);
    sorted_ = false;
}

TitleKeyLookup TitleKeyTable::lookup() {
    std::size_t compared = 0;
    if (!sorted_)
        std::sort(keys_.begin(), keys_.end(), [&compared](const auto& a, const auto& b) {
            if (++compared % 65536 == 0)
                sys::keepAlive(); // a million names take a while
            return a < b;
        });
    sorted_ = true;
    return [this](std::string_view key) -> const std::string* {
        probe_ = sys::foldAscii(key);
        auto it = std::lower_bound(keys_.begin(), keys_.end(), probe_,
                                   [](const auto& e, const std::string& k) { return e.first < k; });
        return it != keys_.end() && it->first == probe_ ? it->second : nullptr;
    };
}

TitleKeysOfRecords::TitleKeysOfRecords(const RenameRecords& records, bool named) : records_(records), named_(named) {}

TitleKeyLookup TitleKeysOfRecords::lookup() {
    return [this](std::string_view key) { return find(key); };
}

bool TitleKeysOfRecords::usable(std::size_t i) const {
    return !named_ || (records_.from(i) && records_.to(i));
}

const std::string* TitleKeysOfRecords::find(std::string_view key) {
    std::size_t i = next_;
    if (i >= records_.size() || !usable(i) || !sys::sameFolded(records_.source(i), key)) {
        if (!table_) {
            const std::size_t n = records_.size();
            table_ = std::make_unique<RecordTable>(n, rename_pass::Match::Ascii, RecordName{&records_, false});
            for (std::size_t k = 0; k < n; ++k) {
                if (usable(k))
                    table_->insert(k, table_->hash(records_.source(k)));
                if (k % 4096 == 4095)
                    sys::keepAlive();
            }
        }
        i = table_->find(key, table_->hash(key));
        if (i == RecordTable::none)
            return nullptr;
    }
    next_ = i + 1;
    found_.assign(records_.target(i));
    return &found_;
}

struct TitleCsvDraft::Csv : CsvReplacement {
    using CsvReplacement::CsvReplacement;
};

TitleCsvDraft::TitleCsvDraft(const std::string& folder, const std::string& idxName, const std::string& csvName,
                             const TitleKeyLookup& lookup, const std::string& tail) {
    const sys::UniqueFd idx = openTitleIdxNamed(folder, idxName, tail.c_str());
    csv_ = std::make_unique<Csv>(folder, csvName, tail.c_str());
    std::size_t expected = 1;
    result_ = rewriteInto(
        idx.get(), *csv_, lookup,
        [&](std::size_t line) {
            for (; expected < line; ++expected)
                emptyLines_.push_back(expected);
            ++expected;
            if (line % 4096 == 0)
                sys::keepAlive(); // the window paints while a million lines are written
        },
        tail.c_str());
    for (; expected <= result_.lines; ++expected)
        emptyLines_.push_back(expected);
    csv_->finish();
}

TitleCsvDraft::~TitleCsvDraft() = default;

void TitleCsvDraft::forEachFieldLine(const std::function<void(std::size_t)>& f) const {
    std::size_t empty = 0;
    for (std::size_t line = 1; line <= result_.lines; ++line) {
        if (empty < emptyLines_.size() && emptyLines_[empty] == line) {
            ++empty;
            continue;
        }
        f(line);
    }
}

void TitleCsvDraft::commit() {
    csv_->place();
}

namespace {

TitleRewriteResult rewriteInto(int idxFd, CsvReplacement& csv, const TitleKeyLookup& lookup,
                               const std::function<void(std::size_t)>& onLine, const char* tail) {
    Cp932Codec codec(tail);
    TitleRewriteResult result;
    std::string lineOut;
    result.lines = forEachTitleLine(idxFd, codec, tail, [&](std::size_t lineNo, std::string_view line) {
        if (!line.empty() && onLine)
            onLine(lineNo);
        lineOut.clear();
        const LineOutcome outcome = appendRewrittenLine(line, lookup, lineOut);
        if (outcome.unmatched) {
            if (result.unmatchedSamples.size() < kItemsShown)
                result.unmatchedSamples.emplace_back(outcome.key);
            ++result.unmatchedKeys;
        }
        std::string& out = csv.buffer();
        const std::size_t bad = codec.encodeAppend(lineOut, out);
        if (bad != npos) {
            // Everything read from title.idx encodes again, so the culprit is the converted name.
            const std::string where =
                sys::fill(texts::kCsvLineWhere,
                          {{"line", std::to_string(lineNo)},
                           {"what", outcome.converted ? std::string("変換名") : sys::fill(texts::kTextLabel)}});
            throw TitleListError(
                sys::fill(texts::kCsvLineFault,
                          {{"fault", describeUnencodable(lineOut, bad, where, outcome.converted)}, {"tail", tail}}),
                lineNo);
        }
        out += "\r\n";
        csv.flushIfFull();
    });
    return result;
}

} // namespace

TitleRewriteResult writeTitleCsv(const std::string& folder,
                                 const std::vector<std::pair<std::string, std::string>>& currentToConverted,
                                 sys::ProgressSink* bar) {
    TitleKeyTable keys(currentToConverted.size());
    for (const auto& [from, to] : currentToConverted)
        keys.add(from, &to);
    return rewriteTitleList(folder, keys.lookup(), [bar](std::size_t line) {
        if (bar)
            bar->setValue(static_cast<long>(line));
    });
}

} // namespace tifnamer
