/*
 * Gives the programs their Qt surface: fonts and Japanese Qt texts, wrapped captions, filtered
 * typing, the message box, and the progress, combo, folder, file and database grid widgets.
 * setUpApplication() comes once the application object exists; from then on questions and beeps
 * asked through sys end in the handlers installed here. Long passes call BusyScope::keepAlive()
 * from the progress bar and the file list, and the message box pauses that scope while it is open.
 * For database tables, DataControl has its TableModel load a whole table into memory, and DBGrid
 * shows it. An edit waits in the model for one row at a time and is written when the grid leaves
 * that row or loses the focus, or before the table is loaded again.
 */
#include "platform/toolkit.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/help_window.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QToolTip>
#include <QTranslator>
#include <QUrl>
#include <QValidator>
#include <QWheelEvent>


#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

// ---- Places and fonts -------------------------------------------------------------------------

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

// Qt turns to a substitute when the family asked for is not installed, so fonts keep carrying the
// names kPGothic and kGothic and the rest of the code need not know which font draws them.
void installFontSubstitutes() {
    QFont::insertSubstitution(kPGothic, QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(kGothic, QStringLiteral("IPAGothic"));
}

QFont pGothic(double points, bool bold) {
    QFont f(kPGothic);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

bool installQtTranslation() {
    // The pointer becomes null when the application deletes the translator, so a later application
    // object in the same process loads the texts again instead of trusting a dangling pointer.
    static QPointer<QTranslator> qt; // goes with the application that owns it
    if (qt)
        return true;
    // The application becomes the translator's parent and deletes it.
    auto* t = new QTranslator(QCoreApplication::instance());
    // Japanese whatever the desktop's language: the programs' own texts are Japanese too.
    if (!t->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(t)) {
        // A translator that found no file or was not installed is dropped, and qt stays null, so
        // the next call tries again. setUpApplication() ignores the result: without the file Qt's
        // own texts stay untranslated and the program still runs.
        delete t;
        return false;
    }
    qt = t;
    return true;
}

// Needs the QApplication to exist already, as the translator is installed in it. The substitutes
// come before the first font is set, so the default font can already resolve through them.
void setUpApplication() {
    installFontSubstitutes();
    installQtTranslation();
    // The toolkit's default on the Japanese desktop the programs were made for.
    QApplication::setFont(pGothic(9));
    installMessageBox();
}

// ---- Captions and texts -----------------------------------------------------------------------

namespace {

// True for the full-width digits, capitals and small letters: "Ａ" (U+FF21) counts, "！" (U+FF01)
// and kana do not.
bool fullWidthLatin(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) || (u >= 0xFF41 && u <= 0xFF5A);
}

// Takes off line breaks and the ideographic space too, since isSpace() counts them as spaces.
QString withoutTrailingSpace(QString s) {
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}

} // namespace

// Fills lines greedily: the text is taken in pieces between the places where Unicode allows a line
// break, and a piece joins the current line while the result fits the width in pixels. An empty
// text gives one empty line, so the result has at least one entry.
QStringList breakLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics fm(font);
    // Trailing spaces do not count, so a word that just fills the line is not pushed down by the
    // space behind it.
    auto fits = [&](const QString& s) { return fm.horizontalAdvance(withoutTrailingSpace(s)) <= width; };
    QStringList lines;
    QString line;
    // Cuts a piece wider than the width alone between characters (grapheme clusters).
    auto cutOverlong = [&] {
        // Takes the longest run of whole clusters that fits, but at least one, so each turn
        // shortens the line. With room for 4 characters, a piece of 10 gives two lines of 4 and
        // leaves 2 in `line`, where the next piece may still join them.
        while (!fits(line)) {
            QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, line);
            qsizetype keep = chars.toNextBoundary();
            for (qsizetype p = chars.toNextBoundary(); p > 0 && p < line.size() && fits(line.left(p));
                 p = chars.toNextBoundary())
                keep = p;
            // A line that is a single cluster cannot be cut. It stays too wide; without this exit
            // the loop would not end.
            if (keep <= 0 || keep >= line.size())
                break;
            lines << withoutTrailingSpace(line.left(keep));
            line = line.mid(keep);
        }
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // A full-width Latin word stays whole, as a half-width one does.
        while (end > 0 && end < text.size() && fullWidthLatin(text[end - 1]) && fullWidthLatin(text[end]))
            end = finder.toNextBoundary();
        // The finder answers -1 when it has no further boundary; the rest of the text is then the
        // last piece.
        if (end < 0)
            end = text.size();
        // Read after the joining loop above, because the reasons belong to the boundary where the
        // finder stands now.
        const bool mandatory = finder.boundaryReasons() & QTextBoundaryFinder::MandatoryBreak;
        QString piece = text.mid(start, end - start);
        start = end;
        // The end of the text is left out here and below, since it may be reported as a mandatory
        // break as well and would add an empty line. "a\n\nb" gives three lines, the middle one
        // empty, while "a\n" gives one: its line break goes with the trailing spaces.
        if (mandatory && end < text.size()) {
            while (!piece.isEmpty() && (piece.back() == QLatin1Char('\n') || piece.back() == QLatin1Char('\r')))
                piece.chop(1);
        }
        // An empty line takes the piece even when it is too wide; cutOverlong() then divides it.
        // Otherwise an empty line would be put out before each overlong piece.
        if (line.isEmpty() || fits(line + piece)) {
            line += piece;
        } else {
            lines << withoutTrailingSpace(line);
            line = piece;
        }
        cutOverlong();
        if (mandatory && end < text.size()) {
            lines << withoutTrailingSpace(line);
            line.clear();
        }
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << withoutTrailingSpace(line);
    return lines;
}

