// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/help_window.h"

#include "platform/ask.h"
#include "platform/messages.h"
#include "platform/ui/fonts_twips.h"
#include "platform/ui/screen_fit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#ifndef TIFNAMER_MANUAL_FROM_BIN
// A build may define another place, written relative to the executable's folder; this one applies
// otherwise.
#define TIFNAMER_MANUAL_FROM_BIN "../share/tifnamer/manual"
#endif

namespace ui {

namespace {

const QString kManualFile = QStringLiteral("index.html");
// While this is set, manualPath looks at it alone: an override that names no file gives an empty
// path, not the installed manual.
QString g_manualOverride;

// The configured place comes first, then the fixed one. With the default macro both are the same
// path, and one entry is left.
QStringList manualCandidates() {
    const QDir bin(QCoreApplication::applicationDirPath());
    QStringList c{bin.filePath(QStringLiteral(TIFNAMER_MANUAL_FROM_BIN "/") + kManualFile),
                  bin.filePath(QStringLiteral("../share/tifnamer/manual/") + kManualFile)};
    // Cleaning turns "/opt/bin/../share" into "/opt/share". It has to come before
    // removeDuplicates, which compares the strings as written.
    for (QString& p : c)
        p = QDir::cleanPath(p);
    c.removeDuplicates();
    return c;
}

QString decodeEntities(QString s) {
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    s.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    s.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // Last, so that text escaped twice is decoded once: "&amp;lt;" ends as "&lt;". Done first, it
    // would leave "&lt;" for the lines above to turn into "<".
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}

// A box's text and a manual entry are compared without white space: the manual wraps lines and
// spaces its placeholders as reads best, the programs put spaces around the names they insert.
QString withoutSpace(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (const QChar c : s)
        if (!c.isSpace())
            out += c;
    return out;
}

// How well an entry fits a text: the whole entry the whole text, the whole entry the text's
// beginning, or its first line the text's beginning (later lines of an entry may be left out).
struct Fit {
    // 3 for the whole text, 2 for its beginning, 1 for the entry's first line at its beginning, 0
    // for no fit.
    int rank = 0;
    int fixed = 0; // characters of the entry, not placeholders, that the fit used
    // The rank decides and the fixed characters only break a tie: {2, 5} beats {1, 40}.
    bool operator>(const Fit& o) const { return rank != o.rank ? rank > o.rank : fixed > o.fixed; }
};

// The entry as an expression: its fixed text, white space aside, with any text for a placeholder.
QString expressionOf(const QString& pattern, int* fixed) {
    // What stands between the brackets is dropped. "〈file〉 was not found" becomes
    // "^.*?wasnotfound" with 11 fixed characters.
    static const QRegularExpression placeholder(QStringLiteral("〈[^〉]*〉"));
    QString re = QStringLiteral("^");
    *fixed = 0;
    qsizetype at = 0;
    auto literal = [&](const QString& part) {
        // White space goes before the escaping. Escaping puts a backslash before a space, and
        // taking the space out afterwards would leave that backslash to act on the next character.
        const QString p = withoutSpace(part);
        *fixed += static_cast<int>(p.size());
        re += QRegularExpression::escape(p);
    };
    for (auto it = placeholder.globalMatch(pattern); it.hasNext();) {
        const auto m = it.next();
        literal(pattern.mid(at, m.capturedStart() - at));
        // Takes as little as it can, nothing included; the "$" that fit adds for a whole match
        // makes it stretch to the end.
        re += QStringLiteral(".*?");
        at = m.capturedEnd();
    }
    literal(pattern.mid(at));
    return re;
}

bool matches(const QString& re, const QString& text) {
    return QRegularExpression(re, QRegularExpression::DotMatchesEverythingOption).match(text).hasMatch();
}

// Tries the strictest fit first. For the entry "Cannot open 〈file〉." with a second line "Try
// again.", the text "Cannot open a.tif." fails both whole forms and fits the first line, giving
// {1, 11}: ten letters and the full stop.
Fit fit(const QString& pattern, const QString& text) {
    const QString t = withoutSpace(text);
    int fixed = 0;
    const QString whole = expressionOf(pattern, &fixed);
    // An entry of placeholders alone would match whatever text it is given, so it fits nothing.
    if (fixed == 0)
        return {};
    if (matches(whole + QStringLiteral("$"), t))
        return {3, fixed};
    if (matches(whole, t))
        return {2, fixed};
    // This sets fixed anew, to the first line's count. A first line that is only a placeholder
    // gives 0 and is turned down for the same reason as above.
    const QString first = expressionOf(pattern.section(u'\n', 0, 0), &fixed);
    if (fixed > 0 && matches(first, t))
        return {1, fixed};
    return {};
}

} // namespace

void setManualPath(const QString& path) {
    // Nothing is checked here; manualPath tests the file at each call.
    g_manualOverride = path;
}

QString manualPath() {
    if (!g_manualOverride.isEmpty())
        return QFileInfo(g_manualOverride).isFile() ? QFileInfo(g_manualOverride).absoluteFilePath() : QString();
    for (const QString& p : manualCandidates())
        if (QFileInfo(p).isFile())
            return p;
    return {};
}

// An empty anchor means the start of the manual. showAt looks for a message's entry only when the
// anchor is not empty, so a new context whose boxes have entries needs an anchor here.
QString anchorOfContext(int context) {
    if (context == kHelpNamebook)
        return QStringLiteral("namebook");
    return context == kHelpContext ? QStringLiteral("messages") : QString();
}

// Takes the elements that begin with an empty anchor named "msg-…"; the text runs to the first
// closing tag of the same name. A paragraph holding the anchor msg-x and then "A &lt;B&gt;<br>C"
// gives the pattern "A <B>", a line end, "C".
std::vector<ManualMessage> manualMessages(const QString& html) {
    static const QRegularExpression entry(
        QStringLiteral(R"re(<(h[1-6]|p|td|dt|li)\b[^>]*>\s*<a\s+name="(msg-[^"]+)"\s*>\s*</a>(.*?)</\1>)re"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression br(QStringLiteral(R"re(<br\s*/?>)re"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    std::vector<ManualMessage> out;
    for (auto it = entry.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // The source's own line ends are spaces; a <br> is a line of the box.
        QString text = m.captured(3).replace(spaces, QStringLiteral(" "));
        // After the white space is folded, or these line ends would become spaces too; before the
        // tags are removed, or the <br> would go with them.
        text.replace(br, QStringLiteral("\n"));
        text.remove(tag);
        // Decoded after the tags are gone, so that an escaped "&lt;name&gt;" stays as text and is
        // not removed as a tag.
        QStringList lines = decodeEntities(text).split(u'\n');
        for (QString& l : lines)
            l = l.trimmed();
        out.push_back({m.captured(2), lines.join(u'\n')});
    }
    return out;
}

// Fits the text against each entry in turn. On an equal fit the earlier entry stays, since a later
// one has to be strictly better.
QString messageAnchor(const std::vector<ManualMessage>& entries, const QString& text) {
    const ManualMessage* best = nullptr;
    Fit bestFit;
    for (const ManualMessage& e : entries) {
        const Fit f = fit(e.pattern, text);
        if (f.rank > 0 && (!best || f > bestFit)) {
            best = &e;
            bestFit = f;
        }
    }
    return best ? best->anchor : QString();
}

// ---- The window ---------------------------------------------------------------------------------

HelpWindow* HelpWindow::instance() {
    // The pointer clears itself if the window is destroyed, and the next call makes a new one.
    // Closing merely hides the window, so the loaded manual and the search text are kept.
    static QPointer<HelpWindow> window;
    if (!window)
        window = new HelpWindow;
    return window;
}

HelpWindow::HelpWindow() : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QString::fromStdString(sys::fill(sys::texts::kHelpWindowTitle)));
    resize(760, 640);

    auto* bar = new QHBoxLayout;
    auto tool = [&](const char* name, const QString& text) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        // A click on a button leaves the keyboard focus in the text or the search field.
        b->setFocusPolicy(Qt::NoFocus);
        bar->addWidget(b);
        return b;
    };
    QToolButton* home = tool("home", QStringLiteral("目次"));
    QToolButton* back = tool("back", QStringLiteral("戻る"));
    QToolButton* forward = tool("forward", QStringLiteral("進む"));
    bar->addSpacing(16);
    auto* findLabel = new QLabel(QStringLiteral("検索 (Ctrl+F):"), this);
    findLabel->setTextFormat(Qt::PlainText);
    bar->addWidget(findLabel);
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("find"));
    find_->setClearButtonEnabled(true);
    find_->setAccessibleName(QStringLiteral("説明書の検索"));
    bar->addWidget(find_, 1);
    QToolButton* previous = tool("previous", QStringLiteral("前へ"));
    QToolButton* next = tool("next", QStringLiteral("次へ"));

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("manual"));
    browser_->setAccessibleName(QStringLiteral("説明書"));
    browser_->setOpenExternalLinks(false); // offline: the manual links only to itself
    browser_->setFont(pGothic(10.5));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    lay->addLayout(bar);
    lay->addWidget(browser_, 1);

    connect(home, &QToolButton::clicked, this, [this] {
        // loaded_ is read at the click, so this follows a manual loaded later from another path.
        browser_->setSource(QUrl::fromLocalFile(loaded_));
        browser_->verticalScrollBar()->setValue(0);
    });
    connect(back, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QToolButton::setEnabled);
    // The signals report changes only; with no history yet, the first state is set by hand.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(find_, &QLineEdit::returnPressed, this, [this] { findText(); });
    // The lambda drops the checked flag that clicked carries, which would otherwise arrive as
    // findText's backwards.
    connect(next, &QToolButton::clicked, this, [this] { findText(); });
    connect(previous, &QToolButton::clicked, this, [this] { findText(true); });
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        find_->setFocus(Qt::ShortcutFocusReason);
        // What is typed next replaces the last search.
        find_->selectAll();
    });
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this, [this] { findText(); });
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, this, [this] { findText(true); });
}

