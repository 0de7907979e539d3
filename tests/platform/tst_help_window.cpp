// SPDX-License-Identifier: GPL-3.0-or-later
// The help: F1 in a real message box opens the manual's window at the entry of the message shown,
// usable while the box waits; the manual is found beside the program, with its pictures; Ctrl+F
// searches it; without a manual F1 says so.

#include "platform/toolkit.h"
#include "platform/ui/help_window.h"
#include "platform/ui/preview.h"
#include "support/answers.h"
#include "support/captured_stderr.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

// Drives the help window with real key presses and reads back its anchor, selection, modality and
// scroll position. All tests share the one window that instance() returns, so cleanup puts it back
// after each of them. The message box test has to act from inside the box's own event loop,
// because msgBox returns only once the box is answered; it therefore records what it sees and
// checks it afterwards. The last test points the manual's path at a missing file and reads the
// complaint from the log and the message shown.
class TestHelpWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::setUpApplication(); }

    void cleanup() {
        // The window and the path outlive a test: left open, the window would spoil the next
        // visibility check. The empty path brings back the search beside the program.
        ui::HelpWindow::instance()->close();
        ui::setManualPath({});
    }

    void manualLiesBesideTheProgram() {
        const QString path = ui::manualPath();
        QVERIFY2(!path.isEmpty(), "no manual in share/tifnamer/manual beside the test program");
        // The expected path is built with "/../", which cleanPath folds, so manualPath must return
        // the folded form too.
        QCOMPARE(path, QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                       QStringLiteral("/../share/tifnamer/manual/index.html")));
        // The pictures come with it and load.
        auto* help = ui::HelpWindow::instance();
        // The manual must be loaded first, as the picture's relative address is resolved against
        // the page shown.
        help->showAt(ui::kHelpContents);
        const QVariant picture = help->browser()->loadResource(QTextDocument::ImageResource,
                                                               QUrl(QStringLiteral("images/window-start.png")));
        // Decoding the bytes covers both failures: a picture not found gives an empty array, and
        // an empty or damaged one gives a null image.
        QVERIFY(!QImage::fromData(picture.toByteArray()).isNull());
    }

    void f1InABox_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("anchor");
        QTest::addColumn<QString>("entryStart");
        // The shown text has a real path where the manual's entry has 〈パス〉, and a second line
        // after it; the entry must be found in spite of both.
        QTest::newRow("with a path and a tail")
            << QStringLiteral("変換データベース /tmp/x/＠ＦＤＢ.MDB がありません。\n表は表示していません。")
            << QStringLiteral("msg-db-missing") << QStringLiteral("変換データベース 〈パス〉 がありません。");
        QTest::newRow("fixed text") << QStringLiteral("プリンタが接続されていません。")
                                    << QStringLiteral("msg-no-printer")
                                    << QStringLiteral("プリンタが接続されていません。");
        // With no entry to select, the selection stays empty, which compares equal to the null
        // string here.
        QTest::newRow("not in the manual: the message list")
            << QStringLiteral("説明のない文です。") << QStringLiteral("messages") << QString();
    }

    void f1InABox() {
        QFETCH(QString, text);
        QFETCH(QString, anchor);
        QFETCH(QString, entryStart);
        // The defaults fail the checks below, so a step that was never reached cannot pass as
        // done.
        struct Seen {
            bool box = false, help = false, helpOnTop = false, helpClosed = false;
            QString anchor, selected;
            Qt::WindowModality modality = Qt::NonModal;
            int scroll = -1;
        } seen;
        // Queued before msgBox is called, so that it fires once the box's event loop runs.
        QTimer::singleShot(0, this, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.box = true;
            // The key goes where the user's would: the box's focused button, then the box.
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_F1);
            auto* help = ui::HelpWindow::instance();
            seen.help = help->isVisible();
            // An open modal box blocks other windows; the help gets input only by being modal
            // itself, above the box.
            seen.helpOnTop = QApplication::activeModalWidget() == help;
            seen.modality = help->windowModality();
            seen.anchor = help->shownAnchor();
            seen.selected = help->browser()->textCursor().selectedText();
            seen.scroll = help->browser()->verticalScrollBar()->value();
            // Escape must close the help alone, leaving the box to take Return as its answer.
            QTest::keyClick(help->browser(), Qt::Key_Escape);
            seen.helpClosed = !help->isVisible();
            QTest::keyClick(box, Qt::Key_Return);
            // If Return did not close the box, this ends its loop, which would otherwise keep the
            // test waiting.
            if (box->isVisible())
                box->reject();
        });
        QCOMPARE(ui::msgBox(text, sys::Buttons::OK, sys::Icon::Exclamation, QStringLiteral("KYP tools (1)")),
                 sys::Answer::OK);
        QVERIFY(seen.box);
        QVERIFY(seen.help);
        QVERIFY2(seen.helpOnTop, "the help opened from a box must be usable while the box waits");
        QCOMPARE(seen.modality, Qt::ApplicationModal);
        QCOMPARE(seen.anchor, anchor);
        // Above zero means the view has left the top of the manual, for the message list as well.
        QVERIFY(seen.scroll > 0);
        // Line breaks inside a paragraph come back from the cursor as U+2028; turned into
        // newlines, they let the first line be cut out and compared.
        QCOMPARE(seen.selected.replace(QChar(0x2028), u'\n').section(u'\n', 0, 0), entryStart);
        QVERIFY(seen.helpClosed);
    }

    // The scan's window answers F1 as the main windows do: the manual at its start, beside it.
    void f1InThePreviewOpensTheManual() {
        ui::PreviewWindow preview;
        preview.show();
        preview.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&preview));
        QTest::keyClick(&preview, Qt::Key_F1);
        auto* help = ui::HelpWindow::instance();
        QVERIFY(help->isVisible());
        QCOMPARE(help->shownAnchor(), QString());
        // The same window was application modal in the box test, so the modality has to be set
        // anew at each opening.
        QCOMPARE(help->windowModality(), Qt::NonModal);
    }

    void ctrlFSearchesTheManual() {
        auto* help = ui::HelpWindow::instance();
        help->showAt(ui::kHelpContents);
        QCOMPARE(help->windowModality(), Qt::NonModal);
        QVERIFY(QTest::qWaitForWindowActive(help));
        QTest::keyClick(help->browser(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(help->findField()->hasFocus());
        QTest::keyClicks(help->findField(), QStringLiteral("title.csv"));
        QTest::keyClick(help->findField(), Qt::Key_Return);
        QCOMPARE(help->browser()->textCursor().selectedText(), QStringLiteral("title.csv"));
        const int first = help->browser()->textCursor().position();
        // A second Return searches on from the current hit, so the cursor must end further down.
        QTest::keyClick(help->findField(), Qt::Key_Return);
        QVERIFY(help->browser()->textCursor().position() > first);

        // Typed keys are added to what the field holds, so the old words must go first.
        help->findField()->clear();
        QTest::keyClicks(help->findField(), QStringLiteral("no-such-words"));
        QTest::keyClick(help->findField(), Qt::Key_Return);
        // A failed search must also drop the earlier hit, which would otherwise look like a match.
        QVERIFY(!help->browser()->textCursor().hasSelection());
        QVERIFY(help->findField()->palette().color(QPalette::Base) != help->palette().color(QPalette::Base));
    }

    void withoutTheManualF1SaysSo() {
        ui::setManualPath(QStringLiteral("/nonexistent/manual/index.html"));
        // Both catchers must exist before openHelp is called, as its message and its log line are
        // read from them.
        support::Answers script;
        support::CapturedStderr err;
        ui::openHelp(ui::kHelpContext, QStringLiteral("プリンタが接続されていません。"), true);
        QVERIFY(QString::fromStdString(err.text())
                    .contains(QStringLiteral("no such file in /nonexistent/manual/index.html\n")));
        // Stops the test unless exactly one message was shown, which makes the index 0 below
        // valid.
        QCOMPARE(script.shown().size(), size_t(1));
        QVERIFY2(
            QString::fromStdString(script.shown()[0].text).contains(QStringLiteral("/nonexistent/manual/index.html")),
            qPrintable(QString::fromStdString(script.shown()[0].text)));
        QVERIFY(QString::fromStdString(script.shown()[0].text).contains(QStringLiteral("ヘルプは表示していません。")));
        QVERIFY(!ui::HelpWindow::instance()->isVisible());
    }
};

QTEST_MAIN(TestHelpWindow)
#include "tst_help_window.moc"
