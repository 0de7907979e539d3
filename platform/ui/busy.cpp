// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/busy.h"

#include "platform/progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <malloc.h>

namespace ui {

namespace {

bool isInput(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

class InputGate : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!closed)
            return false;
        if (isInput(e->type())) {
            ++refused;
            return true;
        }
        // The window stays; the close request is answered "no".
        if (e->type() == QEvent::Close && window && (o == window || o == window->windowHandle())) {
            e->ignore();
            ++refused;
            return true;
        }
        return false;
    }
    bool closed = false;
    QPointer<QWidget> window;
    int refused = 0;
};

struct State {
    int depth = 0;
    int paused = 0;
    bool pumping = false;
    int pumpsInScope = 0;
    int pumps = 0;
    QElapsedTimer since;
    InputGate* gate = nullptr;
};
State g;

void pump() {
    g.pumping = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    g.pumping = false;
    ++g.pumps;
    ++g.pumpsInScope;
    g.since.restart();
}

} // namespace

BusyScope::BusyScope(QWidget* window) {
    if (g.depth++ > 0)
        return;
    // The logic's calls between files reach the window through this.
    sys::setKeepAlive(&BusyScope::keepAlive);
    if (!qApp)
        return;
    if (!g.gate)
        g.gate = new InputGate;
    g.gate->window = window;
    g.gate->closed = true;
    g.paused = 0;
    g.pumpsInScope = 0;
    qApp->installEventFilter(g.gate);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyScope::~BusyScope() {
    if (--g.depth > 0)
        return;
    sys::setKeepAlive({});
    if (!qApp)
        return;
    // Input that came during the last stretch goes too: it was meant for a window that was busy.
    if (g.gate->closed)
        pump();
    // What the work freed goes back to the system: a million names freed leave pages in the heap
    // that the next command's tables would come on top of (at most a few tens of ms at a million).
    malloc_trim(0);
    if (g.paused == 0)
        QApplication::restoreOverrideCursor();
    g.gate->closed = false;
    g.gate->window = nullptr;
    g.paused = 0;
    qApp->removeEventFilter(g.gate);
}

bool BusyScope::active() {
    return g.depth > 0 && g.gate && g.gate->closed;
}

void BusyScope::keepAlive() {
    if (!active() || g.pumping)
        return;
    if (g.pumpsInScope > 0 && g.since.elapsed() < kKeepAliveMs)
        return;
    pump();
}

void BusyScope::pause() {
    if (g.depth == 0 || !g.gate || g.paused++ > 0)
        return;
    if (!g.pumping)
        pump();
    g.gate->closed = false;
    QApplication::restoreOverrideCursor();
}

void BusyScope::resume() {
    if (g.depth == 0 || !g.gate || g.paused == 0 || --g.paused > 0)
        return;
    g.gate->closed = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

int BusyScope::pumps() {
    return g.pumps;
}
int BusyScope::refused() {
    return g.gate ? g.gate->refused : 0;
}

} // namespace ui
