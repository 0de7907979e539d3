// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a picture of one of the programs' windows, at a point of the work on a folder:
//   window_shot FOLDER OUT.png [SHOT]
// SHOT (tifnamer's window unless said):
//   start        as it opens on FOLDER
//   table        after Command1 and Command3
//   named        after Command1, Command3 and Command4 (the message boxes answered OK by script)
//   renamed      after these and Command7
//   box-renamed  the message box that ends Command7, by itself
//   box-recovery the box of a recovery that could not place every file (はい to its question)
//   namebook     namebook's window over FOLDER/fildb1.mdb
//   help-tifnamer, help-namebook  the help window that F1 opens in that window
//   help-box     the help window that F1 opens in a message box (Command6 with no database)
//   help-road    the help window at the road of a folder, with its pictures
//   preview      the whole screen: the window after Command4 and the preview of its first .tif,
//                opened as a double click or Enter on File1 does (Page Down pressed once)
//   preview-other  the same for the first file that is no .tif
//   box-grid-record  the box of an edit in the grid while a pass record stands (キャンセル to the
//                recovery's question at Command7, then F2 on a converted name)
//   box-lock     the question on opening a folder another PC's tifnamer has, by itself
//   read-only    the window after いいえ to that question, with the table shown
//   screen, screen-scrolled  the whole screen as the window opens, and with its content scrolled
//                to the end (for a screen smaller than the window, e.g. QT_SCALE_FACTOR=2)
//   reopened     after Command4, the folder left for its parent and opened again
//   moment       during Command7, as 書き換え goes off before title.csv is written
//   plain        the whole screen: a scan "<b>X<i>.tif" picked and in the table, beside a folder
//                with a long name in Dir1 and its tooltip shown
// With WINDOW_SHOT_SCREEN set in the environment, every picture is of the whole screen.

#include "platform/ui/help_window.h"
#include "platform/ui/screen_fit.h"
#include "viewer/main_window.h"
#include "workbench/conversion_db.h"
#include "workbench/folder_lock.h"
#include "workbench/journal.h"
#include "workbench/main_window.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

QString g_out;
int g_status = 1;

void save(QWidget* w) {
    // WINDOW_SHOT_SCREEN set: the whole screen, to see where the window lies on it.
    const bool whole = qEnvironmentVariableIsSet("WINDOW_SHOT_SCREEN");
    const bool ok = w && (whole ? w->screen()->grabWindow(0) : w->grab()).save(g_out);
    std::cout << (ok ? "saved " : "could not save ") << g_out.toStdString() << "\n";
    g_status = ok ? 0 : 1;
}

void runScripted(const std::function<void()>& steps) {
    sys::ScriptedAnswers script;
    steps();
    for (const auto& m : script.shown())
        std::cout << "message: " << m.text << "\n";
}

// Runs `start` (which opens a real box), and once the box is up, `withBox` on it; then the box is
// answered OK.
void withRealBox(const std::function<void()>& start, const std::function<void(QWidget*)>& withBox) {
    QTimer::singleShot(300, [withBox] {
        QWidget* box = QApplication::activeModalWidget();
        withBox(box);
        if (auto* m = qobject_cast<QMessageBox*>(box))
            m->buttons().first()->click();
    });
    start();
}

