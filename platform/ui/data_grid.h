// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The data control and its data-bound grid over one SQLite table.

#include "platform/messages.h"
#include "platform/sqlite.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QString>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace ui {

// The table the data control shows. A Refresh reads the records' row ids; their fields are read
// as the grid shows them, a page of rows in one statement, and a few pages kept: a table of a
// million records costs its row ids, not a million rows of text. No statement (and no read lock)
// stays open between reads; an edit is written when the user leaves the row.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(QObject* parent = nullptr);
    ~TableModel() override;

    // Opens the file (never creates it) and reads the table; on failure the model is empty and
    // the text says what is missing.
    bool load(const QByteArray& databasePath, const QString& table, QString* error);
    // The engine's own words (the operation, the file) for the last load that the engine failed,
    // for the program's log (sys::Message::technical); empty otherwise.
    const std::string& failureTechnical() const { return technical_; }
    void clear();
    void setLockedColumns(std::vector<int> cols) { locked_ = std::move(cols); }
    void setColumnFields(QStringList fields) { columnFields_ = std::move(fields); }
    void setAlignments(std::vector<Qt::Alignment> a) { align_ = std::move(a); }
    // The title of the messages about refused edits: the program's own.
    void setMessageTitle(QString t) { title_ = std::move(t); }
    // While a reason is set, no edit is taken: the grid says the reason instead of opening an editor.
    void setReadOnly(QString why) { readOnly_ = std::move(why); }
    const QString& readOnlyReason() const { return readOnly_; }
    const QString& messageTitle() const { return title_; }
    // The field by which those messages name a record ("NO 2", "ＩＤ名「A001」"); the row
    // number when none is set.
    void setRecordKey(QString field) { keyField_ = std::move(field); }

    int rowCount(const QModelIndex& = {}) const override;
    int columnCount(const QModelIndex& = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Writes the pending edit of a row; false (with a message shown) when it was refused.
    bool storeRow(int row);
    bool storePending();
    bool hasPending() const { return pendingRow_ >= 0; }
    int pendingRow() const { return pendingRow_; }
    // Drops the row's pending edit, as Esc does in the desktop's grid; false when there was none.
    bool revertPending();

    // Rows read from the table since the model was made, for the tests.
    std::uint64_t rowsFetched() const { return rowsFetched_; }
    // Bytes of the file's pages the grid's connection holds, for the tests.
    std::int64_t cacheBytes() const;
    static constexpr int kPageRows = 256;
    static constexpr std::size_t kPagesKept = 16;

private:
    void close();
    QString recordName(int row) const; // "NO 2 ", "ＩＤ名「A001」": what comes before "の"
    // The row's field, read with its page when that is not kept.
    const QVariant& cell(int row, int field) const;
    struct Page {
        int number = 0;
        std::vector<QVariant> cells; // row-major, fields_.size() a row
    };
    const Page* page(int number) const;
    mutable std::optional<db::Connection> db_; // read from as the grid shows rows
    QString path_, table_;
    QStringList fields_;       // of the table, in order
    QStringList columnFields_; // of the grid's columns
    std::vector<int> fieldOfColumn_;
    std::vector<int> sizeOfField_;
    std::vector<int> locked_;
    std::vector<Qt::Alignment> align_;
    // The rows' ids in the table's order, as runs of consecutive ids: a table numbered from one
    // end to the other, as Command1 makes it, is one run, not 8 bytes a row.
    class RowIds {
    public:
        void clear() {
            runs_.clear();
            size_ = 0;
        }
        void push_back(qint64 id);
        std::size_t size() const { return size_; }
        qint64 operator[](std::size_t row) const;

    private:
        struct Run {
            qint64 first; // the id of the run's first row
            std::size_t row;
        };
        std::vector<Run> runs_;
        std::size_t size_ = 0;
    };
    RowIds rowids_;
    mutable std::vector<Page> pages_; // the last used last
    mutable std::uint64_t rowsFetched_ = 0;
    bool resetting_ = false; // between the reset's begin and end
    QString title_ = QString::fromStdString(sys::fill(sys::texts::kGridTitle));
    QString keyField_;
    std::string technical_;
    QString readOnly_;
    int pendingRow_ = -1;
    std::map<int, QVariant> pending_;
    bool refusing_ = false; // a refusal box is open; the editor's focus-out must not ask again
};

struct GridColumn {
    QString caption; // also the field it shows
    Qt::Alignment alignment;
    bool locked;
    int widthTwips;
};

class DataControl;

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);
    void bind(DataControl* control, std::vector<GridColumn> columns);
    void setFonts(const QFont& cells, const QFont& headings);

protected:
    void focusOutEvent(QFocusEvent* e) override;
    // Esc on a row with a pending edit takes the edit back (Esc in an open editor only closes it).
    void keyPressEvent(QKeyEvent* e) override;
    // A cell cut at its divider shows its whole text as a tooltip.
    bool viewportEvent(QEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    DataControl* data_ = nullptr;
    std::vector<GridColumn> columns_;
    friend class DataControl;
    void applyColumns();
};

class DataControl : public QWidget {
    Q_OBJECT
public:
    explicit DataControl(QWidget* parent = nullptr);
    QString databaseName() const { return QString::fromUtf8(databasePath_); }
    void setDatabaseName(const QString& path) { databasePath_ = path.toUtf8(); }
    // The path as the file system's bytes, which need not be UTF-8 (a folder from an old archive).
    void setDatabaseName(const QByteArray& path) { databasePath_ = path; }
    const QByteArray& databasePathBytes() const { return databasePath_; }
    QString recordSource() const { return recordSource_; }
    void setRecordSource(const QString& t) { recordSource_ = t; }
    QString caption() const;
    void setCaption(const QString& c);
    // Reopens the database and the table; the grid re-reads it. Returns false with the reason
    // when the database or the table cannot be opened (the grid is then empty).
    bool refresh(QString* error = nullptr);
    TableModel* model() { return &model_; }
    void setGrid(DBGrid* g) { grid_ = g; }

private:
    void move(int how);
    QByteArray databasePath_;
    QString recordSource_;
    QLabel* caption_;
    TableModel model_;
    DBGrid* grid_ = nullptr;
};

} // namespace ui
