// SPDX-License-Identifier: GPL-3.0-or-later
// The scan preview: every page of a TIFF through Qt's TIFF plugin, fitted to the window, turned
// with Page Down and Page Up; a file that is no readable TIFF says so, naming it.

#include "platform/toolkit.h"
#include "platform/ui/preview.h"
#include "support/captured_stderr.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

namespace {

const QString kThreePages = QStringLiteral(TEST_DATA_DIR "/preview/three_pages.tif");

} // namespace

class TestPreview : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase() {
        ui::setUpApplication();
        QVERIFY(dir_.isValid());
        QVERIFY2(QImageReader::supportedImageFormats().contains("tiff"), "Qt's TIFF plugin is not installed");
    }

    void onePageWrittenByQt() {
        QImage image(60, 20, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        QImageWriter writer(path("ONE.TIF"), "tiff");
        QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
        ui::PreviewWindow preview;
        preview.resize(300, 300);
        preview.show();
        preview.showFile(path("ONE.TIF"));
        QCOMPARE(preview.pageCount(), 1);
        QCOMPARE(preview.message(), QString());
        QCOMPARE(preview.pageImage().size(), QSize(60, 20));
        QCOMPARE(preview.pageImage().pixelColor(5, 5), QColor(Qt::yellow));
        QCOMPARE(preview.status(), QStringLiteral("ONE.TIF    1 / 1 ページ"));
        QTest::keyClick(&preview, Qt::Key_PageDown); // no second page: stays
        QCOMPARE(preview.page(), 0);
    }

    // Each page of the file in turn, each fitted to the window whatever its shape.
    void everyPageTurnedWithTheKeys() {
        ui::PreviewWindow preview;
        preview.resize(300, 300);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        preview.showFile(kThreePages);
        QCOMPARE(preview.pageCount(), 3);
        struct Page {
            Qt::Key key;
            int page;
            QColor colour;
            QSize size;
        };
        const Page road[] = {{Qt::Key_PageDown, 1, Qt::green, {30, 40}}, {Qt::Key_PageDown, 2, Qt::blue, {20, 20}},
                             {Qt::Key_PageDown, 2, Qt::blue, {20, 20}},  {Qt::Key_PageUp, 1, Qt::green, {30, 40}},
                             {Qt::Key_Home, 0, Qt::red, {40, 30}},       {Qt::Key_End, 2, Qt::blue, {20, 20}}};
        QCOMPARE(preview.pageImage().pixelColor(1, 1), QColor(Qt::red));
        for (const Page& p : road) {
            QTest::keyClick(&preview, p.key);
            QCOMPARE(preview.page(), p.page);
            QCOMPARE(preview.pageImage().size(), p.size);
            QCOMPARE(preview.pageImage().pixelColor(1, 1).rgb(), p.colour.rgb());
            QCOMPARE(preview.status(), QStringLiteral("three_pages.tif    %1 / 3 ページ").arg(p.page + 1));
            // Fitted: as large as the window allows, proportions kept.
            const QRect r = preview.pageRect();
            QVERIFY(preview.rect().contains(r));
            QVERIFY(qAbs(r.width() * p.size.height() - r.height() * p.size.width()) <=
                    qMax(p.size.width(), p.size.height()));
            QVERIFY(r.width() >= 250 || r.height() >= 250);
        }
        // The buttons turn the pages as well.
        auto buttons = preview.findChildren<QToolButton*>();
        QCOMPARE(buttons.size(), 2);
        QVERIFY(!buttons[1]->isEnabled()); // on the last page
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QCOMPARE(preview.page(), 1);
    }

    void fittedKeepsProportions_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("wide into square") << QSize(200, 100) << QRect(0, 0, 100, 100) << QRect(0, 25, 100, 50);
        QTest::newRow("tall into wide") << QSize(100, 200) << QRect(10, 10, 300, 100) << QRect(135, 10, 50, 100);
        QTest::newRow("small grows") << QSize(10, 10) << QRect(0, 0, 40, 80) << QRect(0, 20, 40, 40);
        QTest::newRow("no room") << QSize(10, 10) << QRect(0, 0, 0, 0) << QRect();
    }

    void fittedKeepsProportions() {
        QFETCH(QSize, image);
        QFETCH(QRect, area);
        QFETCH(QRect, fitted);
        QCOMPARE(ui::PreviewWindow::fitted(image, area), fitted);
    }

    // What is no readable TIFF says so, naming the file; the window stays usable for the next one.
    void notATiffSaysSo_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: no such file
        QTest::addColumn<QString>("why");
        QTest::newRow("text") << "NOTES.TIF" << QByteArray("not an image\n") << "TIFF 画像ではありません";
        QTest::newRow("empty") << "EMPTY.TIF" << QByteArray("") << "空のファイルです";
        QTest::newRow("missing") << "GONE.TIF" << QByteArray() << "ファイルがありません";
        QTest::newRow("cut short") << "CUT.TIF" << QByteArray() << "";
        // A recorded name that became a pipe: opened, it would wait for a writer for good.
        QTest::newRow("pipe") << "PIPE.TIF" << QByteArray() << "通常のファイルではありません";
        QTest::newRow("link") << "LINK.TIF" << QByteArray() << "シンボリックリンクです";
    }

    void notATiffSaysSo() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        const QString file = dir_.filePath(name);
        QFile::remove(file);
        if (name == "CUT.TIF") {
            // A real TIFF header whose page data is gone.
            QFile in(kThreePages);
            QVERIFY(in.open(QIODevice::ReadOnly));
            content = in.read(16);
        }
        if (name == "PIPE.TIF")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0644), 0);
        if (name == "LINK.TIF")
            QVERIFY(QFile::link(kThreePages, file));
        if (!content.isNull()) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        ui::PreviewWindow preview;
        preview.show();
        support::CapturedStderr err;
        preview.showFile(file);
        const QString log = QString::fromStdString(err.text());
        QVERIFY(preview.pageImage().isNull());
        // The system's or Qt's own words go to the log, with the file.
        QVERIFY2(log.contains(file + QStringLiteral(": ")), qPrintable(log));
        QVERIFY2(preview.message().contains("「" + name + "」"), qPrintable(preview.message()));
        QVERIFY2(preview.message().contains(why), qPrintable(preview.message()));
        QVERIFY(preview.message().contains(QStringLiteral("TIFF")));
        preview.showFile(kThreePages);
        QCOMPARE(preview.message(), QString());
        QCOMPARE(preview.pageCount(), 3);
    }

    // A valid page larger than Qt may hold is said to be too large, not damaged; the file is sparse,
    // so the test writes its header only.
    void pageTooLargeToHoldSaysSo() {
        const QString file = path("LARGE.TIF");
        QVERIFY(writeLargeRgbTiff(file, 11000, 11000));
        ui::PreviewWindow preview;
        preview.show();
        support::CapturedStderr err;
        preview.showFile(file);
        const QString log = QString::fromStdString(err.text());
        QVERIFY(preview.pageImage().isNull());
        // The system's or Qt's own words go to the log, with the file.
        QVERIFY2(log.contains(file + QStringLiteral(": ")), qPrintable(log));
        QVERIFY2(preview.message().contains(QStringLiteral("大きすぎるため表示できません（11000×11000 画素）")),
                 qPrintable(preview.message()));
        QVERIFY2(!preview.message().contains(QStringLiteral("壊れ")), qPrintable(preview.message()));
    }

    // A name that is not UTF-8 is opened by its bytes and shown with the replacement character.
    void nameNotUtf8IsOpenedByItsBytes() {
        const QByteArray file = QFile::encodeName(dir_.path()) + "/\xff\xfe.TIF";
        QVERIFY(QFile::copy(kThreePages, QStringLiteral("%1/copy.TIF").arg(dir_.path())));
        QCOMPARE(::rename(QFile::encodeName(dir_.path() + "/copy.TIF").constData(), file.constData()), 0);
        ui::PreviewWindow preview;
        preview.show();
        preview.showFile(file);
        QCOMPARE(preview.message(), QString());
        QCOMPARE(preview.pageCount(), 3);
        QVERIFY2(preview.status().startsWith(QStringLiteral("\uFFFD\uFFFD.TIF")), qPrintable(preview.status()));
    }

