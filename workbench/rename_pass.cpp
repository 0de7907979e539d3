#include "workbench/rename_pass.h"

#include "platform/error_text.h"

#include "workbench/utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace tifnamer {
namespace {

constexpr std::size_t kMaxNameChars = 12;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// O_RDONLY rather than O_PATH: the descriptor also lists the folder and fsyncs it.
int openFolder(const std::string& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string quoted(const std::string& name) { return "「" + name + "」"; }

[[noreturn]] void throwFolderError(const std::string& folder, int error, const char* what) {
    throw std::runtime_error("フォルダ" + quoted(folder) + what + "（" + sys::errnoText(error, sys::Access::Read) +
                             "）。ファイル名は変更していません。");
}

char foldChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Records between two calls of a caller's tick: about a millisecond of checking.
constexpr std::size_t kTickEvery = 2048;

bool sameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldChar(a[i]) != foldChar(b[i]))
            return false;
    return true;
}

std::uint64_t nameHash(std::string_view s, bool folded) {
    std::uint64_t h = 0xcbf29ce484222325ull; // FNV-1a, then a final mix for the low bits
    for (char c : s) {
        h ^= static_cast<unsigned char>(folded ? foldChar(c) : c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

thread_local std::uint64_t probes = 0;

// Names to numbers by open addressing: a folder of 100,000 names costs three arrays, not a node
// and a string per name, so a pass does not wait on the allocator. The keys are views; their text
// must outlive the table. `folded` compares ASCII letters without regard to case.
class NameTable {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    NameTable(std::size_t expected, bool folded) : folded_(folded) {
        std::size_t cap = 16;
        while (cap < expected + expected / 2)
            cap <<= 1;
        slots_.assign(cap, 0);
        keys_.reserve(expected);
        values_.reserve(expected);
    }

    // The value stored under the name, or nullptr.
    std::size_t* find(std::string_view name) {
        const std::uint64_t h = nameHash(name, folded_);
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            ++probes;
            const std::uint64_t slot = slots_[i];
            if (slot == 0)
                return nullptr;
            if ((slot >> 32) == (h >> 32) && same(keys_[(slot & 0xffffffffu) - 1], name))
                return &values_[(slot & 0xffffffffu) - 1];
        }
    }
    const std::size_t* find(std::string_view name) const { return const_cast<NameTable*>(this)->find(name); }

    // Stores the value unless the name is there already; the stored value and whether it is new.
    std::pair<std::size_t*, bool> insert(std::string_view name, std::size_t value) {
        if ((keys_.size() + 1) * 3 > slots_.size() * 2)
            grow();
        const std::uint64_t h = nameHash(name, folded_);
        std::size_t i = h & mask();
        for (;; i = (i + 1) & mask()) {
            ++probes;
            const std::uint64_t slot = slots_[i];
            if (slot == 0)
                break;
            if ((slot >> 32) == (h >> 32) && same(keys_[(slot & 0xffffffffu) - 1], name))
                return {&values_[(slot & 0xffffffffu) - 1], false};
        }
        keys_.push_back(name);
        values_.push_back(value);
        slots_[i] = (h >> 32 << 32) | keys_.size();
        return {&values_.back(), true};
    }

    void assign(std::string_view name, std::size_t value) {
        auto [stored, fresh] = insert(name, value);
        if (!fresh)
            *stored = value;
    }

private:
    std::size_t mask() const { return slots_.size() - 1; }
    bool same(std::string_view a, std::string_view b) const { return folded_ ? sameFolded(a, b) : a == b; }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const std::uint64_t h = nameHash(keys_[k], folded_);
            std::size_t i = h & mask();
            while (slots_[i] != 0)
                i = (i + 1) & mask();
            slots_[i] = (h >> 32 << 32) | (k + 1);
        }
    }

    bool folded_;
    std::vector<std::uint64_t> slots_; // high half: the hash's high half; low half: entry + 1; 0 = empty
    std::vector<std::string_view> keys_;
    std::vector<std::size_t> values_;
};

bool forbiddenChar(char32_t c) {
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case 0x7F:
        return true;
    default:
        return c < 0x20;
    }
}

