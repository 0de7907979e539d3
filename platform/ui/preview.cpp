// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/preview.h"

#include "platform/ui/help_window.h"

#include "platform/error_text.h"
#include "platform/messages.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

namespace {
// Fills the named parts of a program text and turns the UTF-8 result into a QString; parts
// therefore go in as UTF-8 too, which utf8() provides.
QString say(const sys::Text& text, std::initializer_list<sys::Part> parts = {}) {
    return QString::fromStdString(sys::fill(text, parts));
}
std::string utf8(const QString& s) {
    return s.toStdString();
}
} // namespace

// The page, fitted; or the text that says why there is none.
class PreviewWindow::PageView : public QWidget {
public:
    explicit PageView(QWidget* parent) : QWidget(parent) {
        // A plain child widget paints no background of its own unless this is set; without it the
        // palette's desk colour would not appear.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(96, 96, 96)); // a sheet shows on a dark desk
        setPalette(p);
        text_ = new QLabel(this);
        text_->setWordWrap(true);
        text_->setAlignment(Qt::AlignCenter);
        // Messages carry file names and paths, which must not be read as markup.
        text_->setTextFormat(Qt::PlainText);
        text_->setStyleSheet(QStringLiteral("QLabel { color: white; padding: 12px; }"));
        text_->hide();
    }
    void setImage(const QImage& image) {
        image_ = image;
        // paintEvent compares only sizes before reusing the scaled copy, so a new page with the
        // same fitted size would show the old page's pixels if this copy stayed.
        scaled_ = {};
        text_->hide();
        update();
    }
    void setText(const QString& text) {
        // A null image is the sign of "no page": paintEvent then draws nothing and pageRect() is
        // empty.
        image_ = {};
        scaled_ = {};
        text_->setText(text);
        // No layout manages the label, so it gets its size here and again in resizeEvent.
        text_->setGeometry(rect());
        text_->show();
        update();
    }
    QString text() const { return text_->text(); }
    void clearText() { text_->clear(); }
    // Leaves 4 pixels of desk on each side: a view of 480 x 600 gives the page an area of 472 x
    // 592.
    QRect pageRect() const { return image_.isNull() ? QRect() : fitted(image_.size(), rect().adjusted(4, 4, -4, -4)); }

protected:
    void resizeEvent(QResizeEvent*) override {
        text_->setGeometry(rect());
        scaled_ = {};
    }
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull())
            return;
        const QRect r = pageRect();
        // The smooth scaling is costly, so its result is kept between repaints and made anew only
        // after a new image or a resize. The proportions are already settled in r; ignoring them
        // here makes the copy exactly r's size, so the comparison holds at the next repaint.
        if (scaled_.size() != r.size())
            scaled_ = image_.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter p(this);
        p.fillRect(r, Qt::white); // pages with transparency show on paper
        p.drawImage(r.topLeft(), scaled_);
    }

private:
    QImage image_, scaled_;
    QLabel* text_;
};

// Qt::Window makes this a window of its own even when it has a parent, which then still owns it.
PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Preview"));
    setWindowTitle(say(sys::texts::kPreviewTitle));
    resize(480, 640);
    installHelpKey(this);
    view_ = new PageView(this);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    // The step is fixed per button, while page_ is read at the click; setPage() turns down a step
    // past either end.
    auto tool = [this](const QString& text, const QString& tip, int step) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus); // the keys stay with the window
        connect(b, &QToolButton::clicked, this, [this, step] { setPage(page_ + step); });
        return b;
    };
    previous_ = tool(QStringLiteral("◀ 前のページ"), QStringLiteral("Page Up"), -1);
    next_ = tool(QStringLiteral("次のページ ▶"), QStringLiteral("Page Down"), 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 2, 6, 4);
    bar->addWidget(previous_);
    bar->addWidget(status_, 1, Qt::AlignCenter);
    bar->addWidget(next_);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(view_, 1);
    lay->addLayout(bar);
    // The window itself must be able to take the focus, or keyPressEvent would not get the paging
    // keys.
    setFocusPolicy(Qt::StrongFocus);
    // Reads status_ and sets both buttons, so it has to come after they are created.
    updateStatus();
}

