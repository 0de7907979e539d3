// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbench/main_window.h"

#include "platform/ui/help_window.h"
#include "platform/ui/screen_fit.h"

#include "workbench/conversion_db.h"
#include "workbench/converted_state.h"
#include "workbench/file_commands.h"
#include "workbench/messages.h"
#include "workbench/name_generator.h"
#include "workbench/passes.h"
#include "workbench/pattern.h"
#include "workbench/recovery.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include <unistd.h>

#include <sys/stat.h>

namespace tifnamer {

namespace {

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int l, int t, int w, int h) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    ui::placeTwips(b, l, t, w, h);
    // Long captions wrap inside the button, as on the desktop the window was drawn for.
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 1px; }"));
    b->setAutoDefault(true); // Enter on the focused button clicks it, as Space does
    return b;
}

QLineEdit* textBox(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    ui::placeTwips(e, l, t, w, h);
    return e;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, int l, int t, int w, int h) {
    auto* lb = new QLabel(caption, parent);
    lb->setObjectName(QString::fromLatin1(name));
    lb->setTextFormat(Qt::PlainText);
    ui::placeTwips(lb, l, t, w, h);
    lb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return lb;
}

ui::ComboBox* combo(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h) {
    auto* c = new ui::ComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setText(text);
    ui::placeTwips(c, l, t, w, h);
    return c;
}

const QString kFormTitle = QStringLiteral("ＫＹＰｔｏｏｌｓ（２）");

} // namespace

