// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/progress.h"

#include <utility>

namespace sys {

namespace {
std::function<void()>& handler() {
    static std::function<void()> h;
    return h;
}
} // namespace

void keepAlive() {
    if (handler())
        handler()();
}

std::function<void()> setKeepAlive(std::function<void()> h) {
    std::function<void()> before = std::move(handler());
    handler() = std::move(h);
    return before;
}

} // namespace sys
