// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The programs' help: the Japanese manual installed with them, shown in a window of our own
// (no browser, no network), searchable with Ctrl+F. F1 in a message box opens it at the section
// of the box's help context, at the entry of the message shown; F1 in a main window at that program's section.

#include <QString>
#include <QWidget>

#include <vector>

class QLineEdit;
class QTextBrowser;

namespace ui {

constexpr int kHelpContents = 0;   // the start of the manual
constexpr int kHelpContext = 1000; // every message box's: the manual's message list
constexpr int kHelpNamebook = 2;   // namebook's window: its part of the manual

// The manual's first page, found relative to the running program: where `cmake --install` puts
// it and where the build tree copies it (both bin/../share/tifnamer/manual); empty when neither
// holds it.
QString manualPath();
// Tests and tools may point the help at another copy; an empty path goes back to the search.
void setManualPath(const QString& path);

// The section a help context opens at.
QString anchorOfContext(int context);

// One entry of the manual's message list: the element that carries an anchor named "msg-…", and
// its text. In the text, 〈…〉 stands for a part that the program fills in (a path, a count).
struct ManualMessage {
    QString anchor;
    QString pattern;
};
std::vector<ManualMessage> manualMessages(const QString& html);
// The entry of which `text` (as a box shows it) is an instance: the one that matches the whole
// text with the most fixed characters, else the one that matches its beginning; empty if none.
QString messageAnchor(const std::vector<ManualMessage>& entries, const QString& text);

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // The program's one help window, made on first use.
    static HelpWindow* instance();

    // Shows the manual at the context's section, at the entry of `message` when one fits. Over a
    // modal box the window is modal itself, so it can be read while the box waits; from a main
    // window it stays beside it.
    void showAt(int context, const QString& message = {}, bool overModal = false);

    QTextBrowser* browser() const { return browser_; }
    QLineEdit* findField() const { return find_; }
    // The anchor the window was last opened at ("" for the start).
    QString shownAnchor() const { return shownAnchor_; }
    bool findText(bool backwards = false);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    explicit HelpWindow();
    bool load();
    void selectAnchor(const QString& anchor);

    QTextBrowser* browser_;
    QLineEdit* find_;
    QString loaded_;
    std::vector<ManualMessage> messages_;
    QString shownAnchor_;
};

// Opens the help (see HelpWindow::showAt); when the manual cannot be found, says so in a box.
void openHelp(int context, const QString& message = {}, bool overModal = false);
// F1 in `window` (and in any control of it) opens the manual at the context's section: its start,
// or namebook's part for namebook's window.
void installHelpKey(QWidget* window, int context = kHelpContents);

} // namespace ui