Form1::Form1(QWidget* parent, Opening opening)
    : QWidget(parent), lock_(lock::Program{"tifnamer", ".tifnamer.lock", kDatabaseFile, kTitle2}) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kFormTitle);
    // No control moves or grows with the frame.
    resize(ui::twips(9405), ui::twips(8280));
    move(ui::twips(30), ui::twips(330));
    // On a small screen (a high scale) the window fits it and scrolls. Made before the controls, it
    // goes before them too: no focus change of theirs reaches it as they are deleted.
    scrolled_ = new ui::ScrolledLayout(this, size());

    Command1 = button(this, "Command1", QStringLiteral("変換データベース（ＦＤＢ）新規作成"), 5160, 6480, 2055, 855);
    Command2 = button(this, "Command2", QStringLiteral("終了"), 7680, 6480, 1575, 1455);
    DBGrid1 = new ui::DBGrid(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    ui::placeTwips(DBGrid1, 120, 600, 5415, 4575);
    Command3 = button(this, "Command3", QStringLiteral("データベース・インデックス作成"), 5160, 7440, 2055, 735);
    Command4 = button(this, "Command4", QStringLiteral("変換名 作成"), 2880, 5760, 1455, 615);
    Text1 = textBox(this, "Text1", QString::fromUtf8(kInitialFixedPart), 120, 6000, 1335, 420);
    Text2 = textBox(this, "Text2", QString::fromUtf8(kInitialStartNumber), 1440, 6000, 1335, 420);
    Label1 = label(this, "Label1", QStringLiteral("．ＴＩＦ"), 2280, 6480, 495, 255);
    Drive1 = new ui::DriveList(this);
    Drive1->setObjectName(QStringLiteral("Drive1"));
    ui::placeTwips(Drive1, 5760, 120, 3495, 300);
    Dir1 = new ui::DirList(this);
    Dir1->setObjectName(QStringLiteral("Dir1"));
    ui::placeTwips(Dir1, 5760, 480, 3255, 2760);
    File1 = new ui::FileList(this);
    File1->setObjectName(QStringLiteral("File1"));
    ui::placeTwips(File1, 5760, 3720, 3495, 2400);
    Command6 = button(this, "Command6", QStringLiteral("表 示"), 4800, 120, 735, 375);
    Command7 =
        button(this, "Command7", QStringLiteral("書き換え（ファイル名、ｔｉｔｌｅ．ｉｄｘ）"), 2880, 6480, 1455, 975);
    Text3 = textBox(this, "Text3", QStringLiteral(" "), 5760, 3360, 2055, 270);
    Command8 = button(this, "Command8", QStringLiteral("ファィル削除"), 7920, 3360, 1335, 255);
    Command5 = button(this, "Command5", QStringLiteral("元に戻す"), 2880, 7800, 1455, 375);
    Label4 = label(this, "Label4", QStringLiteral("ＫＹＰｔｏｏｌｓ（２）v11.22"), 7440, 8040, 1935, 135);
    Command9 = button(this, "Command9", QStringLiteral("変換名消去"), 4440, 5760, 1215, 375);
    ProgressBar1 = new ui::ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ui::placeTwips(ProgressBar1, 120, 5280, 5535, 255);
    Command10 = button(this, "Command10", QStringLiteral("作業報告書の印刷"), 120, 7440, 2655, 735);
    Text5 = textBox(this, "Text5", QString(), 4200, 120, 495, 375);
    Combo1 = combo(this, "Combo1", QString::fromUtf8(kInitialFixedLength), 120, 6480, 615, 345);
    Combo2 = combo(this, "Combo2", QString::fromUtf8(kInitialTotalLength), 1080, 5640, 735, 345);
    Label2 = label(this, "Label2", QStringLiteral("総桁数"), 240, 5640, 735, 255);
    Label3 = label(this, "Label3", QStringLiteral("固定部"), 120, 6840, 735, 255);
    Text6 = textBox(this, "Text6", QString::fromUtf8(kInitialVariableLength), 1440, 6480, 495, 330);
    Label6 = label(this, "Label6", QStringLiteral("可変部"), 1440, 6840, 735, 255);
    Data1 = new ui::DataControl(this);
    Data1->setObjectName(QStringLiteral("Data1"));
    ui::placeTwips(Data1, 120, 120, 3975, 375);
    Data1->setCaption(QStringLiteral(" "));
    Data1->setRecordSource(QString::fromStdString(kTable));
    Data1->setDatabaseName(QString());

    for (QWidget* w : std::initializer_list<QWidget*>{Text1, Text2})
        w->setFont(ui::pGothic(14.25));
    Label1->setFont(ui::pGothic(9.75));
    Label4->setFont(ui::pGothic(8.25, true));
    for (QWidget* w : std::initializer_list<QWidget*>{Combo1, Combo2, Label2, Label3, Text6, Label6})
        w->setFont(ui::pGothic(11.25));
    Text2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Text6->setReadOnly(true); // Locked: stops typing, not code
    QPalette blue = Text3->palette();
    blue.setColor(QPalette::Text, QColor(0, 0, 255));
    Text3->setPalette(blue);
    for (QPushButton* b : {Command1, Command3, Command7, Command4, Command10})
        ui::wrapCaption(b);
    // What assistive technology reads for the controls without a caption of their own; the labels
    // name their fields.
    for (const auto& [w, name] :
         std::initializer_list<std::pair<QWidget*, QString>>{{Text1, QStringLiteral("固定部")},
                                                             {Text2, QStringLiteral("開始番号")},
                                                             {Text3, QStringLiteral("選んだファイル名")},
                                                             {Text5, QStringLiteral("変換名を付けた件数")},
                                                             {Text6, QStringLiteral("可変部の桁数")},
                                                             {Combo1, QStringLiteral("固定部の桁数")},
                                                             {Combo2, QStringLiteral("総桁数")},
                                                             {Drive1, QStringLiteral("ドライブ")},
                                                             {Dir1, QStringLiteral("フォルダ")},
                                                             {File1, QStringLiteral("ファイル")},
                                                             {DBGrid1, QStringLiteral("変換表")},
                                                             {ProgressBar1, QStringLiteral("進み具合")},
                                                             {Data1, QStringLiteral("記録の移動")}})
        w->setAccessibleName(name);
    for (ui::ComboBox* c : {Combo1, Combo2})
        c->lineEdit()->setAccessibleName(c->accessibleName()); // on Linux a list's own name is its value
    Label3->setBuddy(Text1);
    Label6->setBuddy(Text6);
    Label2->setBuddy(Combo2);

    DBGrid1->setFonts(ui::pGothic(12), ui::pGothic(9));
    Data1->model()->setRecordKey(QStringLiteral("NO"));
    DBGrid1->bind(Data1, {{QString::fromStdString(kFieldNo), Qt::AlignHCenter, true, 1050},
                          {QString::fromStdString(kFieldCurrent), Qt::AlignLeft, true, 1860},
                          {QString::fromStdString(kFieldConverted), Qt::AlignLeft, false, 1860}});

    // The typed-character filters see every character before it enters: typed, from an input
    // method, pasted or dropped.
    ui::filterTyping(Text1, fixedPartAccepts);
    ui::filterTyping(Text2, startNumberAccepts); // the standard context menu's paste goes through it too

    const QList<QWidget*> tabs{Command1,     Command2,  DBGrid1,  Command3, Command4, Text1,    Text2,    Drive1,
                               Dir1,         File1,     Command6, Command7, Text3,    Command8, Command5, Command9,
                               ProgressBar1, Command10, Text5,    Combo1,   Combo2,   Text6};
    for (int i = 1; i < tabs.size(); ++i)
        setTabOrder(tabs[i - 1], tabs[i]);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);

    connect(Drive1, &ui::DriveList::changed, this, &Form1::Drive1_Change);
    connect(Dir1, &ui::DirList::changed, this, &Form1::Dir1_Change);
    connect(Dir1, &ui::DirList::refused, this, &Form1::Dir1_Refused);
    connect(File1, &ui::FileList::clicked, this, &Form1::File1_Click);
    // Activation is a double click or Enter: either shows the scan. A double click on the
    // converted name edits it instead; on the locked cells or the record selector it shows the scan.
    connect(File1, &QAbstractItemView::activated, this, &Form1::File1_DblClick);
    connect(DBGrid1, &QAbstractItemView::activated, this, [this](const QModelIndex& i) { DBGrid1_DblClick(i.row()); });
    connect(DBGrid1->verticalHeader(), &QHeaderView::sectionDoubleClicked, this, &Form1::DBGrid1_DblClick);
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { DBGrid1_RowChange(current.row()); });
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &QWidget::close);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &Form1::Command6_Click);
    connect(Command7, &QPushButton::clicked, this, &Form1::Command7_Click);
    connect(Command8, &QPushButton::clicked, this, &Form1::Command8_Click);
    connect(Command9, &QPushButton::clicked, this, &Form1::Command9_Click);
    connect(Command10, &QPushButton::clicked, this, &Form1::Command10_Click);
    connect(Combo1, &ui::ComboBox::clicked, this, &Form1::Combo_Click);
    connect(Combo2, &ui::ComboBox::clicked, this, &Form1::Combo_Click);

    // The folder lists start on the process's current folder; nothing else is set at load.
    applyButtons();
    openAfterPaint_ = opening == Opening::AfterFirstPaint;
    if (!openAfterPaint_)
        openStartFolder();
    ui::installHelpKey(this);
    Form_Load();
    Command1->setFocus();
}

