// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/texts.h"

#include "platform/ui/message_box.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QValidator>

namespace ui {

namespace {

// Wraps captions into lines by measured width and holds back characters a text box must not take.
// breakLines gathers the pieces between Unicode line breaks into lines, and wrapCaption puts its
// result on a button. filterTyping sets two guards with the same test: an event filter for keys
// and input methods, which relies on typedCharacters, and a validator for text that arrives by
// other ways.
bool fullWidthLatin(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) || (u >= 0xFF41 && u <= 0xFF5A);
}

QString withoutTrailingSpace(QString s) {
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}

} // namespace

QStringList breakLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics fm(font);
    // Spaces at a line's end are dropped when it is stored, so they must not count against the
    // width either.
    auto fits = [&](const QString& s) { return fm.horizontalAdvance(withoutTrailingSpace(s)) <= width; };
    QStringList lines;
    QString line;
    // Cuts a piece wider than the width alone between characters (grapheme clusters).
    auto cutOverlong = [&] {
        while (!fits(line)) {
            QTextBoundaryFinder chars(QTextBoundaryFinder::Grapheme, line);
            // The first cluster is kept even when it is wider than the width; otherwise nothing
            // would be cut off and the loop would not advance. The inner loop then extends the cut
            // as long as the text still fits.
            qsizetype keep = chars.toNextBoundary();
            for (qsizetype p = chars.toNextBoundary(); p > 0 && p < line.size() && fits(line.left(p));
                 p = chars.toNextBoundary())
                keep = p;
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
        // toNextBoundary gives -1 once no boundary is left; the rest of the text is then the last
        // piece.
        if (end < 0)
            end = text.size();
        const bool mandatory = finder.boundaryReasons() & QTextBoundaryFinder::MandatoryBreak;
        QString piece = text.mid(start, end - start);
        start = end;
        // A line break at the very end of the text is left to the trailing-space trimming, so
        // "a\n" gives one line, while "a\n\nb" gives three, the middle one empty.
        if (mandatory && end < text.size()) {
            while (!piece.isEmpty() && (piece.back() == QLatin1Char('\n') || piece.back() == QLatin1Char('\r')))
                piece.chop(1);
        }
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
    // An empty text still gives one empty line, so the result is never an empty list.
    if (!line.isEmpty() || lines.isEmpty())
        lines << withoutTrailingSpace(line);
    return lines;
}

void wrapCaption(QPushButton* b) {
    // The room inside the button's frame, as the desktop's buttons leave it.
    const QString caption = b->text().remove(QLatin1Char('\n'));
    // Uses the button's present width and font, so call this once both are set; a later change
    // does not wrap the caption again.
    b->setText(breakLines(caption, b->font(), b->width() - 6).join(QLatin1Char('\n')));
    b->setAccessibleName(caption); // read as one caption, not as the lines it is drawn in
}

QString plainToolTip(const QString& text) {
    // Escaping turns "<b>X.tif" into "&lt;b&gt;X.tif", and the surrounding paragraph makes Qt read
    // the whole as rich text, which shows the escapes as the original characters.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}

void setText(QLineEdit* e, const QString& text) {
    e->setText(text);
    e->setCursorPosition(0);
}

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
    // Shift is left out, so Ctrl+Shift+V counts as Ctrl+V. Ctrl together with Alt, as AltGr is
    // reported on some systems, goes on to the key's text below.
    const auto mods = k.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier) {
        // Ctrl+V is code 22, as Ctrl+C is 3: refusing it refuses the paste.
        if (k.key() >= Qt::Key_A && k.key() <= Qt::Key_Z)
            return QString(QChar(char16_t(k.key() - Qt::Key_A + 1)));
        return {};
    }
    const QString t = k.text();
    // Editing keys that bring a control character along (Delete gives 127 on X11) type nothing.
    for (const QChar c : t)
        if (c.unicode() < 32 || c.unicode() == 127)
            return {};
    return t;
}

namespace {

// Tests UTF-16 units one by one, so a character outside the basic plane is asked about as two
// halves. Units from 0x8000 up arrive negative: U+FF11 is passed as -239. An empty text is
// accepted.
bool allAccepted(const QString& text, const std::function<bool(std::int16_t)>& accepts) {
    for (const QChar c : text)
        if (!accepts(static_cast<std::int16_t>(c.unicode())))
            return false;
    return true;
}

class TypingFilter : public QObject {
public:
    TypingFilter(QLineEdit* e, std::function<bool(std::int16_t)> accepts) : QObject(e), accepts_(std::move(accepts)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const QString typed = typedCharacters(*static_cast<QKeyEvent*>(event));
            // Keys that type nothing, such as Tab or the arrows, must pass or the box could not be
            // edited or left.
            if (typed.isEmpty() || allAccepted(typed, accepts_))
                return false;
            beep();
            return true; // the code is set to 0: nothing enters
        }
        if (event->type() == QEvent::InputMethod) {
            auto* im = static_cast<QInputMethodEvent*>(event);
            if (allAccepted(im->commitString(), accepts_))
                return false;
            beep();
            // The empty event clears the unfinished composition from the box. It comes back
            // through this filter, where its empty commit string is accepted, so it is not stopped
            // or repeated.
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
    // Judges the whole resulting text, not only the inserted part, so one refused character turns
    // down the entire paste.
    State validate(QString& input, int&) const override { return allAccepted(input, accepts_) ? Acceptable : Invalid; }

private:
    std::function<bool(std::int16_t)> accepts_;
};

} // namespace

void filterTyping(QLineEdit* e, std::function<bool(std::int16_t code)> accepts) {
    // Both objects are children of the box and are deleted with it. Call this once per box: a
    // second call replaces the validator but adds another event filter beside the first.
    e->installEventFilter(new TypingFilter(e, accepts));
    e->setValidator(new TypingValidator(e, accepts));
    QObject::connect(e, &QLineEdit::inputRejected, e, [] { beep(); });
}

void showReadOnly(QPushButton* b, const QString& why) {
    QPalette p; // an empty palette: the button takes its parent's again
    if (!why.isEmpty()) {
        p = b->palette();
        // Only the Active and Inactive colours change, so the Disabled grey read here stays the
        // same when another reason is set later.
        const QColor grey = p.color(QPalette::Disabled, QPalette::ButtonText);
        p.setColor(QPalette::Active, QPalette::ButtonText, grey);
        p.setColor(QPalette::Inactive, QPalette::ButtonText, grey);
    }
    b->setPalette(p);
    b->setToolTip(why.isEmpty() ? QString() : plainToolTip(why)); // it may name a folder or a host
}

} // namespace ui