// Uses the button's present width and font, so it belongs after both are set. Breaks from an
// earlier call are removed first, which lets it run again after a change of size.
void wrapCaption(QPushButton* b) {
    // The room inside the button's frame, as the desktop's buttons leave it.
    const QString caption = b->text().remove(QLatin1Char('\n'));
    b->setText(breakLines(caption, b->font(), b->width() - 6).join(QLatin1Char('\n')));
}

// QLineEdit::setText() leaves the cursor at the end, where a long text would show its tail;
// position 0 shows its beginning.
void setText(QLineEdit* e, const QString& text) {
    e->setText(text);
    e->setCursorPosition(0);
}

// Translates a key press into the character codes a typing check is asked about. An empty result
// means there is nothing to check and the key passes. Backspace (8), Enter (13) and Escape (27)
// are asked about too, so a check that refuses 8 also stops the user from deleting.
QString typedCharacters(const QKeyEvent& k) {
    switch (k.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return {};
    case Qt::Key_Backspace:
        return QString(QChar(8));
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QString(QChar(13));
    case Qt::Key_Escape:
        return QString(QChar(27));
    default:
        break;
    }
    // Shift and the keypad flag are masked out, so Ctrl+Shift+V is treated as Ctrl+V.
    const auto mods = k.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier) {
        // Ctrl+V is code 22, as Ctrl+C is 3: refusing it refuses the paste.
        if (k.key() >= Qt::Key_A && k.key() <= Qt::Key_Z)
            return QString(QChar(char16_t(k.key() - Qt::Key_A + 1)));
        // Other keys with Ctrl, such as the arrows, count as typing nothing.
        return {};
    }
    // Empty for keys without a character, such as the arrows or a lone Shift.
    const QString t = k.text();
    // Editing keys that bring a control character along (Delete gives 127 on X11) type nothing.
    for (const QChar c : t)
        if (c.unicode() < 32 || c.unicode() == 127)
            return {};
    return t;
}

namespace {

// Asks about each UTF-16 unit as a signed 16-bit number: codes from 0x8000 up arrive negative, so
// "１" (U+FF11, 65297) is asked as -239. A character outside the basic plane is asked as its two
// surrogate halves. An empty text is accepted.
bool allAccepted(const QString& text, const std::function<bool(std::int16_t)>& accepts) {
    for (const QChar c : text)
        if (!accepts(static_cast<std::int16_t>(c.unicode())))
            return false;
    return true;
}

// Judges key presses and input method commits before the box sees them; returning true from the
// filter swallows the event. The box is the parent and owns the filter.
class TypingFilter : public QObject {
public:
    TypingFilter(QLineEdit* e, std::function<bool(std::int16_t)> accepts) : QObject(e), accepts_(std::move(accepts)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const QString typed = typedCharacters(*static_cast<QKeyEvent*>(event));
            if (typed.isEmpty() || allAccepted(typed, accepts_))
                return false;
            beep();
            return true; // the code is set to 0: nothing enters
        }
        // Japanese input arrives here and not as key presses. The text still being composed is let
        // through, as its commit string is empty; the check comes when it is committed.
        if (event->type() == QEvent::InputMethod) {
            auto* im = static_cast<QInputMethodEvent*>(event);
            if (allAccepted(im->commitString(), accepts_))
                return false;
            beep();
            // An empty event takes the refused composition off the box. It passes through this
            // same filter, where its empty commit string is accepted, so it does not come back
            // here.
            QInputMethodEvent none;
            QApplication::sendEvent(watched, &none);
            return true;
        }
        return false;
    }

private:
    std::function<bool(std::int16_t)> accepts_;
};

// Pasted and dropped text reaches the box through no key event; the validator holds it back.
class TypingValidator : public QValidator {
public:
    TypingValidator(QObject* parent, std::function<bool(std::int16_t)> accepts)
        : QValidator(parent), accepts_(std::move(accepts)) {}
    // There is no Intermediate state: the whole text is judged at each change, and on Invalid the
    // line edit keeps what it had.
    State validate(QString& input, int&) const override { return allAccepted(input, accepts_) ? Acceptable : Invalid; }

private:
    std::function<bool(std::int16_t)> accepts_;
};

} // namespace

// Two layers with the same check: the filter stops typed and composed text before it reaches the
// box, the validator what comes by other ways. A key the filter refuses does not get as far as the
// validator, so it beeps once. Both objects keep a copy of `accepts` as long as the box lives, so
// whatever it captures must live that long too.
void filterTyping(QLineEdit* e, std::function<bool(std::int16_t code)> accepts) {
    e->installEventFilter(new TypingFilter(e, accepts));
    e->setValidator(new TypingValidator(e, accepts));
    QObject::connect(e, &QLineEdit::inputRejected, e, [] { beep(); });
}

// ---- Message box ------------------------------------------------------------------------------