// Dir1's listing of its subfolders serves the file list and the converted-names check too.
void Form1::openStartFolder() {
    {
        const QSignalBlocker quiet(Dir1);
        Dir1->setPath(ui::currentFolder());
    }
    const auto listing = Dir1->takeListing();
    File1->setPath(Dir1->pathBytes(), listing.get());
    folderOpened(listing.get());
}

bool Form1::event(QEvent* e) {
    if (openAfterPaint_ && e->type() == QEvent::Paint) {
        openAfterPaint_ = false;
        // A folder of a million scans takes seconds to list: the window is up first.
        QTimer::singleShot(0, this, [this] {
            ui::BusyScope busy(this);
            openStartFolder();
        });
    }
    return QWidget::event(e);
}

void Form1::step(WorkStep w) {
    tifnamer::step(states_, w);
    applyButtons();
}

void Form1::applyButtons() {
    Command1->setEnabled(states_.command1);
    Command3->setEnabled(states_.command3);
    Command4->setEnabled(states_.command4);
    Command7->setEnabled(states_.command7);
    Command5->setEnabled(states_.command5);
}

// A pass cut short in this folder comes first: the user finishes it, rolls it back or leaves it,
// and the command that was asked for does not run this time. A recovery runs as a pass does, from
// whichever command finds the record. Hidden names left without a record are looked for as the
// folder opens (`leftovers`) and by a pass in its own listing, not by every command.
bool Form1::interruptedPassHandled(bool leftovers, const sys::FolderListing* listing) {
    ui::BusyScope busy(this);
    const RecoveryResult r = recoverInterruptedPass(folder(), leftovers, listing);
    if (r.result == Recovery::None)
        return false;
    const bool placed =
        r.result == Recovery::Finished || r.result == Recovery::RolledBack || r.result == Recovery::Partial;
    if (placed && !r.recordKept)
        step(r.converted ? WorkStep::RecoveredToRenamed : WorkStep::RecoveredToNamesMade);
    File1->refresh();
    askForRecord(); // left for later, or kept to try again
    sys::tell(r.messages);
    return true;
}