// Runs at each opening, so a path set with setManualPath takes effect at the next one. On false,
// the manual loaded before stays as it was.
bool HelpWindow::load() {
    const QString path = manualPath();
    if (path.isEmpty())
        return false;
    // The same path is not read again: a manual edited on disk while the program runs is not
    // noticed.
    if (path == loaded_)
        return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // messages_, loaded_ and the browser's page change together, after the file has opened. The
    // anchors found in messages_ are looked up in that page, so they must come from the same file.
    messages_ = manualMessages(QString::fromUtf8(f.readAll()));
    loaded_ = path;
    browser_->setSource(QUrl::fromLocalFile(path));
    // Otherwise the back button could lead to a manual loaded earlier.
    browser_->clearHistory();
    return true;
}

void HelpWindow::showAt(int context, const QString& message, bool overModal) {
    if (!load())
        return;
    QString anchor = anchorOfContext(context);
    // The message's own entry is preferred; without one the context's section stays.
    if (!anchor.isEmpty() && !message.isEmpty())
        if (const QString a = messageAnchor(messages_, message); !a.isEmpty())
            anchor = a;
    // Modality can change only while the window is hidden.
    const Qt::WindowModality wanted = overModal ? Qt::ApplicationModal : Qt::NonModal;
    if (windowModality() != wanted) {
        hide();
        setWindowModality(wanted);
    }
    show();
    fitToItsScreen(this); // its search and buttons stay on a small screen
    raise();
    activateWindow();
    QUrl url = QUrl::fromLocalFile(loaded_);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    browser_->setSource(url);
    // After setSource, because this walks the blocks of the loaded document.
    selectAnchor(anchor);
    shownAnchor_ = anchor;
    browser_->setFocus();
}