// One pass over strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
const char* nameFault(std::string_view s) {
    std::size_t chars = 0;
    bool forbidden = false;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        char32_t cp;
        const std::size_t len = decodeUtf8(s, i, cp);
        if (len == 0)
            return "文字コードが正しくありません";
        forbidden = forbidden || forbiddenChar(cp);
        i += len;
    }
    if (chars > kMaxNameChars)
        return "12文字を超えています";
    if (forbidden)
        return "使えない文字が含まれています";
    return nullptr;
}

enum class EntryKind { Missing, File, Folder, Other, Unknown };

EntryKind kindOf(int dirfd, const std::string& name, int* error = nullptr) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (error)
            *error = errno;
        return errno == ENOENT ? EntryKind::Missing : EntryKind::Unknown;
    }
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return EntryKind::Other;
}

struct Entry {
    std::string name;
    unsigned char type;      // d_type; DT_UNKNOWN where the file system does not say
    std::uint64_t inode = 0; // d_ino
    bool source = false;     // a record of the batch moves this very name away
    std::size_t next = NameTable::none; // the next name that folds alike (a case-sensitive file system)
};

// Every name of the folder, and its names grouped by folded name.
struct Listing {
    std::vector<Entry> entries;
    NameTable first{0, true}; // folded name -> its first entry

    // The first entry that folds like `name`, or none.
    std::size_t group(std::string_view name) const {
        const std::size_t* e = first.find(name);
        return e ? *e : NameTable::none;
    }
};

Listing listFolder(int dirfd, const std::string& folder) {
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        throwFolderError(folder, errno, "を読めません");
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        const int e = errno;
        ::close(dup);
        throwFolderError(folder, e, "を読めません");
    }
    Listing names;
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (!ent) {
            const int e = errno;
            ::closedir(dir);
            if (e != 0)
                throwFolderError(folder, e, "を読めません");
            break;
        }
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..")
            continue;
        names.entries.push_back({std::string(name), ent->d_type, static_cast<std::uint64_t>(ent->d_ino)});
    }
    // Indexed once the names no longer move; each group keeps the order of the listing.
    names.first = NameTable(names.entries.size(), true);
    std::vector<std::size_t> last(names.entries.size());
    for (std::size_t k = 0; k < names.entries.size(); ++k) {
        auto [head, fresh] = names.first.insert(names.entries[k].name, k);
        if (!fresh)
            names.entries[last[*head]].next = k;
        last[*head] = k;
    }
    return names;
}

EntryKind kindOf(int dirfd, const Entry& entry) {
    switch (entry.type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_UNKNOWN:
        return kindOf(dirfd, entry.name);
    default:
        return EntryKind::Other;
    }
}

} // namespace

const std::vector<std::string>& programFileNames() {
    static const std::vector<std::string> names{"＠ＦＤＢ.MDB", "title.idx", "title.csv"};
    return names;
}

std::optional<std::string> invalidNameReason(const std::optional<std::string>& name) {
    if (!name)
        return "名前がありません";
    if (name->find_first_not_of(' ') == std::string::npos)
        return "名前が空です";
    if (const char* fault = nameFault(*name))
        return fault;
    if (*name == "." || *name == "..")
        return "使えない名前です";
    return std::nullopt;
}