void Form1::showTable() {
    Data1->setDatabaseName(QByteArray::fromStdString(databasePath(folder())));
    askForRecord();
    QString why;
    if (!Data1->refresh(&why) && !why.isEmpty()) // with the engine's own words for the log
        sys::tell({why.toStdString() + "\n" + sys::fill(texts::kTableNotShown), sys::Icon::Exclamation, kTitle1,
                   Data1->model()->failureTechnical()});
}

void Form1::Form_Load() {
    for (const auto& s : kFixedLengthItems)
        Combo1->addItem(QString::fromStdString(s));
    for (const auto& s : kTotalLengthItems)
        Combo2->addItem(QString::fromStdString(s));
    // The texts stay "3" and "8", and so do the lists' current entries.
    Combo1->setText(QString::fromUtf8(kInitialFixedLength));
    Combo2->setText(QString::fromUtf8(kInitialTotalLength));
}

void Form1::Drive1_Change() {
    const QString drive = Drive1->drive();
    if (!Dir1->setPath(Drive1->currentFolder(drive))) {
        ui::msgBox(QString::fromStdString(sys::fill(texts::kDriveUnreadable, {{"drive", drive.toStdString()}})),
                   sys::Buttons::OK, sys::Icon::Exclamation, QString::fromStdString(kTitle2));
        Drive1->rememberFolder(Dir1->pathBytes());
    }
}

void Form1::Dir1_Change() {
    const auto listing = Dir1->takeListing();
    File1->setPath(Dir1->pathBytes(), listing.get());
    Drive1->rememberFolder(Dir1->pathBytes());
    folderOpened(listing.get());
}

// The naming buttons follow the folder's own table and files: names made earlier can be used, a
// renaming done earlier can be undone.
void Form1::folderOpened(const sys::FolderListing* listing) {
    lockFolder();
    // A pass cut short here, or hidden names one left behind (its database put back from before
    // it), are said as the folder opens; a folder without its database costs no extra listing.
    if (lock_.writable() && ::access(databasePath(folder()).c_str(), F_OK) == 0 &&
        interruptedPassHandled(true, listing))
        return;
    const FolderNaming naming = folderNaming(folder(), listing);
    step(naming == FolderNaming::Renamed     ? WorkStep::OpenedRenamedFolder
         : naming == FolderNaming::NamesMade ? WorkStep::OpenedNamedFolder
                                             : WorkStep::OpenedFolder);
}

// A folder with its database is this window's alone while it is the working folder; one without
// is locked only once Command1 writes there.
void Form1::lockFolder() {
    Data1->model()->storePending(); // into the folder being left, while its lock is still ours
    // The same folder opened again keeps its lock file: no moment in which another could take it.
    if (::access(databasePath(folder()).c_str(), F_OK) == 0)
        sys::tell(lock_.acquire(folder()).messages);
    else
        lock_.release();
    showWritable();
}

bool Form1::mayWrite(const std::string& notDone, bool creating) {
    const lock::Granted allowed = lock_.allowWrite(folder(), notDone, creating);
    sys::tell(allowed.messages);
    showWritable();
    return allowed.yes;
}

// Read-only work shows on the commands that would write, in the title and in the grid, which
// writes only into the working folder's database while its lock is ours.
void Form1::showWritable() {
    const QString why = QString::fromStdString(lock_.readOnlyReason());
    for (QPushButton* b : {Command1, Command3, Command4, Command7, Command5, Command8, Command9})
        ui::showReadOnly(b, why);
    setWindowTitle(why.isEmpty() ? kFormTitle : kFormTitle + QString::fromStdString(kReadOnlyTitle));
    const QByteArray& table = Data1->databasePathBytes();
    if (!why.isEmpty())
        Data1->model()->setReadOnly(why + QStringLiteral("\n") +
                                    QString::fromStdString(sys::fill(texts::kNamesNotChanged)));
    else if (!table.isEmpty() && table != QByteArray::fromStdString(databasePath(folder())))
        Data1->model()->setReadOnly(QString::fromStdString(gridOfEarlierFolderText(kDatabaseFile)));
    else if (!table.isEmpty() && table == recordIn_)
        Data1->model()->setReadOnly(
            QString::fromStdString(sys::fill(texts::kGridWhileRecordStands, {{"database", recordIn_.toStdString()}})));
    else
        Data1->model()->setReadOnly({});
}

// A record's sum ties it to 変換ＴＢ's names, so the grid takes no edit while one stands: a pass
// that could not undo or clear its record, a recovery left for later.
void Form1::askForRecord() {
    recordIn_ = passRecordStands(folder()) ? QByteArray::fromStdString(databasePath(folder())) : QByteArray();
    showWritable();
}

