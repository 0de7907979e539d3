// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/progress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace sys {

namespace {
std::function<void()>& handler() {
    static std::function<void()> h;
    return h;
}
// The thread that installed the handler: the window's, the only one that may paint.
std::atomic<std::thread::id> handlerThread;
} // namespace

void keepAlive() {
    // The thread first: another thread must not even look at the handler the window may replace.
    if (std::this_thread::get_id() == handlerThread.load() && handler())
        handler()();
}

std::function<void()> setKeepAlive(std::function<void()> h) {
    std::function<void()> before = std::move(handler());
    handler() = std::move(h);
    handlerThread = std::this_thread::get_id();
    return before;
}

namespace {
std::atomic<std::uint64_t> threaded{0};
} // namespace

void keptAlive(const std::function<void()>& work) {
    if (!handler()) {
        work();
        return;
    }
    ++threaded;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr thrown;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    for (;;) {
        keepAlive();
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; }))
            break;
    }
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
}

std::uint64_t keptAliveCalls() {
    return threaded;
}

} // namespace sys
