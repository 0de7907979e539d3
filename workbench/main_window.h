// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// tifnamer's one window, Form1. The controls keep the names of the window so that a reader can
// hold the window and the code side by side; each handler reads the controls, calls the command's
// function, and sets the buttons.

#include "platform/toolkit.h"
#include "platform/ui/preview.h"
#include "platform/ui/screen_fit.h"
#include "workbench/button_states.h"
#include "workbench/folder_lock.h"
#include "workbench/journal.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace tifnamer {

struct PassResult;

class Form1 : public QWidget {
    Q_OBJECT
public:
    // Now: the folder is listed in the constructor. AfterFirstPaint (the program's start): the
    // window paints first and lists its folder right after, showing the busy cursor meanwhile.
    enum class Opening { Now, AfterFirstPaint };
    explicit Form1(QWidget* parent = nullptr, Opening opening = Opening::Now);

    // The working folder: the path of the file list at the moment a command runs.
    QString workingFolder() const { return File1->path(); }
    const ButtonStates& buttonStates() const { return states_; }
    // The working folder's lock: held while the folder has its database (workbench/folder_lock.h).
    const lock::FolderLock& folderLock() const { return lock_; }

    QPushButton* Command1; // 変換データベース（ＦＤＢ）新規作成: creates the conversion database
    QPushButton* Command2; // 終了: exit
    ui::DBGrid* DBGrid1;   // the conversion table; the user corrects converted names here
    QPushButton* Command3; // データベース・インデックス作成: builds the name index, shows the table
    QPushButton* Command4; // 変換名 作成: makes the converted names
    QLineEdit* Text1;      // fixed part
    QLineEdit* Text2;      // start number
    QLabel* Label1;        // ．ＴＩＦ
    ui::DriveList* Drive1; // file systems
    ui::DirList* Dir1;     // folders
    ui::FileList* File1;   // the working folder's files
    QPushButton* Command6; // 表 示: shows the table
    QPushButton* Command7; // 書き換え: renames the files and writes title.csv
    QLineEdit* Text3;      // the picked file name
    QPushButton* Command8; // ファィル削除: deletes the picked file
    QPushButton* Command5; // 元に戻す: renames the files back
    QLabel* Label4;        // version
    QPushButton* Command9; // 変換名消去: clears the converted names
    ui::ProgressBar* ProgressBar1;
    QPushButton* Command10; // 作業報告書の印刷: print command
    QLineEdit* Text5;       // count of named records, the progress maximum
    ui::ComboBox* Combo1;   // fixed-part length
    ui::ComboBox* Combo2;   // total length
    QLabel* Label2;         // 総桁数
    QLabel* Label3;         // 固定部
    QLineEdit* Text6;       // variable-part length
    QLabel* Label6;         // 可変部
    ui::DataControl* Data1; // the grid's own connection

    // The look at a scan opened by a double click on File1 or the grid; null until then.
    ui::PreviewWindow* preview() const { return preview_; }

    // On a screen smaller than the window (a high scale on a small display) the window is made to
    // fit the available area, and its content scrolls so that every control can be reached.
    void fitToScreen(const QRect& available);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool openAfterPaint_ = false;
    void Form_Load();
    void Drive1_Change();
    void Dir1_Change();
    void Dir1_Refused(const QString& folder, const QString& why);
    void File1_Click();
    void File1_DblClick(const QModelIndex& index);
    void DBGrid1_DblClick(int row);
    void DBGrid1_RowChange(int row);
    void Command1_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Command7_Click();
    void Command8_Click();
    void Command9_Click();
    void Command10_Click();
    void Combo_Click();

    void pass(PassKind kind); // Command7 and Command5
    bool followPass(const PassResult& result);
    bool interruptedPassHandled(bool leftovers = false, const sys::FolderListing* listing = nullptr);
    void folderOpened(const sys::FolderListing* listing = nullptr); // Dir1's listing of the folder, when it has one
    void openStartFolder();
    void lockFolder();
    bool mayWrite(const std::string& notDone, bool creating = false);
    void showWritable();
    void askForRecord(); // whether a pass record stands in the folder's database, for the grid
    void step(WorkStep w);
    void applyButtons();
    void showTable();
    // The working folder as the file system's bytes, which need not be UTF-8.
    std::string folder() const { return File1->pathBytes().toStdString(); }
    QString fileOfRow(int row) const;
    void showScan(const QByteArray& name, bool open);

    lock::FolderLock lock_;
    ButtonStates states_;
    QByteArray picked_;   // the bytes of the name last picked in File1, which Text3 shows
    QByteArray recordIn_; // the database in which a pass record stood when last asked; empty for none
    ui::PreviewWindow* preview_ = nullptr;
    ui::ScrolledLayout* scrolled_; // its scroll bars show only while the window is smaller than its layout
};

} // namespace tifnamer