void Form1::Dir1_Refused(const QString& folder, const QString& why) {
    ui::msgBox(QString::fromStdString(sys::fill(texts::kFolderRefused, {{"folder", folder.toStdString()},
                                                                        {"cause", why.toStdString()},
                                                                        {"working", workingFolder().toStdString()}})),
               sys::Buttons::OK, sys::Icon::Exclamation, QString::fromStdString(kTitle2));
}

void Form1::File1_Click() {
    picked_ = File1->fileNameBytes();
    ui::setText(Text3, File1->fileName());
    Data1->setCaption(File1->fileName());
    Text3->repaint();
    showScan(picked_, false);
}

void Form1::File1_DblClick(const QModelIndex& index) {
    if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < File1->fileCount())
        showScan(File1->fileAt(static_cast<std::size_t>(index.row())), true);
}

void Form1::DBGrid1_DblClick(int row) {
    showScan(fileOfRow(row).toUtf8(), true);
}

void Form1::DBGrid1_RowChange(int row) {
    showScan(fileOfRow(row).toUtf8(), false);
}

// The name the row's file bears now: the converted name once the folder has been renamed, else
// the current name; the other when that one names no file.
QString Form1::fileOfRow(int row) const {
    auto* model = DBGrid1->model();
    if (row < 0 || row >= model->rowCount())
        return {};
    QString current = model->index(row, kCurrentColumn).data().toString();
    QString converted = model->index(row, kConvertedColumn).data().toString();
    if (states_.command5)
        std::swap(current, converted);
    struct stat st {};
    const QByteArray path = ui::joinPath(File1->pathBytes(), current.toUtf8());
    if (current.trimmed().isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return converted.trimmed().isEmpty() ? current : converted;
    return current;
}

// Shows the scan in the preview: opening it when asked, else only when it is open already.
void Form1::showScan(const QByteArray& name, bool open) {
    if (name.isEmpty() || (!open && (!preview_ || !preview_->isVisible())))
        return;
    if (!preview_) {
        preview_ = new ui::PreviewWindow(this);
        preview_->resize(ui::twips(6000), height());
        preview_->move(frameGeometry().topRight() + QPoint(8, 0));
    }
    preview_->showFile(ui::joinPath(File1->pathBytes(), name));
    if (open) {
        preview_->show();
        if (screen()) // beside the window where there is room, else over it, always on the screen
            ui::fitToScreen(preview_, screen()->availableGeometry());
        preview_->raise();
        preview_->activateWindow();
    }
}

void Form1::fitToScreen(const QRect& available) {
    scrolled_->fit(available); // the control that has the focus at the start is in view
}

void Form1::closeEvent(QCloseEvent* event) {
    // The program's one window goes, and its preview and the folder's lock with it.
    if (preview_)
        preview_->close();
    lock_.release();
    QWidget::closeEvent(event);
}

void Form1::Command1_Click() {
    ui::BusyScope busy(this); // a million records take seconds: the window paints, takes no input
    // Locked from its first write: the folder has no database yet.
    if (!mayWrite(sys::fill(texts::kDatabaseNotCreated), true))
        return;
    const CommandResult r = createConversionDatabase(folder());
    sys::tell(r.messages);
    if (r.done)
        step(WorkStep::TableFilled);
    else
        lockFolder(); // kept only where a database stands
}

void Form1::Command3_Click() {
    ui::BusyScope busy(this); // a million records take seconds: the window paints, takes no input
    if (!mayWrite(sys::fill(texts::kIndexNotCreated)))
        return;
    if (interruptedPassHandled())
        return;
    const CommandResult r = buildNameIndex(folder());
    sys::tell(r.messages);
    if (!r.done)
        return;
    showTable();
    step(WorkStep::Indexed);
}

void Form1::Command6_Click() {
    ui::BusyScope busy(this); // a million records take seconds: the window paints, takes no input
    if (lock_.state() == lock::State::Free)
        lockFolder(); // a database made since the folder was opened
    if (lock_.writable() && interruptedPassHandled())
        return;
    const std::string path = databasePath(folder());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        sys::warn(
            sys::fill(texts::kDatabaseMissing, {{"database", path}, {"notDone", sys::fill(texts::kTableNotShown)}}),
            kTitle1);
        return;
    }
    showTable();
}

