// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scan folder for the tests of the commands: a fresh temporary folder with a sibling file beside
// it, made ready through Command1, Command3 and Command4, changed behind the program's back with
// plain SQLite, and compared whole before and after a command.

#include "platform/ask.h"
#include "platform/progress.h"
#include "support/answers.h"
#include "support/immutable.h"
#include "support/snapshot.h"
#include "support/sqlite_peek.h"
#include "support/temp_folder.h"
#include "workbench/conversion_db.h"
#include "workbench/recovery.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cmdtest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& p, std::string_view s) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(s.data(), static_cast<std::streamsize>(s.size()));
}

using support::readFile;

// Every entry of the folder (support/snapshot.h); with withDatabase false the database file's
// content is left out (a pass adds its journal tables).
using Snapshot = support::Snapshot;
inline Snapshot snapshot(const fs::path& dir, bool withDatabase = true) {
    Snapshot m = support::snapshot(dir);
    if (!withDatabase && m.count(tifnamer::kDatabaseFile))
        m[tifnamer::kDatabaseFile] = "";
    return m;
}

// Min, Max and every Value, in order.
class RecordingProgress : public sys::ProgressSink {
public:
    void setMin(long v) override { events.push_back("min " + std::to_string(v)); }
    void setMax(long v) override {
        max_ = v;
        events.push_back("max " + std::to_string(v));
    }
    void setValue(long v) override {
        value_ = v;
        events.push_back(std::to_string(v));
    }
    long value() const override { return value_; }
    long max() const { return max_; }
    std::vector<std::string> events;

private:
    long value_ = 0, max_ = 0;
};

inline std::string text(const sys::Question& m) {
    return m.text;
}
inline std::string title(const sys::Question& m) {
    return m.title;
}
// Every box a script saw, for a failure's message.
inline std::string everyText(const sys::ScriptedAnswers& script) {
    std::string all;
    for (const sys::Question& q : script.shown())
        all += "[" + q.title + "] " + q.text + "\n";
    return all.empty() ? "no box" : all;
}
inline bool contains(const sys::Question& m, const std::string& part) {
    return text(m).find(part) != std::string::npos;
}

using support::setImmutable;

class ScanFolder : public testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("tifnamer-cmd");
        root_ = temp_->path();
        dir_ = root_ / "scans";
        fs::create_directory(dir_);
        writeFile(root_ / "x", "sibling");
    }
    void TearDown() override {
        for (const fs::path& p : immutable_)
            setImmutable(p, false);
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
        temp_.reset();
    }

    std::string folder() const { return dir_.string(); }
    fs::path db() const { return dir_ / tifnamer::kDatabaseFile; }

    // The files, each with its own content, recorded, indexed and named AA_00000.TIF, AA_00001.TIF, ...
    // in the order of their names.
    void ready(std::initializer_list<std::string> names) {
        for (const std::string& n : names)
            writeFile(dir_ / n, "scan " + n);
        support::Answers script;
        ASSERT_TRUE(tifnamer::createConversionDatabase(folder()).done);
        ASSERT_TRUE(tifnamer::buildNameIndex(folder()).done);
        ASSERT_EQ(tifnamer::makeConvertedNames(folder(), {"AA", "0", "5", "3", "8"}).named, names.size());
    }

    // Plain SQL on the database, as another SQLite tool would run it.
    void sql(const std::string& statements) { ASSERT_EQ(support::poke(db(), statements), ""); }

    // One field of the record NO `no`, bound as text (any bytes, NUL included) or Null.
    void setField(int no, const std::string& field, const std::optional<std::string>& value) {
        const std::string q = "UPDATE \"変換ＴＢ\" SET \"" + field + "\" = ?1 WHERE \"NO\" = ?2";
        ASSERT_EQ(support::poke(db(), q, {value, std::to_string(no)}), "");
    }

    void setConverted(const std::map<std::string, std::string>& currentToConverted) {
        for (const auto& [cur, conv] : currentToConverted)
            sql("UPDATE \"変換ＴＢ\" SET \"変換名\" = '" + conv + "' WHERE \"現在名\" = '" + cur + "'");
    }

    // "NO|現在名|変換名" in the order of NO, Null as "NULL".
    std::vector<std::string> records() const {
        return support::peek(db(), "SELECT NO, 現在名, 変換名 FROM 変換ＴＢ ORDER BY NO");
    }

    bool journalPresent() const {
        db::Connection d = db::Connection::open(db().string());
        return tifnamer::hasJournal(d);
    }

    // Everything beside the folder.
    Snapshot outside() const {
        Snapshot s = snapshot(root_);
        s.erase("scans");
        return s;
    }

    // Read-only for root too; false when the file system or the process cannot.
    bool makeImmutable(const fs::path& p) {
        if (!setImmutable(p, true))
            return false;
        immutable_.push_back(p);
        return true;
    }

    // The folder on a tmpfs of its own of `bytes`; false when this process may not mount.
    bool mountSmallDisk(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return false;
        mounted_ = true;
        return true;
    }

    std::optional<support::TempFolder> temp_;
    fs::path root_, dir_;
    std::vector<fs::path> immutable_;
    bool mounted_ = false;
};

} // namespace cmdtest
