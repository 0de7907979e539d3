// SPDX-License-Identifier: GPL-3.0-or-later
// The descriptor that closes itself and the one folder reader every listing goes through.

#include "platform/files.h"
#include "support/print.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sys {
void PrintTo(RenameRoute r, std::ostream* os) {
    support::printName(r, {"Unknown", "NoReplaceFlag", "LinkThenUnlink", "Placeholder", "None"}, os);
}
void PrintTo(EntryKind k, std::ostream* os) {
    support::printName(k, {"Missing", "File", "Folder", "Other", "Unknown"}, os);
}
} // namespace sys

namespace {

class Files : public testing::Test {
protected:
    void touch(const std::string& name) { std::ofstream(dir_ / name) << name; }

    std::set<std::string> read(sys::FolderReader& reader) {
        std::set<std::string> names;
        while (const dirent* e = reader.next())
            EXPECT_TRUE(names.insert(e->d_name).second) << e->d_name;
        EXPECT_EQ(reader.error(), 0);
        return names;
    }

    support::TempFolder temp_{"tifnamer-files"};
    fs::path dir_ = temp_.path();
};

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST_F(Files, UniqueFdClosesOnceAndMovesOwnership) {
    int raw = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        sys::UniqueFd a(raw);
        sys::UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        sys::UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(raw));
        c = sys::openFolder(dir_.string()); // the old descriptor goes when another takes its place
        EXPECT_FALSE(isOpen(raw));
        raw = c.get();
        EXPECT_TRUE(c.valid());
    }
    EXPECT_FALSE(isOpen(raw));

    errno = 0;
    EXPECT_FALSE(sys::openFolder((dir_ / "missing").string()).valid());
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Files, ReaderGivesEveryNameButTheDotsOnce) {
    const std::set<std::string> want{"A.TIF", "a.tif", ".hidden", "..x", "sub"};
    for (const std::string& n : want)
        n == "sub" ? (void)fs::create_directory(dir_ / n) : touch(n);

    sys::FolderReader byPath(dir_.string());
    EXPECT_EQ(read(byPath), want);

    // Through a descriptor already read to its end: the reader starts at the top and leaves the
    // caller's descriptor open.
    const sys::UniqueFd dir = sys::openFolder(dir_.string());
    {
        sys::FolderReader first(dir.get());
        EXPECT_EQ(read(first), want);
    }
    sys::FolderReader again(dir.get());
    EXPECT_EQ(read(again), want);
    EXPECT_TRUE(isOpen(dir.get()));
    EXPECT_GE(again.fd(), 0);
    EXPECT_NE(again.fd(), dir.get());
}

TEST_F(Files, ReaderSaysWhyAFolderCannotBeRead) {
    touch("file");
    struct Case {
        fs::path path;
        int error;
    };
    for (const Case& c : {Case{dir_ / "missing", ENOENT}, Case{dir_ / "file", ENOTDIR}}) {
        sys::FolderReader reader(c.path.string());
        EXPECT_EQ(reader.next(), nullptr) << c.path;
        EXPECT_EQ(reader.error(), c.error) << c.path;
        EXPECT_EQ(reader.fd(), -1);
    }
    sys::FolderReader closed(-1);
    EXPECT_EQ(closed.next(), nullptr);
    EXPECT_EQ(closed.error(), EBADF);
}

TEST_F(Files, KindOfANameAndOfTheListingsType) {
    touch("file");
    fs::create_directory(dir_ / "folder");
    fs::create_symlink("file", dir_ / "link");
    const sys::UniqueFd dir = sys::openFolder(dir_.string());
    using K = sys::EntryKind;
    EXPECT_EQ(sys::kindAt(dir.get(), "file"), K::File);
    EXPECT_EQ(sys::kindAt(dir.get(), "folder"), K::Folder);
    EXPECT_EQ(sys::kindAt(dir.get(), "link"), K::Other);
    EXPECT_EQ(sys::kindAt(dir.get(), "link", nullptr, true), K::File);
    int error = 0;
    EXPECT_EQ(sys::kindAt(dir.get(), "missing", &error), K::Missing);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(sys::kindAt(-1, "file", &error), K::Unknown);
    EXPECT_EQ(error, EBADF);

    EXPECT_EQ(sys::kindOfType(DT_REG), K::File);
    EXPECT_EQ(sys::kindOfType(DT_DIR), K::Folder);
    EXPECT_EQ(sys::kindOfType(DT_LNK), K::Other);
    EXPECT_EQ(sys::kindOfType(DT_UNKNOWN), K::Unknown);
}