void Form1::Command9_Click() {
    ui::BusyScope busy(this); // a million records take seconds: the window paints, takes no input
    if (!mayWrite(sys::fill(texts::kNamesNotCleared)))
        return;
    if (interruptedPassHandled())
        return;
    Data1->model()->storePending();
    const CommandResult r = clearConvertedNames(folder());
    sys::tell(r.messages);
    if (r.done)
        showTable();
}

void Form1::Command4_Click() {
    ui::BusyScope busy(this); // a million records take seconds: the window paints, takes no input
    if (!mayWrite(sys::fill(texts::kNamesNotChanged)))
        return;
    if (interruptedPassHandled())
        return;
    Data1->model()->storePending();
    const PatternTexts pattern{Text1->text().toStdString(), Text2->text().toStdString(), Text6->text().toStdString(),
                               Combo1->currentText().toStdString(), Combo2->currentText().toStdString()};
    const CommandResult r = makeConvertedNames(folder(), pattern);
    sys::tell(r.messages);
    if (!r.done)
        return;
    showTable();
    step(WorkStep::NamesMade);
    ui::setText(Text5, QString::number(r.named));
}

void Form1::Command7_Click() {
    pass(PassKind::Rename);
}

void Form1::Command5_Click() {
    pass(PassKind::RenameBack);
}

// The list shows the names the pass left before its message; the buttons follow the pass as it goes.
void Form1::pass(PassKind kind) {
    ui::BusyScope busy(this);
    if (!mayWrite(kind == PassKind::Rename ? kNothingRenamed : kNothingRenamedBack))
        return;
    if (interruptedPassHandled())
        return;
    Data1->model()->storePending();
    // Each button step is taken at its moment in the pass, while the window paints.
    const PassResult result = runPass(kind, folder(), Text5->text().toStdString(), *ProgressBar1, systemFileOps(),
                                      [this](WorkStep w) { step(w); });
    askForRecord();
    if ((result.end != PassEnd::Refused || result.tidied) && !followPass(result))
        File1->refresh();
    tell(result, *ProgressBar1);
}

// The file list after a pass that went through, from the renames it made: a million names need
// no second listing and sort.
bool Form1::followPass(const PassResult& result) {
    if (result.end != PassEnd::Done)
        return false;
    const auto& r = result.renamed;
    // The database is there (Command1 made it without the list's knowing), and so is a title.csv made.
    QList<QByteArray> present{QByteArray::fromStdString(kDatabaseFile)};
    if (!result.titleAdded.empty())
        present << QByteArray::fromStdString(result.titleAdded);
    return File1->followRenames(
        r.size(), [&r](std::size_t i) { return ui::FileList::RenamePair(*r[i].from, *r[i].to); }, present,
        QByteArray::fromStdString(result.titleRemoved));
}

void Form1::Command8_Click() {
    if (!mayWrite(sys::fill(texts::kFileNotDeleted)))
        return;
    // The picked name goes by its bytes while Text3 still shows it; a typed name by its text.
    const bool picked = !picked_.isEmpty() && Text3->text() == ui::shownName(picked_);
    const CommandResult r = deletePickedFile(folder(), picked ? picked_.toStdString() : Text3->text().toStdString());
    sys::tell(r.messages);
    if (r.done) {
        File1->refresh();
        ui::setText(Text3, QStringLiteral(" "));
    }
}

void Form1::Command10_Click() {
    ui::msgBox(QString::fromStdString(sys::fill(texts::kNoPrinter)), sys::Buttons::OK, sys::Icon::Information,
               QString::fromStdString(kTitle2Wide));
    ProgressBar1->setValue(0);
}

void Form1::Combo_Click() {
    const LengthRecompute r =
        recomputeVariableLength(Combo1->currentText().toStdString(), Combo2->currentText().toStdString());
    if (!r.written.empty())
        ui::setText(Text6, QString::fromStdString(r.written));
    if (r.refused) {
        Text6->repaint(); // the difference shows while the message is open
        ui::msgBox(QString::fromStdString(sys::fill(texts::kNoVariablePart)), sys::Buttons::OKCancel,
                   sys::Icon::Exclamation, QString::fromStdString(kTitle2Wide));
        Combo1->setText(QString::fromUtf8(kInitialFixedLength));
        Combo2->setText(QString::fromUtf8(kInitialTotalLength));
        ui::setText(Text6, QString::fromStdString(r.text6));
    }
    Text6->repaint();
}

} // namespace tifnamer
