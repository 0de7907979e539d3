// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The name tables of the pass: names to numbers by open addressing, exact, without regard to ASCII
// letter case, or without regard to letter case as a folder that ignores it compares names.

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tifnamer::rename_pass {

// How a table compares names: Ascii as SQLite's NOCASE, Letters as a folder that ignores case
// (sys::sameFoldedLetters: full-width and other letters too).
enum class Match { Exact, Ascii, Letters };

// Names hashed on this thread; read by nameTableHashes().
inline thread_local std::uint64_t hashed = 0;

inline std::uint64_t nameHash(std::string_view s, Match match) {
    ++hashed;
    std::uint64_t h = 0xcbf29ce484222325ull; // FNV-1a, then a final mix for the low bits
    if (match == Match::Letters) {
        for (std::size_t i = 0; i < s.size();) {
            h ^= sys::nextFoldedLetter(s, i);
            h *= 0x100000001b3ull;
        }
    } else {
        const bool folded = match == Match::Ascii;
        for (char c : s) {
            h ^= static_cast<unsigned char>(folded ? sys::foldAscii(c) : c);
            h *= 0x100000001b3ull;
        }
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// Whether two names are one under `match`: the tables' own comparison, as their hash folds.
inline bool sameName(std::string_view a, std::string_view b, Match match) {
    switch (match) {
    case Match::Ascii:
        return sys::sameFolded(a, b);
    case Match::Letters:
        return sys::sameFoldedLetters(a, b);
    default:
        return a == b;
    }
}

// Slots visited and records followed on this thread; read by nameTableProbes().
inline thread_local std::uint64_t probes = 0;

// Names to numbers by open addressing: a folder of 100,000 names costs three arrays, not a node
// and a string per name, so a pass does not wait on the allocator. The keys are views; their text
// must outlive the table.
class NameTable {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    NameTable(std::size_t expected, Match match) : match_(match) {
        std::size_t cap = 16;
        while (cap < expected + expected / 2)
            cap <<= 1;
        slots_.assign(cap, 0);
        keys_.reserve(expected);
        values_.reserve(expected);
    }

    // The name's hash in this table, for find and insert in every table that compares alike.
    std::uint64_t hash(std::string_view name) const { return nameHash(name, match_); }

    // The value stored under the name, or nullptr.
    std::size_t* find(std::string_view name) { return find(name, hash(name)); }
    std::size_t* find(std::string_view name, std::uint64_t h) {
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
    const std::size_t* find(std::string_view name, std::uint64_t h) const {
        return const_cast<NameTable*>(this)->find(name, h);
    }

    // Stores the value unless the name is there already; the stored value and whether it is new.
    std::pair<std::size_t*, bool> insert(std::string_view name, std::size_t value) {
        return insert(name, value, hash(name));
    }
    std::pair<std::size_t*, bool> insert(std::string_view name, std::size_t value, std::uint64_t h) {
        if ((keys_.size() + 1) * 3 > slots_.size() * 2)
            grow();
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
    bool same(std::string_view a, std::string_view b) const { return sameName(a, b, match_); }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const std::uint64_t h = nameHash(keys_[k], match_);
            std::size_t i = h & mask();
            while (slots_[i] != 0)
                i = (i + 1) & mask();
            slots_[i] = (h >> 32 << 32) | (k + 1);
        }
    }

    Match match_;
    std::vector<std::uint64_t> slots_; // high half: the hash's high half; low half: entry + 1; 0 = empty
    std::vector<std::string_view> keys_;
    std::vector<std::size_t> values_;
};

// Names to numbers where each number gives its name back (`keyOf(value)`: an entry of a listing,
// a record): a slot holds the hash's high half and the number, and nothing else is stored, so a
// probe reads its slot and the name, and a million names cost one array of 16 MB.
template <class KeyOf> class IndexTable {
public:
    static constexpr std::size_t none = NameTable::none;

    IndexTable(std::size_t expected, Match match, KeyOf keyOf) : match_(match), keyOf_(std::move(keyOf)) {
        std::size_t cap = 16;
        while (cap < expected + expected / 2)
            cap <<= 1;
        slots_.assign(cap, 0);
    }

    std::uint64_t hash(std::string_view name) const { return nameHash(name, match_); }

    // Asks the processor for the slot a name of hash h starts at, a few names before it is looked
    // up: a table of a million names misses the caches on every probe.
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask()]); }

    // The number in the slot a name of hash h starts at, where the hash matches there, else none:
    // what its lookup will most likely compare with, for a prefetch of that number's name.
    std::size_t likely(std::uint64_t h) const {
        const std::uint64_t slot = slots_[h & mask()];
        return slot != 0 && (slot >> 32) == (h >> 32) ? (slot & 0xffffffffu) - 1 : none;
    }

    // The number stored under the name, or none.
    std::size_t find(std::string_view name, std::uint64_t h) const {
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            ++probes;
            const std::uint64_t slot = slots_[i];
            if (slot == 0)
                return none;
            if ((slot >> 32) == (h >> 32) && same(keyOf_((slot & 0xffffffffu) - 1), name))
                return (slot & 0xffffffffu) - 1;
        }
    }

    // Stores `value` under its own name (of hash h) unless that name is there already: the number
    // stored, and whether it is `value`.
    std::pair<std::size_t, bool> insert(std::size_t value, std::uint64_t h) {
        if ((count_ + 1) * 3 > slots_.size() * 2)
            grow();
        const std::string_view name = keyOf_(value);
        std::size_t i = h & mask();
        for (;; i = (i + 1) & mask()) {
            ++probes;
            const std::uint64_t slot = slots_[i];
            if (slot == 0)
                break;
            if ((slot >> 32) == (h >> 32) && same(keyOf_((slot & 0xffffffffu) - 1), name))
                return {(slot & 0xffffffffu) - 1, false};
        }
        slots_[i] = (h >> 32 << 32) | (value + 1);
        ++count_;
        return {value, true};
    }

private:
    std::size_t mask() const { return slots_.size() - 1; }
    bool same(std::string_view a, std::string_view b) const { return sameName(a, b, match_); }
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        for (const std::uint64_t slot : old) {
            if (slot == 0)
                continue;
            const std::uint64_t h = nameHash(keyOf_((slot & 0xffffffffu) - 1), match_);
            std::size_t i = h & mask();
            while (slots_[i] != 0)
                i = (i + 1) & mask();
            slots_[i] = slot;
        }
    }

    Match match_;
    KeyOf keyOf_;
    std::vector<std::uint64_t> slots_; // high half: the hash's high half; low half: value + 1; 0 = empty
    std::size_t count_ = 0;
};

} // namespace tifnamer::rename_pass
