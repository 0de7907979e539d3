// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Long work on the window's thread. While a pass runs, the window shows the busy cursor and keeps
// painting and answering the window manager, yet takes no input: no click, key or close reaches
// it, so no other command can start before the pass ends. As the work ends, the heap it freed
// goes back to the system.

class QWidget;

namespace ui {

class BusyScope {
public:
    // `window` is the window whose close requests are refused meanwhile.
    explicit BusyScope(QWidget* window);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    static bool active();
    // Lets pending paint, expose and window-manager events through, the first time in a scope and
    // then at most every kKeepAliveMs; input that has arrived meanwhile is dropped. Cheap enough to
    // call once a file. Does nothing outside a scope.
    static void keepAlive();
    // Drops whatever input is queued now; then, until resume(), input flows again (for a modal
    // message box, which itself keeps the window from taking input).
    static void pause();
    static void resume();

    // Counters for tests: how often keepAlive let events through, how many input events and
    // close requests were refused.
    static int pumps();
    static int refused();

    static constexpr int kKeepAliveMs = 40;
};

} // namespace ui