// Marks the entry opened at, and puts it at the top of the view.
void HelpWindow::selectAnchor(const QString& anchor) {
    // A new cursor stands at the start with nothing selected, so an anchor that is not found also
    // clears the mark of the last opening.
    QTextCursor cursor(browser_->document());
    if (!anchor.isEmpty()) {
        for (QTextBlock b = browser_->document()->begin(); b.isValid(); b = b.next()) {
            bool here = false;
            for (auto f = b.begin(); !f.atEnd() && !here; ++f)
                here = f.fragment().charFormat().anchorNames().contains(anchor);
            if (here) {
                cursor.setPosition(b.position());
                // A section gets just the cursor, a message's entry is selected as well. The
                // length counts the block's end mark, hence the - 1: "ABC" at position 10 has
                // length 4 and is selected from 10 to 13.
                if (anchor.startsWith(QStringLiteral("msg-")))
                    cursor.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
                break;
            }
        }
    }
    // Before the scrolling below, since setting the cursor may move the view itself.
    browser_->setTextCursor(cursor);
    if (anchor.isEmpty())
        browser_->verticalScrollBar()->setValue(0);
    else
        browser_->scrollToAnchor(anchor);
}

bool HelpWindow::findText(bool backwards) {
    const QString text = find_->text();
    if (text.isEmpty())
        return false;
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool found = browser_->find(text, flags);
    // This also finds a lone match again when it is the one already selected. A text that occurs
    // nowhere leaves the cursor at the end the second search began from.
    if (!found) { // from the other end once more
        QTextCursor c(browser_->document());
        if (backwards)
            c.movePosition(QTextCursor::End);
        browser_->setTextCursor(c);
        found = browser_->find(text, flags);
    }
    QPalette p = find_->palette();
    // The normal colour comes from the window's palette: the field's own may still be the pink of
    // the last miss.
    p.setColor(QPalette::Base, found ? palette().color(QPalette::Base) : QColor(255, 210, 210));
    find_->setPalette(p);
    return found;
}

void HelpWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void openHelp(int context, const QString& message, bool overModal) {
    // Set while the box below is up, so that F1 in it does not open a second one.
    static bool sayingMissing = false;
    if (sayingMissing)
        return;
    if (manualPath().isEmpty()) {
        sayingMissing = true;
        // Through the question port: the message box itself opens the manual on F1.
        const QString places =
            g_manualOverride.isEmpty()
                ? manualCandidates().join(QString::fromStdString(sys::fill(sys::texts::kListSeparator)))
                : g_manualOverride;
        sys::tell({sys::fill(sys::texts::kHelpMissing,
                             {{"file", kManualFile.toStdString()}, {"places", places.toStdString()}}),
                   sys::Icon::Exclamation, sys::fill(sys::texts::kHelpTitle),
                   "open the manual " + kManualFile.toStdString() + ": no such file in " + places.toStdString()});
        sayingMissing = false;
        return;
    }
    HelpWindow::instance()->showAt(context, message, overModal);
}

void installHelpKey(QWidget* window, int context) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    key->setContext(Qt::WindowShortcut);
    // The window owns the shortcut, and the connection ends with it. No message is passed, so this
    // opens the context's section, not modal.
    QObject::connect(key, &QShortcut::activated, window, [context] { openHelp(context); });
}

} // namespace ui