namespace {

// F1 opens the programs' own manual at the box's context, at the entry of the message shown. The
// help file the box names is the one the programs were written with; the manual takes its place.
class HelpKeyFilter : public QObject {
public:
    // Holds the message as it was asked, without the invisible characters boxText() adds for the
    // display.
    HelpKeyFilter(QString text, int context) : text_(std::move(text)), context_(context) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
            openHelp(context_, text_, true);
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

bool pathSeparator(QChar c) { return c == QLatin1Char('/'); }

// A name and the prose glued to it: "A001.TIFファイルを削除します" -> the name ends with its
// extension, where the Japanese text begins.
qsizetype nameLength(const QString& token) {
    static const QRegularExpression extensionThenText(QStringLiteral("\\.[A-Za-z0-9]+(?=[^\\x{0000}-\\x{007F}])"));
    // The search starts behind the last slash, so a dot in a folder's name is not taken for the
    // extension. In "/scan/A001.TIFファイル" the slash is at 5, the extension ends at 14, and the name
    // is the first 14 characters. Without a slash, -1 + 1 starts the search at 0.
    const qsizetype lastSlash = token.lastIndexOf(QLatin1Char('/'));
    const auto m = extensionThenText.match(token, lastSlash + 1);
    return m.hasMatch() ? m.capturedEnd() : token.size();
}

// A slash anywhere makes a name, otherwise the first dot must be followed by something other than
// a dot: "A001.TIF" is a name, "処理中..." and "End." are not. A number like "3.5" also passes, which
// merely keeps it on one line.
bool looksLikeName(const QString& token) {
    if (token.contains(QLatin1Char('/')))
        return true;
    const qsizetype dot = token.indexOf(QLatin1Char('.'));
    return dot >= 0 && dot + 1 < token.size() && token[dot + 1] != QLatin1Char('.');
}

} // namespace

// Steers where the box may wrap a file name: inside it just behind a folder's slash, and not at
// hyphens, dots or between characters. The result holds invisible characters and is for display;
// it must not be used as a path.
QString boxText(const QString& text) {
    // Names in the messages stand between spaces or in brackets; the stops end one.
    static const QString stops = QStringLiteral(u"\u300C\u300D\u300E\u300F\uFF08\uFF09\u3001\u3002"); // 「」『』（）、。
    constexpr QChar kJoin(0x2060);  // WORD JOINER: no break here
    constexpr QChar kBreak(0x200B); // ZERO WIDTH SPACE: a break may come here
    QString out;
    // At most one invisible character is added behind each of the text's own, so twice the size
    // suffices.
    out.reserve(text.size() * 2);
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i].isSpace() || stops.contains(text[i])) {
            out += text[i++];
            continue;
        }
        // A token runs up to the next space or stop; those are copied as they are above.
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
            // Nothing goes behind the last character or between the halves of a surrogate pair,
            // which would split the character. The slash at the very start gets a joiner, so it is
            // not left alone on a line: in "/a/b.c" the one place to break is behind the second
            // slash.
            if (k + 1 < len && !token[k].isHighSurrogate())
                out += pathSeparator(token[k]) && k > 0 ? kBreak : kJoin;
        }
        // Prose glued to the name gets no joiners and wraps like any other Japanese text.
        out += token.mid(len);
    }
    return out;
}

namespace {

// The Qt message box behind the question port.
sys::Answer showBox(const sys::Question& q) {
    const QString text = QString::fromStdString(q.text);
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(q.title));
    // Names of files come from outside: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(boxText(text));
    box.setIcon(q.icon == sys::Icon::Information   ? QMessageBox::Information
                : q.icon == sys::Icon::Exclamation ? QMessageBox::Warning
                : q.icon == sys::Icon::Critical    ? QMessageBox::Critical
                                                   : QMessageBox::NoIcon);
    // Buttons the question does not offer stay null, and the answer below is found by comparing
    // with these pointers.
    QPushButton* ok = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    if (q.buttons == sys::Buttons::YesNoCancel) {
        ok = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
        cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    } else {
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        if (q.buttons == sys::Buttons::OKCancel)
            cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    }
    box.setDefaultButton(ok);
    // Escape and closing the window then mean Cancel. Without a Cancel button the box has OK
    // alone, which Qt takes for Escape as well.
    if (cancel)
        box.setEscapeButton(cancel);
    // The help file the box names (kHelpFile) is the one the programs were written with; the
    // manual takes its place.
    HelpKeyFilter help(text, kHelpContext);
    box.installEventFilter(&help);
    // A click queued during a pass must not answer the box unread; the box takes input itself.
    BusyScope::pause();
    box.exec();
    BusyScope::resume();
    // What is neither Cancel nor No is the affirmative answer, named Yes or OK after the buttons
    // shown.
    if (cancel && box.clickedButton() == cancel)
        return sys::Answer::Cancel;
    if (no && box.clickedButton() == no)
        return sys::Answer::No;
    return q.buttons == sys::Buttons::YesNoCancel ? sys::Answer::Yes : sys::Answer::OK;
}

} // namespace

// Connects the sys functions to Qt, so code that asks or beeps through them needs no Qt itself.
void installMessageBox() {
    sys::setAskHandler(showBox);
    sys::setBeepHandler([] { QApplication::beep(); });
}

// Goes through sys::ask() and not straight to showBox(), so whichever handler is installed
// answers, and the step set with setBeforeAsk() keeps its place. The help arguments have no
// effect: the box opens help at kHelpContext.
sys::Answer msgBox(const QString& text, sys::Buttons buttons, sys::Icon icon, const QString& title,
                   const QString& helpFile, int helpContext) {
    Q_UNUSED(helpFile);
    Q_UNUSED(helpContext);
    return sys::ask(text.toStdString(), buttons, icon, title.toStdString());
}

void beep() {
    sys::beep();
}

// ---- Progress bar -----------------------------------------------------------------------------

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    // A question is seen over the value the program set.
    sys::setBeforeAsk(&ProgressBar::presentAll);
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(false);
}

// Changing the range can make QProgressBar reset its value, so value_ is read back from it. A
// value set but not yet drawn is lost by this; the range belongs before the values.
void ProgressBar::setMin(long v) {
    QProgressBar::setMinimum(static_cast<int>(v));
    value_ = QProgressBar::value();
}

// As with the minimum, value_ follows what the bar holds after the change.
void ProgressBar::setMax(long v) {
    QProgressBar::setMaximum(static_cast<int>(v));
    value_ = QProgressBar::value();
}