std::vector<RenameConflict> checkBatch(const std::string& folder, const std::vector<RenameRecord>& records,
                                       const std::vector<std::string>& reserved, const NameLabels& labels,
                                       std::vector<std::uint64_t>* sourceInodes, const std::function<void()>& tick) {
    const Fd dir(openFolder(folder));
    if (dir.get() < 0)
        throwFolderError(folder, errno, "を開けません");
    Listing listing = listFolder(dir.get(), folder);
    auto now_and_then = [&tick](std::size_t i) {
        if (tick && i % kTickEvery == 0)
            tick();
    };

    NameTable reservedFolded(reserved.size(), true);
    for (const std::string& name : reserved)
        reservedFolded.insert(name, 0);

    const std::size_t n = records.size();
    // Names that the pass moves away: exact names, as a case-sensitive file system may also hold a
    // name differing in case only, which stays. Only names the listing holds can matter.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RenameRecord& r = records[i];
        now_and_then(i);
        if (invalidNameReason(r.from))
            continue;
        for (std::size_t e = listing.group(*r.from); e != NameTable::none; e = listing.entries[e].next)
            if (listing.entries[e].name == *r.from)
                listing.entries[e].source = true;
    }

    std::vector<RenameConflict> conflicts;
    if (sourceInodes)
        sourceInodes->assign(n, 0);
    NameTable firstSource(n, true), firstTarget(n, true); // folded name -> record
    for (std::size_t i = 0; i < n; ++i) {
        const RenameRecord& r = records[i];
        now_and_then(i);
        auto conflict = [&](const std::optional<std::string>& name, std::string reason) {
            conflicts.push_back({r.no, name.value_or(""), std::move(reason)});
        };

        if (auto fault = invalidNameReason(r.from)) {
            conflict(r.from, *fault);
        } else if (reservedFolded.find(*r.from)) {
            conflict(r.from, "プログラムが使うファイルの名前です");
        } else if (auto [first, fresh] = firstSource.insert(*r.from, i); !fresh) {
            conflict(r.from, labels.from + "が重複しています（NO " + std::to_string(records[*first].no) + "）");
        } else {
            // The listing answers for names it holds exactly; lstat for the others (and for a file
            // system that ignores case and finds the file under another spelling).
            EntryKind kind = EntryKind::Unknown;
            int error = 0;
            for (std::size_t e = listing.group(*r.from); e != NameTable::none; e = listing.entries[e].next)
                if (listing.entries[e].name == *r.from) {
                    kind = kindOf(dir.get(), listing.entries[e]);
                    if (sourceInodes)
                        (*sourceInodes)[i] = listing.entries[e].inode;
                }
            if (kind == EntryKind::Unknown)
                kind = kindOf(dir.get(), *r.from, &error);
            switch (kind) {
            case EntryKind::File:
                break;
            case EntryKind::Missing:
                conflict(r.from, "ファイルがありません");
                break;
            case EntryKind::Unknown:
                conflict(r.from, "ファイルを調べられません（" + sys::errnoText(error, sys::Access::Read) + "）");
                break;
            default:
                conflict(r.from, "通常のファイルではありません");
            }
        }

        if (auto fault = invalidNameReason(r.to)) {
            conflict(r.to, *fault);
            continue;
        }
        if (reservedFolded.find(*r.to)) {
            conflict(r.to, "プログラムが使うファイルの名前です");
            continue;
        }
        if (auto [first, fresh] = firstTarget.insert(*r.to, i); !fresh) {
            conflict(r.to, labels.to + "が重複しています（NO " + std::to_string(records[*first].no) + "）");
            continue;
        }
        for (std::size_t e = listing.group(*r.to); e != NameTable::none; e = listing.entries[e].next) {
            const Entry& held = listing.entries[e];
            if (held.source)
                continue;
            conflict(r.to, kindOf(dir.get(), held) == EntryKind::Folder ? "既に同じ名前のフォルダがあります"
                                                                         : "既に同じ名前のファイルがあります");
            break;
        }
    }
    return conflicts;
}

std::string describeConflicts(const std::vector<RenameConflict>& conflicts, std::size_t shown) {
    if (conflicts.empty())
        return "";
    std::string text = "ファイル名を変更できません。\n";
    for (std::size_t i = 0; i < conflicts.size() && i < shown; ++i) {
        const RenameConflict& c = conflicts[i];
        text += "NO " + std::to_string(c.no) + " " + quoted(c.name) + ": " + c.reason + "\n";
    }
    if (conflicts.size() > shown)
        text += "ほか " + std::to_string(conflicts.size() - shown) + " 件\n";
    return text + "ファイル名は変更していません。";
}

std::uint64_t nameTableProbes() { return probes; }