// The largest rectangle with the proportions of size, centred in area. A page of 1000 x 2000 in an
// area of 472 x 592 at (4, 4) becomes 296 x 592 at (92, 4). An empty size or area gives a null
// rectangle.
QRect PreviewWindow::fitted(QSize size, const QRect& area) {
    if (size.isEmpty() || area.isEmpty())
        return {};
    const QSize s = size.scaled(area.size(), Qt::KeepAspectRatio);
    // A very long, thin page can scale to a width or height of 0; at least one pixel is kept so
    // that it can still be drawn.
    return QRect(area.x() + (area.width() - s.width()) / 2, area.y() + (area.height() - s.height()) / 2,
                 std::max(1, s.width()), std::max(1, s.height()));
}

QRect PreviewWindow::pageRect() const {
    return view_->pageRect();
}
QString PreviewWindow::message() const {
    return image_.isNull() ? view_->text() : QString();
}
QString PreviewWindow::status() const {
    return status_->text();
}

// Drops the held page first, since message() returns the view's text only while image_ is null.
// The page count stays, so the user can leave an unreadable page with the keys or buttons.
void PreviewWindow::showMessage(const QString& text) {
    image_ = {};
    view_->setText(text);
    updateStatus();
}

namespace {

QString shownName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return QString::fromUtf8(slash < 0 ? path : path.mid(slash + 1)); // bytes not UTF-8 show as U+FFFD
}

// The scan opened for reading: a regular file only, not through a link, without waiting; else why
// not, in the program's words and, for the log, in the system's.
std::unique_ptr<QFile> openScan(const QByteArray& path, QString* why, std::string* technical) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer, and O_NOFOLLOW makes a
    // link as the last part of the path fail with ELOOP, which gets its own message below.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, because later calls may change errno.
        const int err = errno;
        *why = err == ENOENT   ? say(sys::texts::kPreviewNoFile)
               : err == ELOOP  ? say(sys::texts::kPreviewSymlink)
               : err == EACCES ? say(sys::texts::kPreviewNoPermission)
                               : QString::fromStdString(sys::errnoText(err, sys::Access::Read));
        *technical = sys::systemTechnical("open", path.toStdString(), err);
        return nullptr;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very file that will be
    // read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = say(sys::texts::kPreviewNotRegular);
        *technical = "open " + path.toStdString() + ": not a regular file";
        return nullptr;
    }
    // Caught here so the user reads that the file is empty, not that it is no TIFF.
    if (st.st_size == 0) {
        ::close(fd);
        *why = say(sys::texts::kPreviewEmpty);
        *technical = "open " + path.toStdString() + ": an empty file";
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    // With AutoCloseHandle the QFile closes the descriptor when it is destroyed, so callers only
    // have to keep the pointer while reading.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = say(sys::texts::kPreviewUnreadable);
        *technical = "open " + path.toStdString() + ": " + file->errorString().toStdString();
        return nullptr;
    }
    return file;
}

// Whether a page of `size` is more than the reader may hold in memory (Qt refuses it as unreadable).
bool tooLarge(QSize size, QImage::Format format) {
    if (size.isEmpty())
        return false;
    // An unknown format is counted as 32 bits a pixel.
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    // Reckoned in double because the product can pass an int: 20000 x 20000 at 32 bits is
    // 1,600,000,000 bytes, about 1526 MiB, while the same page at 1 bit needs about 48 MiB.
    const double bytes = double(size.width()) * size.height() * std::max(bits, 1) / 8.0;
    // Qt gives the limit in MiB, and 0 means there is none.
    return QImageReader::allocationLimit() > 0 && bytes > double(QImageReader::allocationLimit()) * 1024 * 1024;
}

} // namespace

// For display only: bytes that are not UTF-8 are replaced, so the file is reopened from path_, not
// from this text.
QString PreviewWindow::file() const {
    return QString::fromUtf8(path_);
}

void PreviewWindow::showFile(const QString& path) {
    showFile(QFile::encodeName(path));
}