// value_ takes the new position at once, while the drawing follows at most every 100 ms. A loop of
// 1000 steps lasting one second thus paints about ten times and not a thousand. A value held back
// is drawn by a later call or by presentAll().
void ProgressBar::setValue(long v) {
    // Comes before the early return, so a pass that reports the same value again still keeps the
    // program alive.
    BusyScope::keepAlive();
    // std::clamp needs an upper bound not below the lower one; the inner max guarantees it.
    value_ = std::clamp<long>(v, minimum(), std::max<long>(minimum(), maximum()));
    if (value_ == QProgressBar::value())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Both ends are drawn without waiting: an end held back might have no later call to bring it
    // out, and a finished bar would look unfinished.
    if (value_ == minimum() || value_ == maximum() || now - lastShown_ >= 100) {
        lastShown_ = now;
        present();
    }
}

// Serves as the one step run before a question, so it looks after every bar in the program and not
// a single one. The static function finds them among the application's widgets and draws those
// whose shown value lags behind value_.
void ProgressBar::presentAll() {
    if (!QApplication::instance())
        return;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* bar = qobject_cast<ProgressBar*>(w); bar && bar->QProgressBar::value() != bar->value_)
            bar->present();
}

void ProgressBar::present() {
    // QProgressBar repaints at once whenever the bar grows by a pixel; the paint is done here
    // instead, once.
    const bool visible = isVisible();
    // With updates off, the base class's own repaint inside setValue() draws nothing. A hidden bar
    // has nothing to paint and just takes the value.
    if (visible)
        setUpdatesEnabled(false);
    QProgressBar::setValue(static_cast<int>(value_));
    if (visible) {
        setUpdatesEnabled(true);
        // repaint() draws at once; update() would wait for the event loop, which a running pass
        // may not reach for a while.
        repaint();
    }
}

// ---- Combo box -------------------------------------------------------------------------------

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    // This creates the line edit; before it lineEdit() is null and the filter and connection below
    // would have nothing to attach to.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Keys and focus changes can reach the line edit as well as the combo box itself, so
    // editEnding_ is kept both in this filter and in the event handlers below. While it is set, an
    // activation comes from finishing a typed text and clicked() is held back.
    lineEdit()->installEventFilter(this);
    // Qt also activates an entry when a typed text equal to it is finished (Enter, focus leaving);
    // those activations come before editingFinished reaches this connection, made after Qt's own.
    QObject::connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { editEnding_ = false; });
    QObject::connect(this, &QComboBox::activated, this, [this] {
        if (!editEnding_)
            emit clicked();
    });
}

// Without an equal entry the index becomes -1, which empties the edit field, so the text has to be
// set last. Qt emits no activated for a change made by the program, so clicked() does not follow.
void ComboBox::setText(const QString& text) {
    const int i = findText(text, Qt::MatchExactly);
    setCurrentIndex(i);
    setEditText(text);
}

// Just watches: no event is swallowed here, and the base class decides as usual.
bool ComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::FocusOut)
            editEnding_ = true;
        else if (event->type() == QEvent::FocusIn)
            editEnding_ = false;
        else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Another key also takes the flag back, so an Enter before it does not silence a pick
            // made afterwards with the arrows.
            editEnding_ = key == Qt::Key_Return || key == Qt::Key_Enter;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void ComboBox::keyPressEvent(QKeyEvent* e) {
    // Enter finishes the typed text; the arrow keys step through the entries, each step a pick.
    editEnding_ = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    QComboBox::keyPressEvent(e);
    // The flag covers the base class's handling and no more; left standing, it would swallow the
    // next pick from the list.
    editEnding_ = false;
}

// Losing the focus finishes the typed text inside the base handler, so the flag is raised around
// that call.
void ComboBox::focusOutEvent(QFocusEvent* e) {
    editEnding_ = true;
    QComboBox::focusOutEvent(e);
    editEnding_ = false;
}

// A turn of the wheel steps through the entries and counts as a pick, whatever was typed before.
void ComboBox::wheelEvent(QWheelEvent* e) {
    editEnding_ = false;
    QComboBox::wheelEvent(e);
}

// ---- Drive, directory and file lists ------------------------------------------------------------

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Offers mounted file systems as drives and remembers a current folder for each. The list is made
// once, here; driveOf() asks the system anew at each call.
DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    QStringList roots;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady())
            continue;
        const QString fs = QString::fromLatin1(s.fileSystemType());
        // File systems through which the kernel presents its own state or devices, and layers over
        // other folders; they are not offered as drives.
        static const QStringList pseudo{"proc", "sysfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
                                        "tracefs", "mqueue", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs",
                                        "autofs", "binfmt_misc", "devtmpfs", "overlay"};
        const QString root = s.rootPath();
        // The root is kept whatever its type, even where it is itself an overlay, as in a
        // container.
        if (root != QLatin1String("/") && (pseudo.contains(fs) || root.startsWith(QLatin1String("/proc")) ||
                                           root.startsWith(QLatin1String("/sys")) ||
                                           root.startsWith(QLatin1String("/dev")) ||
                                           root.startsWith(QLatin1String("/run"))))
            continue;
        if (!roots.contains(root))
            roots << root;
    }
    // driveOf() falls back to "/", so the list must hold it even if the system did not report it.
    if (!roots.contains(QStringLiteral("/")))
        roots.prepend(QStringLiteral("/"));
    std::sort(roots.begin(), roots.end());
    addItems(roots);
    // A drive not yet visited stands at its own root; the drive of the working directory then gets
    // that folder.
    for (const QString& r : roots)
        current_[r] = r;
    const QString cwd = QDir::currentPath();
    current_[driveOf(cwd)] = cwd;
    setCurrentText(driveOf(cwd));
    // Qt emits activated for the user's picks, not for setCurrentText(), so rememberFolder() can
    // switch the drive without causing changed().
    QObject::connect(this, &QComboBox::activated, this, [this](int) { emit changed(); });
}

QString DriveList::drive() const { return currentText(); }