std::vector<RenameStep> planBatch(const std::string& folder, const std::vector<RenameRecord>& records,
                                  const std::function<void()>& tick) {
    const std::size_t n = records.size();
    auto now_and_then = [&tick](std::size_t i) {
        if (tick && i % kTickEvery == 0)
            tick();
    };
    // Planning relies on valid names, distinct sources and distinct targets.
    NameTable bySource(n, true); // folded source -> record
    NameTable targets(n, true);
    for (std::size_t i = 0; i < n; ++i) {
        const RenameRecord& r = records[i];
        now_and_then(i);
        if (invalidNameReason(r.from) || invalidNameReason(r.to))
            throw std::logic_error("planBatch: invalid name in record " + std::to_string(r.no));
        if (!bySource.insert(*r.from, i).second || !targets.insert(*r.to, i).second)
            throw std::logic_error("planBatch: duplicate name in record " + std::to_string(r.no));
    }

    // Opened only when a temporary name is needed.
    std::optional<Fd> dir;
    unsigned long serial = 0;
    // Longer than any valid record name, so no record can name it.
    const std::string prefix = ".tifnamer-" + std::to_string(::getpid()) + "-";
    auto temporaryName = [&]() {
        if (!dir) {
            dir.emplace(openFolder(folder));
            if (dir->get() < 0)
                throwFolderError(folder, errno, "を開けません");
        }
        for (;;) {
            std::string name = prefix + std::to_string(serial++) + ".tmp";
            int error = 0;
            const EntryKind kind = kindOf(dir->get(), name, &error);
            if (kind == EntryKind::Missing)
                return name;
            if (kind == EntryKind::Unknown)
                throwFolderError(folder, error, "を調べられません");
        }
    };

    std::vector<RenameStep> plan;
    plan.reserve(n + n / 2);
    std::vector<bool> done(n, false);
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < n; ++i) {
        now_and_then(i);
        if (done[i])
            continue;
        const std::string& from = *records[i].from;
        const std::string& to = *records[i].to;
        if (from == to) {
            done[i] = true;
            continue;
        }
        if (sameFolded(from, to)) {
            // A file system that ignores case would take the new name for the old one.
            const std::string tmp = temporaryName();
            plan.push_back({from, tmp, i, false});
            plan.push_back({tmp, to, i, true});
            done[i] = true;
            continue;
        }
        // Follow the records whose files still hold the target: targets are distinct, so a file
        // holds at most one record's target and the walk is a simple path, or a cycle back to i.
        chain.assign(1, i);
        bool cycle = false;
        for (;;) {
            const std::size_t* holder = bySource.find(*records[chain.back()].to);
            if (!holder || done[*holder])
                break;
            if (*holder == i) {
                cycle = true;
                break;
            }
            if (chain.size() > n)
                throw std::logic_error("planBatch: inconsistent chain");
            ++probes;
            chain.push_back(*holder);
        }
        std::string tmp;
        if (cycle) {
            tmp = temporaryName();
            plan.push_back({from, tmp, i, false});
        }
        for (std::size_t k = chain.size(); k-- > (cycle ? 1 : 0);) {
            const std::size_t r = chain[k];
            plan.push_back({*records[r].from, *records[r].to, r, true});
            done[r] = true;
        }
        if (cycle) {
            plan.push_back({tmp, to, i, true});
            done[i] = true;
        }
    }
    return plan;
}

int FileOps::renameat2NoReplace(int dirfd, const char* from, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    const int rc = ::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE);
#else
    // glibc before 2.28 has no wrapper.
    const int rc = static_cast<int>(::syscall(SYS_renameat2, dirfd, from, dirfd, to, RENAME_NOREPLACE));
#endif
    return rc == 0 ? 0 : errno;
}

int FileOps::linkThenUnlink(int dirfd, const char* from, const char* to) {
    if (::linkat(dirfd, from, dirfd, to, 0) != 0) {
        const int e = errno;
        // No hard links here (FAT, some network shares): no way is left that cannot replace.
        return (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) ? ENOTSUP : e;
    }
    if (::unlinkat(dirfd, from, 0) != 0) {
        const int e = errno;
        // Both names lead to the same file; dropping the new one leaves it as it was.
        ::unlinkat(dirfd, to, 0);
        return e;
    }
    return 0;
}

int FileOps::renameNoReplace(int dirfd, const char* from, const char* to) {
    const int e = renameat2NoReplace(dirfd, from, to);
    if (e == EINVAL || e == ENOSYS)
        return linkThenUnlink(dirfd, from, to);
    return e;
}

FileOps& systemFileOps() {
    static FileOps ops;
    return ops;
}

