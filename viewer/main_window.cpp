// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/main_window.h"

#include "platform/ui/help_window.h"
#include "platform/ui/screen_fit.h"

#include "viewer/commands.h"
#include "viewer/messages.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QToolButton>

namespace namebook {

namespace {

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int l, int t, int w, int h) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    ui::placeTwips(b, l, t, w, h);
    b->setAutoDefault(true); // Enter on the focused button clicks it, as Space does
    return b;
}

QLineEdit* textBox(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    ui::placeTwips(e, l, t, w, h);
    e->setFont(ui::pGothic(12));
    return e;
}

QString text(const sys::Text& t) {
    return QString::fromStdString(sys::fill(t));
}

} // namespace

Form1::Form1(const QString& databasePath, std::ostream& trace, QWidget* parent)
    : QWidget(parent), trace_(trace), lock_(lock::Program{"namebook", kLockFile, kDatabaseFile, kTitle}) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    // No control moves or grows with the frame.
    resize(ui::twips(6765), ui::twips(8445));
    move(ui::twips(1140), ui::twips(1515));

    Data1 = new ui::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    ui::placeTwips(Data1, 360, 600, 4575, 375);
    Data1->setCaption(QStringLiteral("Data1"));
    Data1->setDatabaseName(databasePath);
    Data1->setRecordSource(QString::fromStdString(kTable));
    Data1->model()->setMessageTitle(QString::fromStdString(kTitle));
    Data1->model()->setRecordKey(QString::fromStdString(kFieldId));

    DBGrid1 = new ui::DBGrid(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    ui::placeTwips(DBGrid1, 360, 1080, 4575, 3735);
    DBGrid1->setFonts(ui::pGothic(12), ui::pGothic(9));
    DBGrid1->bind(Data1, {{QString::fromStdString(kFieldId), Qt::AlignLeft, true, 1860},
                          {QString::fromStdString(kFieldChanged), Qt::AlignLeft, false, 1860}});

    Command1 = button(this, "Command1", QStringLiteral("全データデバック表示"), 360, 4920, 2415, 735);
    Text1 = textBox(this, "Text1", QStringLiteral("AAA"), 3120, 5160, 615, 375);
    Text2 = textBox(this, "Text2", QStringLiteral("00000"), 3840, 5160, 1455, 375);
    Text2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Text3 = textBox(this, "Text3", QStringLiteral("TIF"), 5640, 5160, 615, 360);
    Text3->setReadOnly(true); // Locked: stops typing
    Command2 = button(this, "Command2", QStringLiteral("全データ削除"), 360, 5880, 2415, 735);
    Command4 = button(this, "Command4", QStringLiteral("変更名自動付加"), 3000, 5880, 3375, 735);
    Command3 = button(this, "Command3", QStringLiteral("終了"), 4800, 6960, 1695, 1215);

    // What assistive technology reads for the controls without a caption of their own.
    DBGrid1->setAccessibleName(QStringLiteral("ファイル名の表"));
    Data1->setAccessibleName(QStringLiteral("記録の移動"));
    Text1->setAccessibleName(QStringLiteral("テキスト 1"));
    Text2->setAccessibleName(QStringLiteral("テキスト 2"));
    Text3->setAccessibleName(QStringLiteral("テキスト 3"));

    const QList<QWidget*> tabs{DBGrid1, Command1, Command2, Command3, Command4, Text1, Text2, Text3};
    for (int i = 1; i < tabs.size(); ++i)
        setTabOrder(tabs[i - 1], tabs[i]);

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);

    // On a small screen (a high scale) the window fits it and scrolls.
    new ui::ScrolledLayout(this, size());
    ui::installHelpKey(this, ui::kHelpNamebook);
    openTable();
    DBGrid1->setFocus();
}

void Form1::openTable() {
    // Checked first: the data control must never leave an empty file behind, and the message
    // should say plainly that the file is missing. Started from the menu there is no folder yet:
    // the user may pick the one that holds it.
    while (!QFileInfo::exists(Data1->databaseName())) {
        const QString path = Data1->databaseName();
        if (sys::ask(sys::fill(texts::kChooseFolder, {{"path", path.toStdString()}}), sys::Buttons::OKCancel,
                     sys::Icon::Exclamation, kTitle) != sys::Answer::OK)
            return;
        const QString folder = ui::chooseFolder(this, text(texts::kChooseFolderTitle), QFileInfo(path).absolutePath());
        if (folder.isEmpty())
            return;
        Data1->setDatabaseName(QDir(folder).absoluteFilePath(QString::fromStdString(kDatabaseFile)));
    }
    sys::tell(lock_.acquire(folder()).messages);
    showWritable();
    QString why;
    if (!Data1->refresh(&why) && !why.isEmpty())
        sys::tell({sys::fill(texts::kGridFailed,
                             {{"cause", why.toStdString()}, {"notDone", sys::fill(texts::kTableNotShown)}}),
                   sys::Icon::Exclamation, kTitle, Data1->model()->failureTechnical()});
}

std::string Form1::folder() const {
    return QFile::encodeName(QFileInfo(Data1->databaseName()).absolutePath()).toStdString();
}

// Where another program has fildb1.mdb, the window only shows it.
void Form1::showWritable() {
    const QString why = QString::fromStdString(lock_.readOnlyReason());
    ui::showReadOnly(Command2, why);
    setWindowTitle(why.isEmpty() ? QStringLiteral("Form1") : QStringLiteral("Form1") + text(texts::kReadOnlyTitle));
    Data1->model()->setReadOnly(why.isEmpty() ? QString() : why + u'\n' + text(texts::kChangedNotChanged));
}

void Form1::Command1_Click() {
    Data1->model()->storePending();
    sys::tell(debugListing(Data1->databaseName().toStdString(), trace_).messages);
}

void Form1::Command2_Click() {
    const lock::Granted allowed = lock_.allowWrite(folder(), kDeleteNotRun);
    sys::tell(allowed.messages);
    showWritable();
    if (!allowed)
        return;
    Data1->model()->storePending();
    sys::tell(deleteAllRecords(Data1->databaseName().toStdString()).messages);
}

void Form1::Command3_Click() {
    close();
}

void Form1::closeEvent(QCloseEvent* event) {
    // Leaving the window leaves the row: an edit still pending is stored, as the data control does.
    Data1->model()->storePending();
    lock_.release();
    event->accept();
}

} // namespace namebook