void PreviewWindow::showFile(const QByteArray& path) {
    path_ = path;
    page_ = 0;
    // A count of 0 means no readable file: setPage() then does nothing and the status shows the
    // bare name. The early returns below rely on it.
    count_ = 0;
    const QString name = shownName(path);
    const QString shown = QString::fromUtf8(path);
    setWindowTitle(say(sys::texts::kPreviewFileTitle, {{"name", utf8(name)}}));
    if (!QImageReader::supportedImageFormats().contains("tiff")) {
        sys::log("show " + path.toStdString() + ": Qt has no image plugin for TIFF");
        showMessage(say(sys::texts::kPreviewNoPlugin, {{"name", utf8(name)}}));
        return;
    }
    QString why;
    std::string technical;
    const auto file = openScan(path, &why, &technical);
    if (!file) {
        sys::log(technical);
        showMessage(
            say(sys::texts::kPreviewCannotShow, {{"name", utf8(name)}, {"cause", utf8(why)}, {"path", utf8(shown)}}));
        return;
    }
    QImageReader reader(file.get(), "tiff");
    // The format is given, not guessed, so another kind of image under a TIFF name fails
    // canRead().
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead()) {
        sys::log("read " + path.toStdString() + ": not a TIFF image (" + reader.errorString().toStdString() + ")");
        showMessage(
            say(sys::texts::kPreviewCannotShow,
                {{"name", utf8(name)}, {"cause", sys::fill(sys::texts::kPreviewNotTiff)}, {"path", utf8(shown)}}));
        return;
    }
    // The reader may report no count; one page is assumed then, or setPage(0) would return without
    // showing page or message.
    count_ = std::max(1, reader.imageCount());
    setPage(0);
}

// Pages count from 0 here and from 1 in texts and the log. An index out of range is ignored, so
// callers pass page_ + 1 or count_ - 1 unchecked.
void PreviewWindow::setPage(int index) {
    if (count_ == 0 || index < 0 || index >= count_)
        return;
    // Read afresh each time: one page of a large scan is held, never the whole file.
    QString why;
    std::string technical;
    const auto file = openScan(path_, &why, &technical);
    QImage image;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    if (file) {
        QImageReader reader(file.get(), "tiff");
        reader.setDecideFormatFromContent(false);
        // A new reader already stands at the first page, so that one is read even when the jump is
        // refused.
        if (reader.jumpToImage(index) || index == 0) {
            // Asked before read(), since a failed read gives only a null image and the size and
            // format are needed to tell a page too large from a damaged one.
            size = reader.size();
            format = reader.imageFormat();
            image = reader.read();
        }
        technical = "read page " + std::to_string(index + 1) + " of " + path_.toStdString() + ": " +
                    reader.errorString().toStdString();
    }
    if (image.isNull()) {
        // The position moves even on failure, and before showMessage() updates the status. If page
        // 3 of 5 is unreadable, the status says 3 and Page Down goes on to 4.
        page_ = index;
        sys::log(technical);
        const std::string name = utf8(shownName(path_)), page = std::to_string(index + 1),
                          shown = utf8(QString::fromUtf8(path_));
        if (tooLarge(size, format))
            showMessage(say(sys::texts::kPreviewPageTooLarge, {{"name", name},
                                                               {"page", page},
                                                               {"width", std::to_string(size.width())},
                                                               {"height", std::to_string(size.height())},
                                                               {"path", shown}}));
        else
            showMessage(say(sys::texts::kPreviewPageUnreadable, {{"name", name}, {"page", page}, {"path", shown}}));
        return;
    }
    page_ = index;
    image_ = image;
    view_->clearText();
    view_->setImage(image_);
    updateStatus();
}

void PreviewWindow::updateStatus() {
    const QString name = shownName(path_);
    status_->setText(count_ == 0 ? name
                                 : say(sys::texts::kPreviewPage, {{"name", utf8(name)},
                                                                  {"page", std::to_string(page_ + 1)},
                                                                  {"pages", std::to_string(count_)}}));
    previous_->setEnabled(count_ > 0 && page_ > 0);
    next_->setEnabled(count_ > 0 && page_ + 1 < count_);
}

void PreviewWindow::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_PageDown:
        setPage(page_ + 1);
        return;
    case Qt::Key_PageUp:
        setPage(page_ - 1);
        return;
    case Qt::Key_Home:
        setPage(0);
        return;
    case Qt::Key_End:
        setPage(count_ - 1);
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        // Other keys go on to the base class, which leaves them unaccepted for a parent to handle.
        QWidget::keyPressEvent(e);
    }
}

} // namespace ui