// The longest mount point containing the folder wins: with "/", "/mnt" and "/mnt/scan" mounted,
// "/mnt/scan/a" belongs to "/mnt/scan". The slash put behind the mount point keeps "/mnt2/a" from
// belonging to "/mnt".
QString DriveList::driveOf(const QString& folder) {
    QString best = QStringLiteral("/");
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        const QString r = s.rootPath();
        if ((folder == r || folder.startsWith(r.endsWith('/') ? r : r + '/')) && r.size() > best.size())
            best = r;
    }
    return best;
}

// A drive with nothing remembered gives its own name, which is its root folder.
QString DriveList::currentFolder(const QString& drive) const {
    auto it = current_.find(drive);
    return it == current_.end() ? drive : it->second;
}

// Keeps the drive shown in step with a folder chosen elsewhere, without emitting changed(). A
// drive mounted since the list was made is not in it; its folder is remembered but the selection
// stays.
void DriveList::rememberFolder(const QString& folder) {
    const QString d = driveOf(folder);
    current_[d] = folder;
    if (findText(d) >= 0 && currentText() != d)
        setCurrentText(d);
}

// Emits changed() itself, even for the drive already shown, as a pick by hand does.
void DriveList::setDrive(const QString& drive) {
    setCurrentText(drive);
    emit changed();
}

DirList::DirList(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(10);
    setItemsExpandable(false);
    // Runs before anything can be connected to changed(), so whoever uses the list reads the first
    // folder from it.
    setPath(QDir::currentPath());
    QObject::connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (!item)
            return;
        // Copied out first: setPath() and fill() clear the tree and delete this item.
        const QString folder = item->data(0, Qt::UserRole).toString();
        if (setPath(folder))
            return;
        fill(); // back on the folder that stays, without one that has gone
        if (!QFileInfo(folder).isDir()) {
            emit refused(folder, QStringLiteral("フォルダがありません"));
            return;
        }
        // Asks once more to obtain errno. If access is granted by now, the refusal is still told
        // as a missing permission.
        const int err = ::access(QFile::encodeName(folder).constData(), R_OK | X_OK) != 0 ? errno : EACCES;
        emit refused(folder, QString::fromStdString(sys::errnoText(err, sys::Access::Read)));
    });
}

// On false the old path and list stand and nothing is emitted; telling the user is left to the
// caller.
bool DirList::setPath(const QString& path) {
    // Made absolute and cleaned, so two spellings of a folder compare equal: "/scan/x/.." becomes
    // "/scan". Symbolic links stay as written.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Listing a folder takes read permission, opening its files search permission.
    if (!QFileInfo(clean).isDir() || ::access(QFile::encodeName(clean).constData(), R_OK | X_OK) != 0)
        return false;
    const bool changedPath = clean != path_;
    path_ = clean;
    // Filled even when the path is the same, which picks up new subfolders, and before changed(),
    // so a listener finds path and list in agreement.
    fill();
    if (changedPath)
        emit changed();
    return true;
}

// Shows the way from the root to path_ and its direct subfolders. For "/mnt/scan" the chain is
// "/", "/mnt", "/mnt/scan", one nested in the other.
void DirList::fill() {
    clear();
    QStringList chain;
    for (QDir d(path_);;) {
        chain.prepend(d.absolutePath());
        // cdUp() fails when the parent cannot be reached; the chain then begins at the last folder
        // found.
        if (d.isRoot() || !d.cdUp())
            break;
    }
    // The ancestors open one inside the other, the subfolders closed below the current folder.
    QTreeWidgetItem* parentItem = nullptr;
    for (const QString& p : chain) {
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        item->setText(0, p == QLatin1String("/") ? p : QFileInfo(p).fileName());
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirOpenIcon));
        // The full path travels with the item, since the text shows just the last name; activation
        // reads it back.
        item->setData(0, Qt::UserRole, p);
        item->setExpanded(true);
        parentItem = item;
    }
    // Hidden folders are left out, as QDir lists them only when asked to.
    const QStringList subs = QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& sub : subs) {
        auto* item = new QTreeWidgetItem(parentItem);
        item->setText(0, sub);
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirClosedIcon));
        item->setData(0, Qt::UserRole, joinPath(path_, sub));
    }
    // parentItem is the current folder by now. The chain holds at least path_, so it is not null.
    setCurrentItem(parentItem);
}

FileList::FileList(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    // Lets the view measure one row for all, which matters in folders of many thousand files.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setPath(QDir::currentPath());
    QObject::connect(this, &QListView::clicked, this, [this](const QModelIndex& i) {
        fileName_ = i.data().toString();
        emit clicked();
    });
}

// Takes the path unchecked and reads it at once. fileName_ keeps its value, here and in refresh(),
// until the next click, key or pick().
bool FileList::setPath(const QString& path) {
    path_ = path;
    refresh();
    return true;
}

