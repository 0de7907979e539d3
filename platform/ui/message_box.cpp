// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/message_box.h"

#include "platform/ask.h"
#include "platform/messages.h"
#include "platform/ui/busy.h"
#include "platform/ui/help_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace ui {

namespace {

// F1 opens the programs' own manual at the box's context, at the entry of the message shown. The
// help file the box names is the one the programs were written with; the manual takes its place.
class HelpKeyFilter : public QObject {
public:
    HelpKeyFilter(QString text, int context) : text_(std::move(text)), context_(context) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
            openHelp(context_, text_, true);
            return true;
        }
        // Ctrl+C copies what the box says, as written (a selection in the text copies itself).
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(text_);
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    QString text_;
    int context_;
};
} // namespace

namespace {

bool pathSeparator(QChar c) {
    return c == QLatin1Char('/');
}

// A name and the prose glued to it: "A001.TIFファイルを削除します" -> the name ends with its
// extension, where the Japanese text begins.
qsizetype nameLength(const QString& token) {
    static const QRegularExpression extensionThenText(QStringLiteral("\\.[A-Za-z0-9]+(?=[^\\x{0000}-\\x{007F}])"));
    const qsizetype lastSlash = token.lastIndexOf(QLatin1Char('/'));
    const auto m = extensionThenText.match(token, lastSlash + 1);
    return m.hasMatch() ? m.capturedEnd() : token.size();
}

bool looksLikeName(const QString& token) {
    if (token.contains(QLatin1Char('/')))
        return true;
    const qsizetype dot = token.indexOf(QLatin1Char('.'));
    return dot >= 0 && dot + 1 < token.size() && token[dot + 1] != QLatin1Char('.');
}

} // namespace

QString cutLongNames(const QString& text) {
    static const QString stops =
        QStringLiteral(u"\u300C\u300D\u300E\u300F\uFF08\uFF09\u3001\u3002"); // 「」『』（）、。
    auto apart = [](QChar c) { return c.isSpace() || stops.contains(c); };
    QString out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && !apart(text[j]))
            ++j;
        if (j - i > kLongestShownName) {
            qsizetype head = kLongestShownName * 3 / 4, tail = kLongestShownName / 4;
            if (text[i + head - 1].isHighSurrogate())
                --head; // never half a character
            if (text[j - tail].isLowSurrogate())
                --tail;
            out += text.mid(i, head);
            out += QString::fromStdString(
                sys::fill(sys::texts::kNameCut, {{"count", std::to_string(j - i - head - tail)}}));
            out += text.mid(j - tail, tail);
        } else {
            out += text.mid(i, j - i);
        }
        while (j < n && apart(text[j]))
            out += text[j++];
        i = j;
    }
    return out;
}

QString boxText(const QString& whole) {
    // A name from a hostile database can be megabytes long: a box shows its ends, saying so.
    const QString text = cutLongNames(whole);
    // Names in the messages stand between spaces or in brackets; the stops end one.
    static const QString stops =
        QStringLiteral(u"\u300C\u300D\u300E\u300F\uFF08\uFF09\u3001\u3002"); // 「」『』（）、。
    constexpr QChar kJoin(0x2060);                                           // WORD JOINER: no break here
    constexpr QChar kBreak(0x200B);                                          // ZERO WIDTH SPACE: a break may come here
    QString out;
    out.reserve(text.size() * 2);
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i].isSpace() || stops.contains(text[i])) {
            out += text[i++];
            continue;
        }
        qsizetype j = i;
        while (j < n && !text[j].isSpace() && !stops.contains(text[j]))
            ++j;
        const QString token = text.mid(i, j - i);
        i = j;
        if (!looksLikeName(token)) {
            out += token;
            continue;
        }
        const qsizetype len = nameLength(token);
        for (qsizetype k = 0; k < len; ++k) {
            out += token[k];
            if (k + 1 < len && !token[k].isHighSurrogate())
                out += pathSeparator(token[k]) && k > 0 ? kBreak : kJoin;
        }
        out += token.mid(len);
    }
    return out;
}

