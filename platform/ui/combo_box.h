// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drop-down list whose Click comes only from a pick.

#include <QComboBox>
#include <QString>
#include <QWidget>

class QKeyEvent;

namespace ui {

// An editable drop-down list whose Click comes only when the user picks an entry (from the open
// list, or with the arrow keys or wheel on the closed one), not when a typed text that equals an
// entry is finished with Enter or by leaving the box.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);
    // As the program sets Text: an equal entry becomes the current one; no Click.
    void setText(const QString& text);
    // The list opens on the entry equal to the typed text, when there is one.
    void showPopup() override;
signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followTypedText();
    bool editEnding_ = false;
};

} // namespace ui