// Lists the regular files by the type the directory entry itself carries, which spares a system
// call per file, and hands the model the sorted names.
void FileList::refresh() {
    QStringList names;
    const QByteArray dir = QFile::encodeName(path_);
    sys::FolderReader d(dir.toStdString());
    std::size_t seen = 0;
    while (const dirent* e = d.next()) {
        if (++seen % 4096 == 0)
            BusyScope::keepAlive(); // a refresh after a pass lists the whole folder
        if (e->d_name[0] == '.')
            continue; // hidden
        bool regular = e->d_type == DT_REG;
        // Some file systems do not tell the type, and a link says nothing of its target; for these
        // the entry itself is looked up.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)
            regular = sys::kindAt(d.fd(), e->d_name, nullptr, true) == sys::EntryKind::File;
        if (regular)
            names << QFile::decodeName(e->d_name);
    }
    BusyScope::keepAlive();
    // Each name folded once: folding inside every comparison made the sort of 100,000 names the
    // slowest step of a refresh.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        keys.emplace_back(names[i].toCaseFolded(), i);
    // Names equal but for case, such as "a.tif" and "A.TIF", are ordered by the names themselves,
    // so their order does not change from one refresh to the next.
    std::sort(keys.begin(), keys.end(), [&names](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : names[a.second] < names[b.second];
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const auto& k : keys)
        sorted << names[k.second];
    names = std::move(sorted);
    BusyScope::keepAlive();
    model_.setStringList(names);
    BusyScope::keepAlive();
}

// The base class moves first; if another row is current afterwards, it counts as a click. A key
// that moves nothing emits nothing.
void FileList::keyPressEvent(QKeyEvent* e) {
    const QModelIndex before = currentIndex();
    QListView::keyPressEvent(e);
    const QModelIndex now = currentIndex();
    if (now.isValid() && now != before) {
        fileName_ = now.data().toString();
        emit clicked();
    }
}

// The name is taken and clicked() emitted even when the list does not hold it; just the selection
// then stays where it was.
void FileList::pick(const QString& name) {
    const int row = model_.stringList().indexOf(name);
    if (row >= 0)
        setCurrentIndex(model_.index(row));
    fileName_ = name;
    emit clicked();
}

// ---- Data control and grid ---------------------------------------------------------------------

namespace {
// SQL parameters can stand for values but not for names, so table and field names go into the
// statement's text quoted.
QString quoteIdent(const QString& s) {
    return QString::fromStdString(db::quoted(s.toStdString()));
}
} // namespace

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}
// An edit still pending is not stored here; storePending() has to come first if it is to be kept.
TableModel::~TableModel() { close(); }

void TableModel::close() {
    db_.reset();
}

// Drops a pending edit without storing it, unlike load().
void TableModel::clear() {
    beginResetModel();
    rowids_.clear();
    cells_.clear();
    fields_.clear();
    fieldOfColumn_.clear();
    pending_.clear();
    pendingRow_ = -1;
    close();
    endResetModel();
}

// Replaces the model's content with the whole table, or with nothing on failure. `why` in *error
// is for the user. The connection stays open afterwards, as storeRow() writes through it.
bool TableModel::load(const QString& databasePath, const QString& table, QString* error) {
    // Must come first: the edit belongs to the database, fields and rowids that the next lines
    // discard. If it fails, storeRow() has told the user and dropped it, so the load goes on.
    storePending();
    beginResetModel();
    rowids_.clear();
    cells_.clear();
    fields_.clear();
    sizeOfField_.clear();
    fieldOfColumn_.clear();
    close();
    path_ = databasePath;
    table_ = table;
    // Every way out between beginResetModel() and the end must close the reset, or the views would
    // wait for it; the failures do it here, with the model left empty.
    auto fail = [&](const QString& why) {
        close();
        rowids_.clear();
        cells_.clear();
        fields_.clear();
        // Columns found before the failure would name fields no longer held.
        sizeOfField_.clear();
        fieldOfColumn_.clear();
        endResetModel();
        if (error)
            *error = why;
        return false;
    };
    // No database chosen is no error to report: the table is emptied and the reason stays empty.
    if (databasePath.isEmpty())
        return fail(QString());
    try {
        db_ = db::Connection::open(QFile::encodeName(databasePath).toStdString());
    } catch (const db::Error& e) {
        return fail(QStringLiteral("データベース %1 を開けません（%2）。").arg(databasePath, QString::fromStdString(e.what())));
    }
    try {
        for (const auto& c : db_->columns(table.toStdString())) {
            fields_ << QString::fromStdString(c.name);
            sizeOfField_.push_back(c.size);
        }
    } catch (const db::Error& e) {
        return fail(QStringLiteral("データベース %1 を読めません（%2）。").arg(databasePath, QString::fromStdString(e.what())));
    }
    // columns() gives an empty list, not an exception, for a table that does not exist.
    if (fields_.isEmpty())
        return fail(QStringLiteral("データベース %1 に表「%2」がありません。").arg(databasePath, table));

    // Without columns chosen by a grid, all fields are shown in the table's own order.
    QStringList cols = columnFields_.isEmpty() ? fields_ : columnFields_;
    for (const QString& c : cols) {
        // The comparison minds the case, though SQLite itself does not: the column must be spelled
        // as in the table.
        const int f = fields_.indexOf(c);
        if (f < 0)
            return fail(QStringLiteral("データベース %1 の表「%2」にフィールド「%3」がありません。").arg(databasePath, table, c));
        fieldOfColumn_.push_back(f);
    }
    // The whole table in one statement, finalized at once: no read lock outlives the refresh.
    try {
        // The rowid stands at column 0, so field i is read from column i + 1. It identifies the
        // record for the later UPDATE, even when the table has no key of its own.
        db::Statement st(*db_, "SELECT rowid, * FROM " + quoteIdent(table).toStdString() + " ORDER BY rowid",
                         table.toStdString());
        const int n = static_cast<int>(fields_.size());
        while (st.step()) {
            rowids_.push_back(*st.integer(0));
            for (int i = 0; i < n; ++i) {
                // Null becomes an invalid QVariant, a whole number a qlonglong, the rest text.
                // recordName() tells a numeric key from a text by this type.
                if (st.isNull(i + 1))
                    cells_.emplace_back();
                else if (const auto whole = st.integer(i + 1))
                    cells_.emplace_back(static_cast<qlonglong>(*whole));
                else
                    cells_.emplace_back(QString::fromStdString(st.text(i + 1)));
            }
        }
    } catch (const db::Error& e) {
        return fail(QStringLiteral("データベース %1 を読めません（%2）。").arg(databasePath, QString::fromStdString(e.what())));
    }
    endResetModel();
    return true;
}