namespace {

// While a box is open, text copied from it (Ctrl+C, a selection) loses the marks boxText adds.
class CleanCopies {
public:
    CleanCopies() {
        QClipboard* c = QGuiApplication::clipboard();
        connections_[0] = QObject::connect(c, &QClipboard::dataChanged, [] { clean(QClipboard::Clipboard); });
        connections_[1] = QObject::connect(c, &QClipboard::selectionChanged, [] { clean(QClipboard::Selection); });
    }
    ~CleanCopies() {
        for (const auto& c : connections_)
            QObject::disconnect(c);
    }
    CleanCopies(const CleanCopies&) = delete;
    CleanCopies& operator=(const CleanCopies&) = delete;

private:
    static void clean(QClipboard::Mode mode) {
        QClipboard* c = QGuiApplication::clipboard();
        QString text = c->text(mode);
        if (!text.contains(QChar(0x2060)) && !text.contains(QChar(0x200B)))
            return;
        text.remove(QChar(0x2060));
        text.remove(QChar(0x200B));
        c->setText(text, mode); // changes it once more, now without a mark
    }
    QMetaObject::Connection connections_[2];
};

// The Qt message box behind the question port.
sys::Answer showBox(const sys::Question& q) {
    const QString text = QString::fromStdString(q.text);
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(q.title));
    // Names of files come from outside: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(boxText(text));
    // Assistive technology reads the text as written, without the marks that keep names whole.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setAccessibleName(text);
    box.setAccessibleDescription(text);
    const CleanCopies clean;
    box.setIcon(q.icon == sys::Icon::Information   ? QMessageBox::Information
                : q.icon == sys::Icon::Exclamation ? QMessageBox::Warning
                : q.icon == sys::Icon::Critical    ? QMessageBox::Critical
                                                   : QMessageBox::NoIcon);
    QPushButton* ok = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    const bool yesNo = q.buttons == sys::Buttons::YesNoCancel || q.buttons == sys::Buttons::YesNo;
    if (yesNo) {
        ok = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
        if (q.buttons == sys::Buttons::YesNoCancel)
            cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    } else {
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        if (q.buttons == sys::Buttons::OKCancel)
            cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    }
    if (q.buttons == sys::Buttons::YesNo) {
        box.setDefaultButton(no); // the safe answer
        box.setEscapeButton(no);
    } else {
        box.setDefaultButton(ok);
        if (cancel)
            box.setEscapeButton(cancel);
    }
    // Every box's F1 opens the manual at its list of messages.
    HelpKeyFilter help(text, kHelpContext);
    box.installEventFilter(&help);
    // A click queued during a pass must not answer the box unread; the box takes input itself.
    BusyScope::pause();
    box.exec();
    BusyScope::resume();
    if (cancel && box.clickedButton() == cancel)
        return sys::Answer::Cancel;
    if (no && box.clickedButton() == no)
        return sys::Answer::No;
    return yesNo ? sys::Answer::Yes : sys::Answer::OK;
}

} // namespace

void installMessageBox() {
    sys::setAskHandler(showBox);
    sys::setBeepHandler([] { QApplication::beep(); });
}

sys::Answer msgBox(const QString& text, sys::Buttons buttons, sys::Icon icon, const QString& title) {
    return sys::ask(text.toStdString(), buttons, icon, title.toStdString());
}

void beep() {
    sys::beep();
}

namespace {
std::function<QString(const QString&)>& folderChooser() {
    static std::function<QString(const QString&)> chooser;
    return chooser;
}
} // namespace

void setFolderChooser(std::function<QString(const QString& start)> chooser) {
    folderChooser() = std::move(chooser);
}

QString chooseFolder(QWidget* parent, const QString& title, const QString& start) {
    if (folderChooser())
        return folderChooser()(start);
    BusyScope::pause();
    const QString folder = QFileDialog::getExistingDirectory(parent, title, start);
    BusyScope::resume();
    return folder;
}

} // namespace ui