private:
    // An uncompressed 8-bit RGB TIFF in one strip, its pixel data a hole of zeros.
    static bool writeLargeRgbTiff(const QString& path, quint32 width, quint32 height) {
        QByteArray h("II*\0", 4);
        auto u16 = [&h](quint16 v) { h.append(char(v & 0xFF)).append(char(v >> 8)); };
        auto u32 = [&](quint32 v) {
            u16(quint16(v & 0xFFFF));
            u16(quint16(v >> 16));
        };
        const quint32 ifd = 8, entries = 10, bits = ifd + 2 + entries * 12 + 4, data = bits + 8;
        u32(ifd);
        u16(entries);
        auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
            u16(tag);
            u16(type);
            u32(count);
            if (type == 3 && count == 1) {
                u16(quint16(value));
                u16(0);
            } else {
                u32(value);
            }
        };
        entry(256, 4, 1, width);
        entry(257, 4, 1, height);
        entry(258, 3, 3, bits); // 8, 8, 8 at `bits`
        entry(259, 3, 1, 1);    // no compression
        entry(262, 3, 1, 2);    // RGB
        entry(273, 4, 1, data);
        entry(277, 3, 1, 3);
        entry(278, 4, 1, height);
        entry(279, 4, 1, width * height * 3);
        entry(284, 3, 1, 1);
        u32(0);
        u16(8);
        u16(8);
        u16(8);
        u16(0);
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(h) == h.size() &&
               out.resize(qint64(data) + qint64(width) * height * 3);
    }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