int TableModel::rowCount(const QModelIndex& p) const { return p.isValid() ? 0 : static_cast<int>(rowids_.size()); }
int TableModel::columnCount(const QModelIndex& p) const { return p.isValid() ? 0 : static_cast<int>(fieldOfColumn_.size()); }

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const int f = fieldOfColumn_[index.column()];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // An edit not yet stored is laid over the loaded value, so the grid shows what was typed
        // while cells_ still holds what the file had.
        if (index.row() == pendingRow_) {
            auto it = pending_.find(f);
            if (it != pending_.end())
                return it->second;
        }
        // cells_ holds row after row with all fields, shown or not: with 5 fields, row 2, field 3
        // is at 2 * 5 + 3 = 13.
        return cells_[static_cast<size_t>(index.row()) * fields_.size() + f];
    }
    if (role == Qt::TextAlignmentRole && index.column() < static_cast<int>(align_.size()))
        return QVariant::fromValue(align_[index.column()] | Qt::AlignVCenter);
    return {};
}

QVariant TableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (o == Qt::Horizontal)
        return section < static_cast<int>(fieldOfColumn_.size()) ? fields_[fieldOfColumn_[section]] : QVariant();
    // The pencil marks the row whose edit is not stored yet.
    return section == pendingRow_ ? QStringLiteral("✎") : QString();
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // locked_ holds column numbers of the grid, not field numbers.
    if (index.isValid() && std::find(locked_.begin(), locked_.end(), index.column()) == locked_.end())
        f |= Qt::ItemIsEditable;
    return f;
}

// Names a record in the messages by its key field, or by its row counted from 1 when there is
// none. The key comes from cells_, so a key being changed is named by its old value, the one in
// the file.
QString TableModel::recordName(int row) const {
    const int f = keyField_.isEmpty() ? -1 : static_cast<int>(fields_.indexOf(keyField_));
    if (f < 0)
        return QStringLiteral("%1 行目").arg(row + 1);
    const QVariant& key = cells_[static_cast<size_t>(row) * fields_.size() + f];
    if (key.typeId() == QMetaType::LongLong)
        return QStringLiteral("%1 %2 ").arg(keyField_, key.toString());
    return QStringLiteral("%1「%2」").arg(keyField_, key.toString());
}

// Keeps the edit in memory; the file is written by storeRow(). False makes the view keep the old
// value.
bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (refusing_ || role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // One row at a time may hold edits, so the other row's are stored first. If that fails the new
    // edit is refused too.
    if (pendingRow_ >= 0 && pendingRow_ != index.row() && !storeRow(pendingRow_))
        return false;
    const int f = fieldOfColumn_[index.column()];
    const QString text = value.toString();
    const int size = sizeOfField_[f];
    // Counts code points, the unit of the field's limit: "𠮷野" is 3 QChars but 2 characters. A size
    // of 0 means no limit.
    const auto length = text.toUcs4().size();
    if (size > 0 && length > size) {
        // The open box takes the focus from the editor, which then commits the same text again.
        refusing_ = true;
        msgBox(QStringLiteral("%1の%2「%3」は %4 文字です。%2は %5 文字までです。入力は保存していません。")
                   .arg(recordName(index.row()), fields_[f], text)
                   .arg(length)
                   .arg(size),
               sys::Buttons::OK, sys::Icon::Exclamation, title_);
        refusing_ = false;
        return false;
    }
    pendingRow_ = index.row();
    pending_[f] = text;
    emit dataChanged(index, index);
    // Brings the pencil into the row's header.
    emit headerDataChanged(Qt::Vertical, index.row(), index.row());
    return true;
}

bool TableModel::storePending() { return pendingRow_ < 0 || storeRow(pendingRow_); }

// Writes the row's pending fields in one UPDATE, so they are stored together or not at all. True
// also means there was nothing to do: another row was meant, nothing is pending, or an error box
// is open just now.
bool TableModel::storeRow(int row) {
    if (refusing_ || row != pendingRow_ || pending_.empty())
        return true;
    QStringList sets;
    // The same map is walked here and when binding, so the question marks and values agree: edits
    // in two fields bind as 1 and 2, and the rowid as 3.
    for (const auto& [f, v] : pending_)
        sets << quoteIdent(fields_[f]) + QStringLiteral(" = ?");
    QString why;
    if (!db_) {
        why = QStringLiteral("データベースが開かれていません");
    } else {
        try {
            db::Statement st(*db_,
                             QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                                 .arg(quoteIdent(table_), sets.join(QStringLiteral(", ")))
                                 .toStdString(),
                             table_.toStdString());
            int i = 1;
            // The text is a temporary, so it needs bind(), which copies; bindUncopied() would
            // refer to memory already freed.
            for (const auto& [f, v] : pending_)
                st.bind(i++, v.toString().toStdString());
            st.bind(i, rowids_[row]);
            // No row changed means that the rowid is gone: the record was deleted since the table
            // was loaded.
            if (st.run() == 0)
                why = QStringLiteral("レコードがありません");
        } catch (const db::Error& e) {
            why = QString::fromStdString(e.what());
        }
    }
    if (!why.isEmpty()) {
        // Dropped before the box opens: the grid's focus-out would otherwise store it once more.
        pending_.clear();
        pendingRow_ = -1;
        // With the edit dropped, the whole row shows the loaded values again.
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
        // While the box is open the editor may commit its text again; setData() and storeRow()
        // turn back on this flag, so no second box opens.
        refusing_ = true;
        msgBox(QStringLiteral("%1の変更を %2 に保存できません（%3）。入力は保存していません。")
                   .arg(recordName(row), path_, why),
               sys::Buttons::OK, sys::Icon::Exclamation, title_);
        refusing_ = false;
        return false;
    }
    // Taken over after the database accepted them. They stay texts here even in a numeric field
    // until the next load reads back what SQLite made of them.
    for (const auto& [f, v] : pending_)
        cells_[static_cast<size_t>(row) * fields_.size() + f] = v;
    pending_.clear();
    pendingRow_ = -1;
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
    setFrameShape(QFrame::Box); // BorderStyle 1, fixed single
    setFrameShadow(QFrame::Plain);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded); // ScrollBars 4, automatic
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    setStyleSheet(QStringLiteral("QTableView { gridline-color: #808080; }")); // dark grey dividers
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Typing on a cell starts editing it at once, without a double click or F2.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(false); // Tab leaves the grid, as the desktop's grid did
    setTextElideMode(Qt::ElideNone); // a long cell is cut at the divider, not shortened with dots
    setWordWrap(false);              // a wrapped cell's last line gets the dots all the same
    verticalHeader()->setVisible(true); // record selectors
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive); // AllowRowSizing
    verticalHeader()->setDefaultSectionSize(22);
    verticalHeader()->setMinimumWidth(14);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
}