// Every way of renaming keeps a name that is taken, and moves the file when it is free.
TEST_F(Files, RenamesNeverReplace) {
    using Rename = int (*)(int, const char*, const char*);
    for (const Rename rename :
         {Rename(sys::renameat2NoReplace), Rename(sys::linkThenUnlink), Rename(sys::reserveThenRename)}) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        touch("a");
        touch("b");
        const sys::UniqueFd dir = sys::openFolder(dir_.string());
        EXPECT_EQ(rename(dir.get(), "a", "b"), EEXIST);
        EXPECT_EQ(rename(dir.get(), "missing", "c"), ENOENT);
        EXPECT_EQ(rename(dir.get(), "a", "c"), 0);
        sys::FolderReader reader(dir.get());
        EXPECT_EQ(read(reader), (std::set<std::string>{"b", "c"}));
        std::ifstream b(dir_ / "b"), c(dir_ / "c");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), "b");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(c), {}), "a");
    }
}

// A failed rename over the placeholder takes the placeholder away only where that loses nothing.
TEST_F(Files, PlaceholderOfAFailedRenameGoesOnlyWhileEmpty) {
    touch("src");
    fs::create_directory(dir_ / "folder");
    const sys::UniqueFd dir = sys::openFolder(dir_.string());
    // A folder cannot go over a file: the rename fails and its placeholder goes.
    EXPECT_EQ(sys::reserveThenRename(dir.get(), "folder", "x"), ENOTDIR);
    sys::FolderReader reader(dir.get());
    EXPECT_EQ(read(reader), (std::set<std::string>{"src", "folder"}));
}

// The probe finds the fastest route here and leaves nothing behind; one probe a folder.
TEST_F(Files, ProbeFindsTheFlagOnALocalDiskAndLeavesNothing) {
    touch("A.TIF");
    const sys::UniqueFd dir = sys::openFolder(dir_.string());
    const sys::FolderWays ways = sys::probeFolder(dir.get());
    EXPECT_EQ(ways.route, sys::RenameRoute::NoReplaceFlag);
    EXPECT_FALSE(ways.ignoresCase);
    EXPECT_EQ(ways.error, 0);
    sys::FolderReader reader(dir.get());
    EXPECT_EQ(read(reader), (std::set<std::string>{"A.TIF"}));
}

class CountingRenamer : public sys::NoReplaceRenamer {
public:
    explicit CountingRenamer(sys::FolderWays ways) : given_(ways) {}
    int probes = 0, flag = 0, link = 0, reserve = 0;

protected:
    sys::FolderWays probe(int) override {
        ++probes;
        return given_;
    }
    int renameat2NoReplace(int, const char*, const char*) override {
        ++flag;
        return EINVAL;
    }
    int linkThenUnlink(int, const char*, const char*) override {
        ++link;
        return ENOTSUP;
    }
    int reserveThenRename(int dirfd, const char* from, const char* to) override {
        ++reserve;
        return sys::reserveThenRename(dirfd, from, to);
    }

private:
    sys::FolderWays given_;
};

// The route found is where each rename starts: a placeholder folder goes there at once, and a
// folder probed once is not probed again until another folder comes, unless no way was found.
TEST_F(Files, RenamerGoesTheFoldersWayFromTheProbe) {
    touch("a");
    touch("b");
    fs::create_directory(dir_ / "other");
    const sys::UniqueFd dir = sys::openFolder(dir_.string());
    const sys::UniqueFd other = sys::openFolder((dir_ / "other").string());

    CountingRenamer placeholder({sys::RenameRoute::Placeholder, true, 0});
    placeholder.useFolder(dir.get());
    placeholder.useFolder(dir.get());
    EXPECT_EQ(placeholder.probes, 1);
    EXPECT_EQ(placeholder.renameNoReplace(dir.get(), "a", "b"), EEXIST);
    EXPECT_EQ(placeholder.renameNoReplace(dir.get(), "a", "c"), 0);
    EXPECT_EQ((std::vector{placeholder.flag, placeholder.link, placeholder.reserve}), (std::vector{0, 0, 2}));
    placeholder.useFolder(other.get());
    EXPECT_EQ(placeholder.probes, 2);

    // Not probed: the flag, then the link, and no placeholder.
    CountingRenamer unprobed({});
    EXPECT_EQ(unprobed.renameNoReplace(dir.get(), "c", "d"), ENOTSUP);
    EXPECT_EQ((std::vector{unprobed.flag, unprobed.link, unprobed.reserve}), (std::vector{1, 1, 0}));

    // A folder where no file can be made says why, and is probed again next time: it may have been
    // put right meanwhile.
    CountingRenamer none({sys::RenameRoute::None, false, EROFS});
    none.useFolder(dir.get());
    EXPECT_EQ(none.renameNoReplace(dir.get(), "c", "d"), EROFS);
    none.useFolder(dir.get());
    EXPECT_EQ(none.probes, 2);
    sys::FolderReader reader(dir.get());
    EXPECT_EQ(read(reader), (std::set<std::string>{"b", "c", "other"}));
}