PassOutcome executePlan(const std::string& folder, const std::vector<RenameStep>& plan, const PassHooks& hooks,
                        FileOps& ops) {
    const Fd dir(openFolder(folder));
    if (dir.get() < 0)
        throwFolderError(folder, errno, "を開けません");

    // Which file each step moves, and the name it had before the pass, so that an undo that fails
    // half way can say where each file should be.
    std::vector<std::size_t> fileOf(plan.size());
    std::vector<std::string_view> originalName;
    {
        NameTable at(plan.size(), false); // name -> the file that has it now; none once it left
        for (std::size_t k = 0; k < plan.size(); ++k) {
            std::size_t* held = at.find(plan[k].from);
            std::size_t file;
            if (!held || *held == NameTable::none) {
                file = originalName.size();
                originalName.push_back(plan[k].from);
            } else {
                file = *held;
                *held = NameTable::none;
            }
            at.assign(plan[k].to, file);
            fileOf[k] = file;
        }
    }

    if (hooks.beforeFirst)
        hooks.beforeFirst(plan);

    PassOutcome out;
    std::size_t made = 0; // steps whose rename happened
    auto hookFailed = [&](std::size_t k, std::string what) {
        out.ok = false;
        out.failedFrom = plan[k].from;
        out.failedTo = plan[k].to;
        out.hookError = std::move(what);
    };
    auto callHook = [&](std::size_t k, const auto& call) {
        try {
            call();
            return true;
        } catch (const std::exception& e) {
            hookFailed(k, e.what());
        } catch (...) {
            hookFailed(k, "不明なエラー");
        }
        return false;
    };

    for (std::size_t k = 0; k < plan.size(); ++k) {
        const RenameStep& step = plan[k];
        if (hooks.beforeStep && !callHook(k, [&] { hooks.beforeStep(k); }))
            break;
        if (const int e = ops.renameNoReplace(dir.get(), step.from.c_str(), step.to.c_str()); e != 0) {
            out.ok = false;
            out.failedFrom = step.from;
            out.failedTo = step.to;
            out.error = e;
            break;
        }
        made = k + 1;
        if (hooks.afterStep && !callHook(k, [&] { hooks.afterStep(k); }))
            break;
        if (hooks.progress && !callHook(k, [&] { hooks.progress(step.record, step.last); }))
            break;
    }
    out.stepsDone = made;

    if (!out.ok) {
        // Undo newest first, each without replacing. A file whose undo fails stays where it is, and
        // its earlier steps are skipped; a later file blocked by it fails with EEXIST and stays too.
        std::vector<bool> stuck(originalName.size(), false);
        for (std::size_t k = made; k-- > 0;) {
            const std::size_t file = fileOf[k];
            if (stuck[file])
                continue;
            if (ops.renameNoReplace(dir.get(), plan[k].to.c_str(), plan[k].from.c_str()) != 0) {
                stuck[file] = true;
                out.stranded.push_back(plan[k].to + "（元の名前 " + std::string(originalName[file]) + "）");
            }
        }
        out.restored = out.stranded.empty();
    }
    if (made > 0 && ::fsync(dir.get()) != 0)
        out.syncError = errno;
    return out;
}

std::string errorText(int error) {
    // The passes rename within a folder; ENOTSUP here is the missing rename that cannot replace.
    if (error == ENOTSUP)
        return "このファイルシステムでは上書きしない名前変更ができません";
    return sys::errnoText(error, sys::Access::Folder);
}

std::string describeOutcome(const PassOutcome& outcome) {
    std::string text;
    if (!outcome.ok) {
        if (!outcome.hookError.empty())
            text = quoted(outcome.failedFrom) + "から" + quoted(outcome.failedTo) + "への変更を記録できません（" +
                   outcome.hookError + "）。";
        else
            text = quoted(outcome.failedFrom) + "を" + quoted(outcome.failedTo) + "に変更できません（" +
                   errorText(outcome.error) + "）。";
        if (outcome.restored) {
            text += "ファイル名は変更していません。";
        } else {
            text += "元に戻せなかったファイルがあります:";
            constexpr std::size_t shown = 5;
            for (std::size_t i = 0; i < outcome.stranded.size() && i < shown; ++i)
                text += "\n" + outcome.stranded[i];
            if (outcome.stranded.size() > shown)
                text += "\nほか " + std::to_string(outcome.stranded.size() - shown) + " 件";
            text += "\nこれ以外のファイル名は変更していません。";
        }
    }
    if (outcome.syncError != 0) {
        if (!text.empty())
            text += "\n";
        text += "名前の変更をディスクに書き込めたか確認できません（" + errorText(outcome.syncError) + "）。";
    }
    return text;
}

} // namespace tifnamer