void DBGrid::setFonts(const QFont& cells, const QFont& headings) {
    setFont(cells);
    horizontalHeader()->setFont(headings);
    verticalHeader()->setFont(headings);
    // The rows follow the height of the cell font, replacing the height set in the constructor.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(cells).height() + 4);
}

// Ties the grid to a data control. A column's caption is also the name of its field, which
// TableModel::load() looks up, so this must come before the refresh that is to show these columns.
void DBGrid::bind(DataControl* data, std::vector<GridColumn> columns) {
    data_ = data;
    columns_ = std::move(columns);
    QStringList fields;
    std::vector<int> locked;
    std::vector<Qt::Alignment> align;
    for (size_t i = 0; i < columns_.size(); ++i) {
        fields << columns_[i].caption;
        align.push_back(columns_[i].alignment);
        if (columns_[i].locked)
            locked.push_back(static_cast<int>(i));
    }
    data->model()->setColumnFields(fields);
    data->model()->setLockedColumns(locked);
    data->model()->setAlignments(align);
    setModel(data->model());
    data->setGrid(this);
    // Connected after setModel(), so the view and its headers have already handled the reset when
    // the widths are set.
    QObject::connect(data->model(), &QAbstractItemModel::modelReset, this, [this] { applyColumns(); });
    applyColumns();
}

// Runs after each load, so widths the user dragged go back to the program's. Before the first load
// the model has no columns and the widths take hold with its reset.
void DBGrid::applyColumns() {
    for (size_t i = 0; i < columns_.size(); ++i)
        setColumnWidth(static_cast<int>(i), twips(columns_[i].widthTwips));
}

// The grid also loses the focus when a cell's editor opens; the view is then in its editing state
// and the row stays pending.
void DBGrid::focusOutEvent(QFocusEvent* e) {
    QTableView::focusOutEvent(e);
    // A click on a command button leaves the grid: the edit is stored before the command runs.
    if (data_ && state() != QAbstractItemView::EditingState)
        data_->model()->storePending();
}

// Shows the full text of a cell that is cut off, since the grid marks a cut with no dots. A cell
// whose text fits, or a place without a cell, hides the tip.
bool DBGrid::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const QModelIndex i = indexAt(help->pos());
    const QString text = i.data(Qt::DisplayRole).toString();
    const QRect cell = visualRect(i);
    // The item view leaves a margin of the focus frame and one pixel on either side of the text.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    if (i.isValid() && QFontMetrics(font()).horizontalAdvance(text) + margin > cell.width())
        QToolTip::showText(help->globalPos(), text, viewport(), cell);
    else
        QToolTip::hideText();
    return true;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Must run first: the base class commits an editor still open to the model, and storeRow()
    // below can then write that text too.
    QTableView::currentChanged(current, previous);
    // Moves within a row keep gathering its edits; leaving the row stores them. After a reset
    // there is no previous cell and nothing to store.
    if (data_ && previous.isValid() && current.row() != previous.row())
        data_->model()->storeRow(previous.row());
}

DataControl::DataControl(QWidget* parent) : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // `how` is what move() understands: 0 first, 1 previous, 2 next, 3 last. The order of the
    // calls is the order on screen, with the caption in the middle.
    auto button = [&](const QString& text, int how) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setAutoRaise(false);
        b->setFixedWidth(20);
        b->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        QObject::connect(b, &QToolButton::clicked, this, [this, how] { move(how); });
        lay->addWidget(b);
    };
    button(QStringLiteral("|◀"), 0);
    button(QStringLiteral("◀"), 1);
    caption_ = new QLabel(this);
    caption_->setFrameShape(QFrame::Panel);
    caption_->setFrameShadow(QFrame::Sunken);
    caption_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lay->addWidget(caption_);
    button(QStringLiteral("▶"), 2);
    button(QStringLiteral("▶|"), 3);
}

QString DataControl::caption() const { return caption_->text(); }
void DataControl::setCaption(const QString& c) { caption_->setText(c); }

// *error is written on success too, then empty. The load resets the model, which leaves the grid
// without a current cell.
bool DataControl::refresh(QString* error) {
    QString why;
    const bool ok = model_.load(databaseName_, recordSource_, &why);
    if (error)
        *error = why;
    return ok;
}

// Moves the grid's current row and stays within the table: on the last of 10 rows, "next" gives
// min(9, 10) = 9. Without a current cell it counts from row 0. The row change makes the grid store
// a pending edit.
void DataControl::move(int how) {
    if (!grid_ || model_.rowCount() == 0)
        return;
    const int last = model_.rowCount() - 1;
    const int cur = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : 0;
    const int col = grid_->currentIndex().isValid() ? grid_->currentIndex().column() : 0;
    const int row = how == 0 ? 0 : how == 1 ? std::max(0, cur - 1) : how == 2 ? std::min(last, cur + 1) : last;
    grid_->setCurrentIndex(model_.index(row, col));
}

} // namespace ui
