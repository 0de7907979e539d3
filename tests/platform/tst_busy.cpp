// SPDX-License-Identifier: GPL-3.0-or-later
// The window during long work: busy cursor, input and close refused, paints let through, and a
// message box that still takes its answer.

#include "platform/toolkit.h"
#include "platform/ui/busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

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
