// SPDX-License-Identifier: GPL-3.0-or-later
// The road through the real window (offscreen): the folder picked in Dir1, the commands clicked,
// the grid scrolled, the window's paints during a pass, and the bar's own cost.
#include "bench/bench_folder.h"

#include "platform/ask.h"
#include "platform/toolkit.h"
#include "support/resident.h"
#include "workbench/main_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <execinfo.h>
#include <malloc.h>

#include <fcntl.h>

namespace bench {
namespace {

// Counts the bar's paints and the values they showed.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            values.push_back(static_cast<QProgressBar*>(o)->value());
        }
        return false;
    }
    int paints = 0;
    std::vector<int> values;
};

// The window's own paints during a pass. A thread stands in for the window manager and asks for a
// repaint every 5 ms, which the window carries out when it takes the request, as it does an expose;
// the figure is the longest stretch in which no paint was processed, from the click to the end of
// the command.
class PaintGaps : public QObject {
public:
    explicit PaintGaps(QWidget* w) : w_(w) { w_->installEventFilter(this); }
    ~PaintGaps() override {
        stop();
        w_->removeEventFilter(this);
    }
    void start() {
        times_.assign(1, Clock::now());
        running_ = true;
        asker_ = std::thread([this] {
            while (running_) {
                // One request at a time, as the window system merges exposes that wait.
                if (!asked_.exchange(true))
                    QMetaObject::invokeMethod(
                        w_,
                        [this] {
                            asked_ = false;
                            w_->repaint();
                        },
                        Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // The longest gap in seconds, and the paints processed.
    std::pair<double, int> stop() {
        if (!running_)
            return {0, 0};
        running_ = false;
        asker_.join();
        times_.push_back(Clock::now());
        QApplication::processEvents(); // the last request, so that the next start begins clean
        asked_ = false;
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 1; i < times_.size(); ++i)
            if (seconds(times_[i - 1], times_[i]) > worst) {
                worst = seconds(times_[i - 1], times_[i]);
                at = i;
            }
        std::fprintf(stderr, "  longest gap without a paint: %.1f ms, from +%.1f ms after the click\n", worst * 1e3,
                     seconds(times_[0], times_[at - 1]) * 1e3);
        if (std::getenv("BENCH_GAP_STACKS") &&
            !gapEnd_.empty()) { // where the window stood still (addr2line the +offsets)
            std::fprintf(stderr, "  the paint before the gap:\n");
            backtrace_symbols_fd(gapStart_.data(), static_cast<int>(gapStart_.size()), 2);
            std::fprintf(stderr, "  the paint after it:\n");
            backtrace_symbols_fd(gapEnd_.data(), static_cast<int>(gapEnd_.size()), 2);
        }
        gapStart_.clear(), gapEnd_.clear(), lastStack_.clear(), worstSeen_ = 0;
        return {worst, static_cast<int>(times_.size()) - 2};
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == w_ && e->type() == QEvent::Paint && running_) {
            times_.push_back(Clock::now());
            if (std::getenv("BENCH_GAP_STACKS")) {
                std::vector<void*> stack(40);
                stack.resize(static_cast<std::size_t>(backtrace(stack.data(), 40)));
                const double gap = times_.size() > 1 ? seconds(times_[times_.size() - 2], times_.back()) : 0;
                if (gap > worstSeen_)
                    worstSeen_ = gap, gapStart_ = lastStack_, gapEnd_ = stack;
                lastStack_ = std::move(stack);
            }
        }
        return false;
    }

private:
    QWidget* w_;
    std::atomic<bool> running_{false};
    std::atomic<bool> asked_{false};
    std::thread asker_;
    std::vector<Clock::time_point> times_;
    std::vector<void*> lastStack_, gapStart_, gapEnd_; // the stacks at the paints around the longest gap
    double worstSeen_ = 0;
};

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

void pressKey(QWidget* w, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

// Notes the first paint of a widget.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !painted)
            painted = true, at = Clock::now();
        return false;
    }
    bool painted = false;
    Clock::time_point at;
};

// With BENCH_MEMORY_STEPS=1, after each step: the process's high-water mark so far, what it holds
// now, and what the heap holds in use and spans (pages of the span given back still count in it).
void memoryStep(const char* step) {
    if (!std::getenv("BENCH_MEMORY_STEPS"))
        return;
    const struct mallinfo2 m = mallinfo2();
    std::fprintf(
        stderr, "  memory after %s: high-water %.1f MiB, resident %.1f MiB; heap in use %.1f MiB, spans %.1f MiB\n",
        step, static_cast<double>(peakKiB()) / 1024, static_cast<double>(support::residentKiB()) / 1024,
        static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20), static_cast<double>(m.arena + m.hblkhd) / (1 << 20));
}

void useOffscreenUnlessTold() {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

// From the process's start in the folder (as the program is started there) to the window's first
// paint: the application made, the window built, shown and painted.
void runStart(const std::string& root, bool withDatabase, Report& rep) {
    const std::string folder = root + "/scans";
    if (!withDatabase)
        removeDatabase(folder);
    if (::chdir(folder.c_str()) != 0)
        die("cannot enter " + folder);
    useOffscreenUnlessTold();
    settleDisk();
    const auto t0 = Clock::now();
    int argc = 1;
    char arg0[] = "bench_folder";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    ui::setUpApplication();
    sys::ScriptedAnswers answers;
    FirstPaint first;
    tifnamer::Form1 form(nullptr, tifnamer::Form1::Opening::AfterFirstPaint); // as the program starts
    form.installEventFilter(&first);
    form.show();
    while (!first.painted && seconds(t0, Clock::now()) < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!first.painted)
        die("the window did not paint within 300 s");
    rep.set(withDatabase ? "w_start_db" : "w_start", seconds(t0, first.at));
    // Until the file list holds the folder (the window may paint first and fill after).
    while (form.File1->model()->rowCount() == 0 && seconds(t0, Clock::now()) < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    rep.set(withDatabase ? "w_filled_db" : "w_filled", seconds(t0, Clock::now()));
    rep.set(withDatabase ? "peak_start_db" : "peak_start", static_cast<double>(peakKiB()));
    form.removeEventFilter(&first);
}

void runWindow(const std::string& root, std::size_t n, int repeat, Report& rep) {
    const std::string folder = root + "/scans";
    removeDatabase(folder);
    ::unlink((folder + "/title.csv").c_str());
    useOffscreenUnlessTold();
    int argc = 1;
    char arg0[] = "bench_folder";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    ui::setUpApplication();
    rep.note("platform " + QGuiApplication::platformName().toStdString());
    sys::ScriptedAnswers answers;
    tifnamer::Form1 form;
    form.show();
    settle();
    rep.set("peak_window_base", static_cast<double>(peakKiB())); // Qt, its fonts, the empty window

    // The longest gap without a paint in each of the other commands too.
    PaintGaps commandGaps(&form);
    commandGaps.start();
    const double list = timed([&] {
        if (!form.Dir1->setPath(QString::fromStdString(folder)))
            die("Dir1 cannot show the folder");
        settle();
        form.File1->viewport()->repaint();
    });
    rep.set("w_filelist_gap", commandGaps.stop().first);
    memoryStep("Dir1");
    if (form.File1->fileCount() != n + 1)
        die("File1 shows " + std::to_string(form.File1->fileCount()) + " files");
    rep.set("w_filelist", list);

    auto click = [&](QPushButton* b, const char* name) {
        if (!b->isEnabled())
            die(std::string(name) + " is not enabled");
        const std::size_t shown = answers.shown().size();
        const double t = timed([&] {
            b->click();
            settle();
        });
        std::string warning;
        if (warned(answers, shown, &warning))
            die(std::string(name) + ": " + warning);
        return t;
    };
    auto watched = [&](QPushButton* b, const char* name, const std::string& key) {
        commandGaps.start();
        rep.set(key, click(b, name));
        rep.set(key + "_gap", commandGaps.stop().first);
        memoryStep(name);
    };
    watched(form.Command1, "Command1", "w_c1");
    watched(form.Command3, "Command3", "w_c3");
    if (n > 100000) { // a sixth digit, as after picking "2" in Combo1
        form.Combo1->setText(QStringLiteral("2"));
        ui::setText(form.Text6, QStringLiteral("6"));
    }
    watched(form.Command4, "Command4", "w_c4");

    // Command6: from the click until the first rows are painted.
    form.Data1->model()->clear();
    settle();
    commandGaps.start();
    const double grid = timed([&] {
        form.Command6->click();
        settle();
        form.DBGrid1->viewport()->repaint();
    });
    rep.set("w_grid_gap", commandGaps.stop().first);
    memoryStep("Command6");
    auto* model = form.Data1->model();
    if (model->rowCount() != static_cast<int>(n) || form.DBGrid1->rowAt(0) != 0 ||
        model->data(model->index(0, 1), Qt::DisplayRole).toString() != QStringLiteral("S0000001.TIF"))
        die("the grid does not show the table from its first row");
    rep.set("w_grid", grid);

    // Ctrl+End from the first cell to the last row, as the user does it.
    form.DBGrid1->setFocus();
    form.DBGrid1->setCurrentIndex(model->index(0, 2));
    settle();
    const double end = timed([&] {
        pressKey(form.DBGrid1, Qt::Key_End, Qt::ControlModifier);
        settle();
        form.DBGrid1->viewport()->repaint();
    });
    const int lastVisible = form.DBGrid1->rowAt(form.DBGrid1->viewport()->height() - 2);
    if (form.DBGrid1->currentIndex().row() != static_cast<int>(n) - 1 ||
        (lastVisible != static_cast<int>(n) - 1 && lastVisible != -1))
        die("Ctrl+End did not bring the last row into view");
    rep.set("w_ctrl_end", end);

    // The scroll bar dragged from top to bottom in 100 steps: the slowest step.
    QScrollBar* bar = form.DBGrid1->verticalScrollBar();
    double worst = 0;
    for (int k = 0; k <= 100; ++k) {
        worst = std::max(worst, timed([&] {
                             bar->setValue(static_cast<int>(static_cast<qint64>(bar->maximum()) * k / 100));
                             form.DBGrid1->viewport()->repaint();
                         }));
    }
    rep.set("w_scroll_worst", worst);

    PaintCounter counter;
    form.ProgressBar1->installEventFilter(&counter);
    PaintGaps gaps(&form);
    gaps.start();
    rep.set("w_c7", click(form.Command7, "Command7"));
    const auto [c7Gap, c7Frames] = gaps.stop();
    rep.set("w_c7_gap", c7Gap);
    memoryStep("Command7");
    rep.set("w_c7_frames", c7Frames);
    rep.set("w_c7_paints", counter.paints);
    int rises = 0;
    for (std::size_t i = 1; i < counter.values.size(); ++i)
        rises += counter.values[i] > counter.values[i - 1];
    rep.set("w_c7_rises", rises);
    counter.paints = 0;
    counter.values.clear();
    gaps.start();
    rep.set("w_c5", click(form.Command5, "Command5"));
    const auto [c5Gap, c5Frames] = gaps.stop();
    rep.set("w_c5_gap", c5Gap);
    memoryStep("Command5");
    rep.set("w_c5_frames", c5Frames);
    rep.set("w_c5_paints", counter.paints);
    form.ProgressBar1->removeEventFilter(&counter);
    rep.set("peak_window", static_cast<double>(peakKiB()));

    // The file list's refresh after a pass on its own, as the handler makes it, until painted.
    for (int r = 0; r < repeat; ++r)
        rep.add("w_refresh", timed([&] {
                    form.File1->refresh();
                    form.File1->viewport()->repaint();
                }));

    // The same passes with the window's bar and with none, alternately.
    const std::string text5 = form.Text5->text().toStdString();
    sys::QuietProgress none;
    const int barRounds = n > 100000 ? 0 : repeat; // minutes a round at 1,000,000: left out
    for (int r = 0; r < barRounds; ++r) {
        // Either order in turn, so that a drift of the machine favours neither.
        for (const bool withBar : {r % 2 == 1, r % 2 == 0}) {
            sys::ProgressSink& sink = withBar ? static_cast<sys::ProgressSink&>(*form.ProgressBar1) : none;
            const PassTimes c7 = timedPass(false, folder, text5, sink, answers);
            const PassTimes c5 = timedPass(true, folder, text5, sink, answers);
            rep.add(withBar ? "bar_c7" : "nobar_c7", c7.whole);
            rep.add(withBar ? "bar_c5" : "nobar_c5", c5.whole);
        }
    }

    // Command9 last (its names cleared, no pass could follow), after the peak was taken.
    watched(form.Command9, "Command9", "w_c9");
}

} // namespace bench
