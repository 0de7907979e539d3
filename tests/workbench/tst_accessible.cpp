// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology and the keyboard get from both programs' windows: every control's
// Japanese name read back through QAccessible, the labels tied to their fields, message boxes read
// and copied without the invisible marks that keep names whole, the window icon, and Enter on a
// file or a grid row opening the scan; and windows that fit a small screen (a high scale), scroll,
// and show the focused control.

#include "platform/ui/help_window.h"
#include "platform/ui/screen_fit.h"
#include "support/answers.h"
#include "viewer/main_window.h"
#include "workbench/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <sstream>

namespace {

QString nameOf(QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

} // namespace

class TestAccessible : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::unique_ptr<tifnamer::Form1> form_;

private slots:
    void initTestCase() {
        ui::setUpApplication();
        QVERIFY(dir_.isValid());
        QDir::setCurrent(dir_.path());
    }

    void init() {
        form_ = std::make_unique<tifnamer::Form1>();
        form_->show();
    }
    void cleanup() { form_.reset(); }

    void names_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        auto row = [](const char* c, const char* n) {
            QTest::newRow(c) << QString::fromLatin1(c) << QString::fromUtf8(n);
        };
        row("Text1", "固定部");
        row("Text2", "開始番号");
        row("Text3", "選んだファイル名");
        row("Text5", "変換名を付けた件数");
        row("Text6", "可変部の桁数");
        row("Combo1", "固定部の桁数");
        row("Combo2", "総桁数");
        row("Drive1", "ドライブ");
        row("Dir1", "フォルダ");
        row("File1", "ファイル");
        row("DBGrid1", "変換表");
        row("ProgressBar1", "進み具合");
        // Captions drawn in several lines are read as one.
        row("Command1", "変換データベース（ＦＤＢ）新規作成");
        row("Command7", "書き換え（ファイル名、ｔｉｔｌｅ．ｉｄｘ）");
        row("Command3", "データベース・インデックス作成");
    }
    void names() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        auto* w = form_->findChild<QWidget*>(control);
        QVERIFY(w);
        // On Linux Qt reads a combo box's name as its value (the label relation names it); an
        // editable one is read through its text field.
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            QCOMPARE(c->accessibleName(), name);
            if (c->isEditable())
                QCOMPARE(nameOf(c->lineEdit()), name);
            return;
        }
        QCOMPARE(nameOf(w), name);
    }

    // The labels under and beside the pattern fields are their fields' labels.
    void labelsNameTheirFields() {
        const std::pair<QLabel*, QWidget*> pairs[] = {
            {form_->Label3, form_->Text1}, {form_->Label6, form_->Text6}, {form_->Label2, form_->Combo2}};
        for (const auto& [label, field] : pairs) {
            QCOMPARE(label->buddy(), field);
            bool labelled = false;
            for (const auto& rel : QAccessible::queryAccessibleInterface(field)->relations(QAccessible::Label))
                labelled = labelled || rel.first->object() == label;
            QVERIFY2(labelled, qPrintable(label->text()));
        }
    }

    // The data control's arrows and the help window's search read as words.
    void buttonsAndHelpInWords() {
        QStringList names;
        for (auto* b : form_->Data1->findChildren<QToolButton*>())
            names << nameOf(b);
        QCOMPARE(names, (QStringList{QStringLiteral("先頭の記録"), QStringLiteral("前の記録"),
                                     QStringLiteral("次の記録"), QStringLiteral("最後の記録")}));
        QCOMPARE(nameOf(ui::HelpWindow::instance()->findField()), QStringLiteral("説明書の検索"));
    }

    void namebookNames() {
        std::ostringstream trace;
        support::Answers script{{sys::Answer::Cancel}}; // no fildb1.mdb here: the folder choice is declined
        namebook::Form1 nb(dir_.filePath(QStringLiteral("fildb1.mdb")), trace);
        QCOMPARE(nameOf(nb.DBGrid1), QStringLiteral("ファイル名の表"));
        for (QLineEdit* e : {nb.Text1, nb.Text2, nb.Text3})
            QVERIFY2(!nameOf(e).isEmpty(), qPrintable(e->objectName()));
        QCOMPARE(nameOf(nb.Data1->findChildren<QToolButton*>().first()), QStringLiteral("先頭の記録"));
    }

    // A real box: what it says reaches assistive technology and Ctrl+C without U+2060 or U+200B
    // (the marks that keep a path whole on screen).
    void messageBoxWithoutInvisibleMarks() {
        const QString text = QStringLiteral("データベース /tmp/フォルダ/fildb1.mdb がありません。");
        QString read, copied, selected;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label && label->text().contains(QChar(0x2060)));
            read = nameOf(label);
            QApplication::clipboard()->clear();
            QTest::keyClick(box->buttons().first(), Qt::Key_C, Qt::ControlModifier);
            copied = QApplication::clipboard()->text();
            // A selection in the text copies itself; the marks go all the same.
            label->setSelection(0, static_cast<int>(label->text().size()));
            QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
            selected = QApplication::clipboard()->text();
            box->buttons().first()->click();
        });
        sys::warn(text.toStdString(), "KYP tools (1)");
        QCOMPARE(read, text);
        QVERIFY2(copied.contains(text), qPrintable(copied));
        QVERIFY(!copied.contains(QChar(0x2060)) && !copied.contains(QChar(0x200B)));
        QCOMPARE(selected, text);
    }

    // Task switchers show the program's icon, in every size the menu has.
    void windowIcon() {
        ui::setUpProgram(QStringLiteral("tifnamer"));
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("tifnamer"));
        QVERIFY(!form_->windowIcon().isNull());
        QCOMPARE(form_->windowIcon().availableSizes().size(), 7);
    }

    // The screen of 1280x800 at scale 2: 640x400 to lay out in.
    void namebookFitsAndScrolls() {
        std::ostringstream trace;
        support::Answers script{{sys::Answer::Cancel}};
        namebook::Form1 nb(dir_.filePath(QStringLiteral("fildb1.mdb")), trace);
        nb.show();
        auto* layout = nb.findChild<ui::ScrolledLayout*>();
        QVERIFY(layout);
        const QRect small(0, 0, 640, 400);
        layout->fit(small);
        QVERIFY2(small.contains(nb.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(nb.width()).arg(nb.height())));
        QVERIFY(layout->vertical()->isVisible());
        // The exit button at the bottom takes the focus: it is scrolled into view.
        nb.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&nb));
        nb.Command3->setFocus();
        const QRect r = nb.Command3->geometry();
        QVERIFY2(r.top() >= 0 && r.bottom() < layout->vertical()->height(), qPrintable(QString::number(r.bottom())));
    }

    // tifnamer's window shows its focused control (Command1, low on the window) as it opens small.
    void focusedControlInViewAtTheStart() {
        form_->fitToScreen(QRect(0, 0, 640, 400));
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget() : form_->focusWidget(), form_->Command1);
        const QRect r = form_->Command1->geometry();
        QVERIFY2(r.top() >= 0 && r.bottom() < form_->height(), qPrintable(QString::number(r.bottom())));
    }

    // The help window, larger than the offscreen screen, opens inside its available area.
    void helpWindowFits() {
        ui::HelpWindow* help = ui::HelpWindow::instance();
        help->resize(760, 1280);
        help->showAt(ui::kHelpContents);
        QVERIFY(help->screen()->availableGeometry().contains(help->frameGeometry()));
        help->close();
    }

    // Enter on a file of File1, or on a row of the grid, opens the scan as a double click does.
    void enterOpensThePreview() {
        QVERIFY(QFile::copy(QStringLiteral(TEST_DATA_DIR "/preview/three_pages.tif"), dir_.filePath("A.TIF")));
        form_->File1->refresh();
        form_->File1->setFocus();
        QTest::keyClick(form_->File1, Qt::Key_Home);
        QCOMPARE(form_->File1->fileName(), QStringLiteral("A.TIF"));
        QVERIFY(!form_->preview());
        QTest::keyClick(form_->File1, Qt::Key_Return);
        QVERIFY(form_->preview() && form_->preview()->isVisible());
        QCOMPARE(form_->preview()->file(), dir_.filePath("A.TIF"));
        // Beside the window there is no room on this screen: it opens over it, on the screen.
        QVERIFY(form_->screen()->availableGeometry().contains(form_->preview()->frameGeometry()));
        form_->preview()->close();

        {
            support::Answers script;
            QTest::mouseClick(form_->Command1, Qt::LeftButton);
            QTest::mouseClick(form_->Command3, Qt::LeftButton);
        }
        form_->DBGrid1->setFocus();
        form_->DBGrid1->setCurrentIndex(form_->DBGrid1->model()->index(0, 2)); // the editable cell
        QTest::keyClick(form_->DBGrid1, Qt::Key_Enter);
        QVERIFY(form_->preview()->isVisible());
        QCOMPARE(form_->preview()->file(), dir_.filePath("A.TIF"));
        QVERIFY(!form_->DBGrid1->findChild<QLineEdit*>()); // Enter opened no editor
        form_->preview()->close();
        QFile::remove(dir_.filePath("A.TIF"));
        QFile::remove(dir_.filePath("＠ＦＤＢ.MDB"));
    }
};

QTEST_MAIN(TestAccessible)
#include "tst_accessible.moc"