// The one retry of a busy file (a share that lets go of a handle late): again while busy, at most
// twenty times, never after success or another failure, and with the last answer.
TEST(WhileBusy, TriesAgainOnlyWhileBusyAndAtMostTwentyTimes) {
    struct Case {
        const char* name;
        int busyFirst; // attempts answering EBUSY before the one that answers `then`
        int then;
        int attempts, result;
    };
    for (const Case& c : {Case{"free at once", 0, 0, 1, 0}, Case{"free after three", 3, 0, 4, 0},
                          Case{"other failure", 2, EACCES, 3, EACCES}, Case{"never free", 100, 0, 20, EBUSY}}) {
        int attempts = 0;
        const int r = sys::whileBusy([&] { return ++attempts <= c.busyFirst ? EBUSY : c.then; }, 0);
        EXPECT_EQ(attempts, c.attempts) << c.name;
        EXPECT_EQ(r, c.result) << c.name;
    }
    int calls = 0;
    EXPECT_EQ(sys::whileBusy([&] { return ++calls < 5 ? 7 : 0; }, 0, [](int e) { return e == 7; }), 0);
    EXPECT_EQ(calls, 5);
}

// Letters fold as on the exFAT drive and the SMB share measured (test_real_mounts checks the mounts
// themselves): full-width, accented, Greek and Cyrillic capitals are one with their small letters;
// half- and full-width forms, kana, and letters whose capital is another letter's are not.
struct LetterPair {
    const char *a, *b;
    bool same;
};

void PrintTo(const LetterPair& p, std::ostream* os) {
    *os << p.a << " / " << p.b << (p.same ? ": one name" : ": two names");
}

class FoldedLetters : public testing::TestWithParam<LetterPair> {};

TEST_P(FoldedLetters, AsAFolderThatIgnoresCase) {
    const LetterPair& p = GetParam();
    EXPECT_EQ(sys::sameFoldedLetters(p.a, p.b), p.same) << p.a << " / " << p.b;
    EXPECT_EQ(sys::sameFoldedLetters(p.b, p.a), p.same) << p.b << " / " << p.a;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, FoldedLetters,
    testing::Values(LetterPair{"ＡＢＣ.tif", "ａｂｃ.TIF", true}, LetterPair{"abc.TIF", "ABC.tif", true},
                    LetterPair{"é1.tif", "É1.tif", true}, LetterPair{"ω", "Ω", true}, LetterPair{"д", "Д", true},
                    LetterPair{"ÿ", "Ÿ", true}, LetterPair{"ǆ", "Ǆ", true}, LetterPair{"ς", "σ", true},
                    LetterPair{"ⓐ", "Ⓐ", true}, LetterPair{"ⅰ", "Ⅰ", true}, LetterPair{"A5", "Ａ5", false},
                    LetterPair{"か", "カ", false}, LetterPair{"ｶ", "カ", false}, LetterPair{"ß", "SS", false},
                    LetterPair{"ı", "I", false}, LetterPair{"ſ", "s", false}, LetterPair{"k", "\u212a", false},
                    LetterPair{"ǅ", "ǆ", false}, LetterPair{"µ", "μ", false}, LetterPair{"𐐨", "𐐀", false},
                    LetterPair{"ａ", "ａａ", false}, LetterPair{"ａ", "a", false},
                    // Bytes that are no UTF-8 are compared as they are.
                    LetterPair{"a\xff", "A\xff", true}, LetterPair{"\xff", "\xfe", false},
                    LetterPair{"\xc3", "\xc3\xa9", false}, LetterPair{"\xed\xa0\x80", "\xed\xa0\x80", true}));

} // namespace