// F1 in `w`; the help window is then grabbed a moment later, once painted.
void helpOf(QWidget* w) {
    // A window's F1 is a shortcut of the active window; Xvfb has no window manager to activate it.
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w); // the picture shows whether it worked
    QTest::keyClick(w, Qt::Key_F1);
    QTest::qWait(300);
    save(ui::HelpWindow::instance());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: window_shot FOLDER OUT.png [start|table|named|renamed|box-renamed|namebook|"
                     "help-tifnamer|help-namebook|help-box|help-road|preview|preview-other|box-grid-record|box-lock|"
                     "read-only|"
                     "screen|"
                     "screen-scrolled|reopened|moment|plain]\n";
        return 2;
    }
    QApplication app(argc, argv);
    ui::setUpApplication();
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    g_out = QString::fromLocal8Bit(argv[2]);
    const QString shot = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("start");

    std::unique_ptr<QWidget> window;
    if (shot == QLatin1String("namebook") || shot == QLatin1String("help-namebook")) {
        window = std::make_unique<namebook::Form1>(QDir::current().absoluteFilePath(QStringLiteral("fildb1.mdb")));
        window->show();
    } else if (shot == QLatin1String("box-lock") || shot == QLatin1String("read-only")) {
        // The folder with its database, and the lock of a tifnamer on another PC beside it.
        const std::string folder = QDir::currentPath().toStdString();
        runScripted([&] {
            tifnamer::createConversionDatabase(folder);
            tifnamer::buildNameIndex(folder);
        });
        lock::Owner other{"tifnamer", "yamada", "pc-keiri", 2481, "88231", "5b1c", "2026-12-20 09:15:42 +0900"};
        std::ofstream(folder + "/.tifnamer.lock") << lock::lockText(other);
        const bool boxOnly = shot == QLatin1String("box-lock");
        QTimer::singleShot(500, [boxOnly] {
            QWidget* box = QApplication::activeModalWidget();
            if (boxOnly)
                save(box);
            if (auto* m = qobject_cast<QMessageBox*>(box))
                for (QAbstractButton* b : m->buttons())
                    if (b->text() == QStringLiteral("いいえ"))
                        b->click();
        });
        auto form = std::make_unique<tifnamer::Form1>();
        form->show();
        if (!boxOnly)
            runScripted([f = form.get()] { f->Command6->click(); });
        window = std::move(form);
    } else {
        if (shot == QLatin1String("plain")) {
            std::ofstream("<b>X<i>.tif") << "x";
            QDir().mkdir(QStringLiteral("見積書と請求書の控え_二〇二六年度_第三四半期分"));
        }
        auto form = std::make_unique<tifnamer::Form1>();
        form->show();
        tifnamer::Form1* f = form.get();
        const bool named = shot != QLatin1String("start") && shot != QLatin1String("table") &&
                           shot != QLatin1String("help-tifnamer") && shot != QLatin1String("help-box");
        if (shot != QLatin1String("start") && !shot.startsWith(QLatin1String("help-")))
            runScripted([f] {
                f->Command1->click();
                f->Command3->click();
            });
        if (named)
            runScripted([f] { f->Command4->click(); });
        if (shot == QLatin1String("renamed"))
            runScripted([f] { f->Command7->click(); });
        if (shot == QLatin1String("box-recovery") || shot == QLatin1String("box-grid-record")) {
            // A rename pass cut short after its first two renames; then one scan removed by hand.
            const std::string folder = QDir::currentPath().toStdString();
            db::Connection d = db::Connection::open(tifnamer::databasePath(folder));
            db::Transaction t(d);
            tifnamer::RenameRecords records;
            for (const auto& r : tifnamer::readRecords(d))
                records.push_back({r.no, r.current, r.converted});
            const auto plan = tifnamer::planBatch(folder, records);
            tifnamer::writeJournal(d, t, folder, tifnamer::PassKind::Rename, records, plan, {});
            t.commit();
            for (std::size_t k = 0; k < 2 && k < plan.size(); ++k)
                std::rename(plan[k].from.data(), plan[k].to.data()); // each name ends in a NUL
            std::remove(std::string(*records.back().from).c_str());
        }
        window = std::move(form);
    }

    QTimer::singleShot(500, &app, [&] {
        if (shot == QLatin1String("box-recovery")) {
            // The question answered はい; the box that follows is the picture.
            QTimer::singleShot(900, [] {
                QWidget* box = QApplication::activeModalWidget();
                save(box);
                if (auto* m = qobject_cast<QMessageBox*>(box))
                    m->buttons().last()->click();
            });
            QTimer::singleShot(300, [] {
                if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    for (QAbstractButton* b : m->buttons())
                        if (b->text() == QStringLiteral("はい"))
                            b->click();
            });
            static_cast<tifnamer::Form1*>(window.get())->Command6->click();
        } else if (shot == QLatin1String("box-grid-record")) {
            auto* f = static_cast<tifnamer::Form1*>(window.get());
            QTimer::singleShot(300, [] { // the recovery's question: left for later
                if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    for (QAbstractButton* b : m->buttons())
                        if (b->text() == QStringLiteral("キャンセル"))
                            b->click();
            });
            f->Command7->click();
            f->DBGrid1->setCurrentIndex(f->DBGrid1->model()->index(0, 2));
            withRealBox([f] { QTest::keyClick(f->DBGrid1, Qt::Key_F2); }, [](QWidget* box) { save(box); });
        } else if (shot == QLatin1String("box-renamed")) {
            withRealBox([&] { static_cast<tifnamer::Form1*>(window.get())->Command7->click(); },
                        [](QWidget* box) { save(box); });
        } else if (shot == QLatin1String("help-box")) {
            withRealBox([&] { static_cast<tifnamer::Form1*>(window.get())->Command6->click(); },
                        [](QWidget* box) {
                            helpOf(box);
                            ui::HelpWindow::instance()->close();
                        });
        } else if (shot == QLatin1String("help-road")) {
            ui::HelpWindow* help = ui::HelpWindow::instance();
            help->showAt(ui::kHelpContents);
            help->browser()->scrollToAnchor(QStringLiteral("step5"));
            QTest::qWait(300);
            save(help);
        } else if (shot.startsWith(QLatin1String("preview"))) {
            auto* f = static_cast<tifnamer::Form1*>(window.get());
            const bool tif = shot == QLatin1String("preview");
            const QStringList files = f->File1->files();
            int row = 0;
            while (row < files.size() && files[row].endsWith(QLatin1String(".tif"), Qt::CaseInsensitive) != tif)
                ++row;
            // Synthesized clicks do not reach the list under Xvfb without a window manager; the
            // list's own signals stand for the user's click and double click.
            const QModelIndex item = f->File1->model()->index(row, 0);
            f->File1->setCurrentIndex(item);
            f->File1->pick(files[row]);
            emit f->File1->activated(item); // what a double click or Enter gives
            if (f->preview()) {
                QTest::keyClick(f->preview(), Qt::Key_PageDown);
                f->preview()->move(f->frameGeometry().topRight() + QPoint(8, 0));
                ui::fitToScreen(f->preview(), f->screen()->availableGeometry()); // as the window does
            }
            QTest::qWait(300);
            const bool ok = window->screen()->grabWindow(0).save(g_out);
            std::cout << (ok ? "saved " : "could not save ") << g_out.toStdString() << "\n";
            g_status = ok ? 0 : 1;
        } else if (shot.startsWith(QLatin1String("screen"))) {
            if (shot == QLatin1String("screen-scrolled"))
                for (QScrollBar* b : window->findChildren<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly))
                    b->setValue(b->maximum());
            QTest::qWait(300);
            const bool ok = window->screen()->grabWindow(0).save(g_out);
            std::cout << (ok ? "saved " : "could not save ") << g_out.toStdString() << "\n";
            g_status = ok ? 0 : 1;
        } else if (shot == QLatin1String("reopened")) {
            auto* f = static_cast<tifnamer::Form1*>(window.get());
            const QString here = f->Dir1->path();
            f->Dir1->setPath(here + QStringLiteral("/.."));
            f->Dir1->setPath(here);
            QTest::qWait(300);
            save(f);
        } else if (shot == QLatin1String("moment")) {
            auto* f = static_cast<tifnamer::Form1*>(window.get());
            struct Grab : QObject {
                QWidget* form = nullptr;
                bool eventFilter(QObject* o, QEvent* e) override {
                    if (e->type() == QEvent::EnabledChange && !static_cast<QWidget*>(o)->isEnabled())
                        save(form);
                    return false;
                }
            } grab;
            grab.form = f;
            f->Command7->installEventFilter(&grab);
            runScripted([f] { f->Command7->click(); });
            f->Command7->removeEventFilter(&grab);
        } else if (shot == QLatin1String("plain")) {
            auto* f = static_cast<tifnamer::Form1*>(window.get());
            f->File1->pick(QStringLiteral("<b>X<i>.tif"));
            for (QTreeWidgetItemIterator it(f->Dir1); *it; ++it)
                if ((*it)->text(0).startsWith(QStringLiteral("見積書"))) {
                    const QRect r = f->Dir1->visualItemRect(*it);
                    QToolTip::showText(f->Dir1->viewport()->mapToGlobal(r.center()), (*it)->toolTip(0),
                                       f->Dir1->viewport());
                }
            QTest::qWait(500);
            const bool ok = window->screen()->grabWindow(0).save(g_out);
            std::cout << (ok ? "saved " : "could not save ") << g_out.toStdString() << "\n";
            g_status = ok ? 0 : 1;
        } else if (shot == QLatin1String("box-lock")) {
            // saved while the box was up
        } else if (shot.startsWith(QLatin1String("help-"))) {
            helpOf(window.get());
        } else {
            save(window.get());
        }
        app.exit(g_status);
    });
    return app.exec();
}
