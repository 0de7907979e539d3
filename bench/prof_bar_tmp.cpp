// temporary: progress bar cost
#include "platform/toolkit.h"
#include "workbench/main_window.h"
#include <QApplication>
#include <chrono>
#include <cstdio>
using Clock = std::chrono::steady_clock;
int main(int argc, char** argv) {
    // Has to precede the QApplication constructor, which picks the platform plugin; with offscreen
    // the run needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::setUpApplication();
    tifnamer::Form1 form;
    form.show();
    QApplication::processEvents();
    auto* bar = form.ProgressBar1;
    for (int rep = 0; rep < 3; ++rep) {
        bar->setMin(0); bar->setMax(100000);
        auto t0 = Clock::now();
        for (long i = 0; i < 100000; ++i) bar->setValue(i);
        auto t1 = Clock::now();
        // The qualified name calls Qt's own setValue even where the bar's class overrides it.
        // Alternating 6 and 5 means no two consecutive calls pass the same value, which Qt would
        // return from at once.
        for (long i = 0; i < 100000; ++i) bar->QProgressBar::setValue(i % 2 ? 5 : 6);
        auto t2 = Clock::now();
        bar->setUpdatesEnabled(false);
        for (long i = 0; i < 100000; ++i) bar->QProgressBar::setValue(i);
        bar->setUpdatesEnabled(true);
        auto t3 = Clock::now();
        for (long i = 0; i < 100000; ++i) { bar->setUpdatesEnabled(false); bar->setUpdatesEnabled(true); }
        auto t4 = Clock::now();
        for (long i = 0; i < 100000; ++i) (void)bar->isVisible();
        auto t5 = Clock::now();
        auto ms = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count() * 1e3; };
        std::printf("ours %.1f ms, Qt setValue toggling %.1f, Qt setValue no updates %.1f, toggle updates %.1f, isVisible %.1f\n", ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4,t5));
        // Winds the bar back and handles the pending events here, outside the timed spans, so they
        // do not count in the next repetition.
        bar->setValue(0);
        QApplication::processEvents();
    }
}
