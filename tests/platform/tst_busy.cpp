// SPDX-License-Identifier: GPL-3.0-or-later
// The window during long work: busy cursor, input and close refused, paints let through, and a
// message box that still takes its answer.

#include "platform/toolkit.h"
#include "platform/ui/busy.h"
#include "support/resident.h"
#include "support/sanitizer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Counts the paints a widget gets.
class Paints : public QObject {
public:
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        paints += e->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

bool busyCursor() {
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

// The process's resident memory in MiB.
long residentMiB() {
    return support::residentKiB() / 1024;
}

// `total` MiB in blocks of `block` bytes, each page written.
std::vector<std::unique_ptr<char[]>> filled(long total, std::size_t block) {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t made = 0; made < static_cast<std::size_t>(total) << 20; made += block) {
        blocks.emplace_back(new char[block]);
        for (std::size_t i = 0; i < block; i += 4096)
            blocks.back()[i] = 1;
    }
    return blocks;
}

} // namespace

class TestBusy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::setUpApplication(); }

    void inputRefusedPaintsLetThrough() {
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("b"), &window);
        button->setGeometry(10, 10, 80, 30);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicks(button, &QPushButton::clicked);
        Paints paints(button);
        const int pumps = ui::BusyScope::pumps();
        const int refused = ui::BusyScope::refused();
        {
            ui::BusyScope busy(&window);
            QVERIFY(ui::BusyScope::active());
            QVERIFY(busyCursor());
            // Sent while busy, and queued to be taken by the next pump: neither gets through.
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::keyClick(button, Qt::Key_Space);
            const QPoint c = button->rect().center();
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, c, button->mapToGlobal(c),
                                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, c, button->mapToGlobal(c),
                                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
            QVERIFY(!window.close());
            QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent);
            button->update();
            const int before = paints.paints;
            ui::BusyScope::keepAlive(); // the first call in a scope always pumps
            QCOMPARE(ui::BusyScope::pumps(), pumps + 1);
            QVERIFY(paints.paints > before);
            QCOMPARE(clicks.count(), 0);
            QVERIFY(window.isVisible());
            QVERIFY(ui::BusyScope::refused() >= refused + 4);

            // A message box takes its answer: input flows while it is up, and the cursor is normal.
            ui::BusyScope::pause();
            QVERIFY(!busyCursor());
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(clicks.count(), 1);
            ui::BusyScope::resume();
            QVERIFY(busyCursor());
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(clicks.count(), 1);
        }
        QCoreApplication::processEvents();
        QVERIFY(!ui::BusyScope::active());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(clicks.count(), 1);
        QVERIFY(window.isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 2);
        QVERIFY(window.close());
    }

    // A command of a million names frees its tables before the next command makes its own; what it
    // freed must not stay in the process meanwhile, under the next command's peak. Some blocks stay
    // in use between the freed ones, as the window's own do: the heap cannot simply shrink.
    void freedMemoryGoesBackToTheSystem_data() {
        QTest::addColumn<int>("block");     // bytes
        QTest::addColumn<int>("keepEvery"); // every n-th block stays in use
        QTest::addColumn<bool>("atTheEnd"); // given back as the work ends, not as freed
        QTest::newRow("small blocks, as the work ends") << 16 * 1024 << 64 << true;
        QTest::newRow("large blocks, as freed") << 8 * 1024 * 1024 << 4 << false;
    }

    void freedMemoryGoesBackToTheSystem() {
#ifdef UNDER_SANITIZER
        QSKIP("the sanitizer's allocator keeps freed memory in a quarantine of its own");
#endif
        QFETCH(int, block);
        QFETCH(int, keepEvery);
        QFETCH(bool, atTheEnd);
        constexpr long kMiB = 64;
        // A large block made and freed first: glibc's own limit for mapping a block apart rises to it.
        filled(24, 24u << 20).clear();
        QWidget window;
        long freed = 0;
        std::vector<std::unique_ptr<char[]>> kept;
        {
            ui::BusyScope busy(&window);
            auto blocks = filled(kMiB, static_cast<std::size_t>(block));
            const long used = residentMiB();
            for (std::size_t i = 0; i < blocks.size(); ++i)
                if (i % static_cast<std::size_t>(keepEvery) == 0)
                    kept.push_back(std::move(blocks[i]));
            blocks.clear();
            freed = residentMiB();
            if (!atTheEnd)
                QVERIFY2(freed <= used - kMiB / 2, qPrintable(QStringLiteral("%1 -> %2 MiB").arg(used).arg(freed)));
        }
        if (atTheEnd)
            QVERIFY2(residentMiB() <= freed - kMiB / 2,
                     qPrintable(QStringLiteral("%1 -> %2 MiB").arg(freed).arg(residentMiB())));
    }

    void nestedScopesEndTogether() {
        QWidget window;
        {
            ui::BusyScope outer(&window);
            {
                ui::BusyScope inner(&window);
                QVERIFY(busyCursor());
            }
            QVERIFY(ui::BusyScope::active());
            QVERIFY(busyCursor());
        }
        QVERIFY(!ui::BusyScope::active());
        QVERIFY(!QApplication::overrideCursor());
        ui::BusyScope::keepAlive(); // outside a scope: nothing
    }
};

QTEST_MAIN(TestBusy)
#include "tst_busy.moc"
