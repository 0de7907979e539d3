// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// namebook's one window, Form1, over the table "ファイル名" of fildb1.mdb. The controls keep the
// names of the window; the three working buttons call the commands, the others have no behaviour.

#include "platform/toolkit.h"
#include "workbench/folder_lock.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <iostream>
#include <ostream>

namespace namebook {

class Form1 : public QWidget {
    Q_OBJECT
public:
    // The data control opens the database at once; the trace receives the debugging listing.
    explicit Form1(const QString& databasePath, std::ostream& trace = std::cerr, QWidget* parent = nullptr);

    ui::DataControl* Data1; // the grid's own connection
    ui::DBGrid* DBGrid1;    // the table; only 変更名 can be edited
    QPushButton* Command1;  // 全データデバック表示: the debugging listing
    QLineEdit* Text1;       // no behaviour
    QLineEdit* Text2;       // no behaviour
    QLineEdit* Text3;       // no behaviour, locked
    QPushButton* Command2;  // 全データ削除: deletes every record
    QPushButton* Command4;  // 変更名自動付加: no behaviour
    QPushButton* Command3;  // 終了: exit

    // fildb1.mdb's lock: held while the window has it open (workbench/folder_lock.h).
    const lock::FolderLock& folderLock() const { return lock_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void openTable();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void showWritable();
    std::string folder() const;

    std::ostream& trace_;
    lock::FolderLock lock_;
};

} // namespace namebook
