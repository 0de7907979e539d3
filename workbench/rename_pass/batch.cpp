// SPDX-License-Identifier: GPL-3.0-or-later
// A batch's records and its plan, each name held once.
#include "workbench/rename_pass.h"

#include <cstring>
#include <stdexcept>

namespace tifnamer {

namespace {

// Appends the bytes, and a NUL after a name; where they start. Offsets stay within 32 bits.
std::uint32_t append(std::string& buffer, std::string_view bytes, bool name = true) {
    // The extra 1 is the NUL, counted for nameless bytes too. Checking before the cast means the
    // offset is never truncated.
    if (buffer.size() + bytes.size() + 1 > UINT32_MAX)
        throw std::length_error("rename pass: names past 4 GiB");
    const auto at = static_cast<std::uint32_t>(buffer.size());
    buffer.append(bytes);
    if (name)
        buffer.push_back('\0');
    return at;
}

} // namespace

RenameRecords::RenameRecords() : store_(std::make_shared<Store>()) {}

RenameRecords::RenameRecords(std::initializer_list<RenameRecord> records) : RenameRecords() {
    for (const RenameRecord& r : records)
        push_back(r);
}

RenameRecords::RenameRecords(const std::vector<RenameRecord>& records) : RenameRecords() {
    for (const RenameRecord& r : records)
        push_back(r);
}

void RenameRecords::unshare() {
    // A copy still reads its views of the names: it keeps the names as they were.
    if (store_.use_count() > 1)
        store_ = std::make_shared<Store>(*store_);
}

void RenameRecords::reserve(std::size_t records, std::size_t nameBytes) {
    // Copying a store need not carry its spare capacity over, so the unshare comes before room is
    // made.
    unshare();
    store_->entries.reserve(records);
    store_->names.reserve(nameBytes);
}

// Returns what the entry stores as the size. A null name appends nothing and gives kNull; an empty
// one appends its NUL and gives 0, so the two stay distinct. From kLong up, the real size goes
// into the buffer ahead of the name.
std::uint16_t RenameRecords::keep(std::optional<std::string_view> name) {
    if (!name)
        return kNull;
    std::string& buffer = store_->names;
    if (name->size() < kLong) {
        append(buffer, *name);
        return static_cast<std::uint16_t>(name->size());
    }
    if (name->size() > UINT32_MAX - 8)
        throw std::length_error("rename pass: a name past 4 GiB");
    const auto size = static_cast<std::uint32_t>(name->size());
    char head[sizeof size];
    // Copied bytewise, as the head may land at any offset in the buffer, aligned or not.
    std::memcpy(head, &size, sizeof size);
    append(buffer, std::string_view(head, sizeof head), false);
    append(buffer, *name);
    return kLong;
}

void RenameRecords::add(std::int64_t no, std::optional<std::string_view> from, std::optional<std::string_view> to) {
    unshare();
    const std::size_t was = store_->names.size();
    try {
        // The entry holds one offset for both names, so `from` must go in first with `to` right
        // behind it: a five-byte `from` at 100 takes 6 bytes, and `to` begins at 106.
        const std::uint16_t f = keep(from);
        const std::uint16_t t = keep(to);
        // Comes last: if it throws, the entries are unchanged and only the names need cutting
        // back.
        store_->entries.push_back({no, static_cast<std::uint32_t>(was), f, t});
    } catch (...) {
        store_->names.resize(was); // a record is added whole or not at all
        throw;
    }
}

RenamePlan::Name RenamePlan::ownName(std::string_view name) {
    if (ownAt_.size() >= kTarget)
        throw std::length_error("rename pass: too many names of the plan's own");
    // Keeps an offset, not a view, because own_ may move as it grows.
    ownAt_.push_back({append(own_, name), static_cast<std::uint32_t>(name.size())});
    return static_cast<Name>(ownAt_.size() - 1);
}

void RenamePlan::add(std::size_t record, Name from, Name to, bool last) {
    if (record > UINT32_MAX)
        throw std::length_error("rename pass: a record past 2^32");
    steps_.push_back({static_cast<std::uint32_t>(record), from, to, last});
}

// Undoes the first `done` steps, newest first, with names swapped: a→t, b→a becomes a→b, t→a.
// `done` must not exceed the plan's size; 0 gives an empty plan.
RenamePlan RenamePlan::inverse(std::size_t done) const {
    RenamePlan back(records_);
    // Steps refer to own names by index, so both tables are copied whole.
    back.ownAt_ = ownAt_;
    back.own_ = own_;
    back.steps_.reserve(done);
    for (std::size_t k = done; k-- > 0;)
        back.steps_.push_back({steps_[k].record, steps_[k].to, steps_[k].from, steps_[k].last});
    return back;
}

} // namespace tifnamer
