#include "platform/ui/preview.h"

#include "platform/ui/help_window.h"

#include <algorithm>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace ui {

// The page, fitted; or the text that says why there is none.
class PreviewWindow::PageView : public QWidget {
public:
    explicit PageView(QWidget* parent) : QWidget(parent) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(96, 96, 96)); // a sheet shows on a dark desk
        setPalette(p);
        text_ = new QLabel(this);
        text_->setWordWrap(true);
        text_->setAlignment(Qt::AlignCenter);
        text_->setTextFormat(Qt::PlainText);
        text_->setStyleSheet(QStringLiteral("QLabel { color: white; padding: 12px; }"));
        text_->hide();
    }
    void setImage(const QImage& image) {
        image_ = image;
        scaled_ = {};
        text_->hide();
        update();
    }
    void setText(const QString& text) {
        image_ = {};
        scaled_ = {};
        text_->setText(text);
        text_->setGeometry(rect());
        text_->show();
        update();
    }
    QString text() const { return text_->text(); }
    void clearText() { text_->clear(); }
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

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Preview"));
    setWindowTitle(QStringLiteral("スキャンの表示"));
    resize(480, 640);
    installHelpKey(this);
    view_ = new PageView(this);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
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
    setFocusPolicy(Qt::StrongFocus);
    updateStatus();
}

QRect PreviewWindow::fitted(QSize size, const QRect& area) {
    if (size.isEmpty() || area.isEmpty())
        return {};
    const QSize s = size.scaled(area.size(), Qt::KeepAspectRatio);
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

void PreviewWindow::showMessage(const QString& text) {
    image_ = {};
    view_->setText(text);
    updateStatus();
}

void PreviewWindow::showFile(const QString& path) {
    path_ = path;
    page_ = 0;
    count_ = 0;
    setWindowTitle(QStringLiteral("%1 - スキャンの表示").arg(QFileInfo(path).fileName()));
    const QString name = QFileInfo(path).fileName();
    if (!QImageReader::supportedImageFormats().contains("tiff")) {
        showMessage(QStringLiteral("TIFF を表示する Qt の画像プラグイン（Debian の qt6-image-formats-plugins）が"
                                   "入っていないため、「%1」を表示できません。")
                        .arg(name));
        return;
    }
    QImageReader reader(path, "tiff");
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead()) {
        const QString why = !QFileInfo::exists(path)    ? QStringLiteral("ファイルがありません")
                            : !QFileInfo(path).isFile() ? QStringLiteral("通常のファイルではありません")
                            : !QFileInfo(path).isReadable() ? QStringLiteral("読む権限がありません")
                            : QFileInfo(path).size() == 0   ? QStringLiteral("空のファイルです")
                                                            : QStringLiteral("TIFF 画像ではありません");
        showMessage(QStringLiteral("「%1」は TIFF 画像として表示できません（%2）。\n%3").arg(name, why, path));
        return;
    }
    count_ = std::max(1, reader.imageCount());
    setPage(0);
}

void PreviewWindow::setPage(int index) {
    if (count_ == 0 || index < 0 || index >= count_)
        return;
    // Read afresh each time: one page of a large scan is held, never the whole file.
    QImageReader reader(path_, "tiff");
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (reader.jumpToImage(index) || index == 0)
        image = reader.read();
    if (image.isNull()) {
        page_ = index;
        showMessage(QStringLiteral("「%1」の %2 ページ目を TIFF 画像として読めません（データが壊れているか、"
                                   "ファイルが変わりました）。\n%3")
                        .arg(QFileInfo(path_).fileName())
                        .arg(index + 1)
                        .arg(path_));
        return;
    }
    page_ = index;
    image_ = image;
    view_->clearText();
    view_->setImage(image_);
    updateStatus();
}

void PreviewWindow::updateStatus() {
    const QString name = QFileInfo(path_).fileName();
    status_->setText(count_ == 0 ? name : QStringLiteral("%1    %2 / %3 ページ").arg(name).arg(page_ + 1).arg(count_));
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
        QWidget::keyPressEvent(e);
    }
}

} // namespace ui
