// SPDX-License-Identifier: GPL-3.0-or-later
// The keep-alive of long work: a call that cannot tick by itself runs beside the ticks.

#include "platform/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

TEST(KeptAlive, TicksWhileTheCallRunsAndThrowsWhatItThrew) {
    std::atomic<int> ticks{0};
    const auto before = sys::setKeepAlive([&ticks] { ++ticks; });
    const std::uint64_t calls = sys::keptAliveCalls();
    std::thread::id ranOn;
    // The call ends only once the window has been kept alive meanwhile.
    sys::keptAlive([&] {
        ranOn = std::this_thread::get_id();
        while (ticks < 3)
            std::this_thread::yield();
    });
    EXPECT_GE(ticks, 3);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_THROW(sys::keptAlive([] { throw std::runtime_error("fsync"); }), std::runtime_error);
    EXPECT_EQ(sys::keptAliveCalls() - calls, 2u);
    sys::setKeepAlive(before);
}

TEST(KeepAlive, TicksOnlyOnTheThreadThatInstalledTheHandler) {
    std::atomic<int> ticks{0};
    const auto before = sys::setKeepAlive([&ticks] { ++ticks; });
    std::thread beside([] { sys::keepAlive(); }); // a listing beside the window's thread
    beside.join();
    EXPECT_EQ(ticks, 0) << "the window's handler ran off its thread";
    sys::keepAlive();
    EXPECT_EQ(ticks, 1);
    sys::setKeepAlive(before);
}

TEST(KeptAlive, WithoutAWindowTheCallIsMadeHere) {
    const auto before = sys::setKeepAlive({});
    std::thread::id ranOn;
    sys::keptAlive([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    sys::setKeepAlive(before);
}

} // namespace
