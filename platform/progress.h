// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What long work needs of the window without knowing it: a progress display, and a call now and
// then that lets the window paint.

#include <cstdint>
#include <functional>

namespace sys {

// What a command needs of a progress display; tests record it.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setMin(long v) = 0;
    virtual void setMax(long v) = 0;
    virtual void setValue(long v) = 0;
    virtual long value() const = 0;
};

// A display nobody sees; keeps the last Value only (tests, the benchmark).
class QuietProgress : public ProgressSink {
public:
    void setMin(long) override {}
    void setMax(long) override {}
    void setValue(long v) override { value_ = v; }
    long value() const override { return value_; }

private:
    long value_ = 0;
};

// Called once a file or so by long work; the window layer lets pending paints through. Does
// nothing while no window has installed its handler, and on any thread but the one that did: work
// made beside the window's thread (a listing while the records are read) may call it freely.
void keepAlive();
// Replaces the handler; returns the one before.
std::function<void()> setKeepAlive(std::function<void()> handler);

// One long call that cannot tick by itself (an fsync of a large file or of a folder just renamed
// through) made on a thread of its own while this one keeps calling keepAlive(); what it throws
// is thrown here. Without a handler the call is made here. `work` must not touch the window.
void keptAlive(const std::function<void()>& work);
// Calls made through keptAlive on a thread of their own, for the tests.
std::uint64_t keptAliveCalls();

} // namespace sys
