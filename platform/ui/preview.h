// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A look at a scan: the pages of a TIFF file one at a time, each fitted to the window, through
// Qt's TIFF image plugin. Page Down and Page Up (or the two buttons) turn the pages. A file that
// is no readable TIFF says so in the window, naming it.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace ui {

class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Shows the first page of the file (a path), or why it cannot. Only a regular file is opened,
    // never through a link and never waiting (a pipe under a scan's name would block for good).
    void showFile(const QString& path);
    // The same for a path as the file system's bytes, which need not be UTF-8.
    void showFile(const QByteArray& path);
    // Shows page `index` (from 0) of the file, when it has one.
    void setPage(int index);

    QString file() const;
    int page() const { return page_; }
    int pageCount() const { return count_; }
    // The page as read, null when none shows; where it is drawn, fitted to the window.
    const QImage& pageImage() const { return image_; }
    QRect pageRect() const;
    // What the window says instead of a page; empty while a page shows.
    QString message() const;
    // The line under the page: the file name and the page number.
    QString status() const;

    // The rectangle of an image of `size` fitted into `area`, keeping its proportions, centred.
    static QRect fitted(QSize size, const QRect& area);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    class PageView;
    void showMessage(const QString& text);
    void updateStatus();

    QByteArray path_;
    int page_ = 0;
    int count_ = 0;
    QImage image_;
    PageView* view_;
    QLabel* status_;
    QToolButton* previous_;
    QToolButton* next_;
};

} // namespace ui
