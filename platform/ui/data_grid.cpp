// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/data_grid.h"

#include "platform/ask.h"
#include "platform/messages.h"
#include "platform/sqlite.h"
#include "platform/ui/busy.h"
#include "platform/ui/fonts_twips.h"
#include "platform/ui/message_box.h"
#include "platform/ui/texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

namespace ui {

namespace {
// Shows one SQLite table in an editable grid with record buttons. A refresh stores the pending
// edit, reopens the database and collects the row ids; the fields are then read in pages as the
// view asks for cells. Edits gather in the model for one row at a time and go out as a single
// UPDATE when the current row changes, the grid loses the focus or another refresh starts. The
// grid and the model share the pending row, and the model's refusal flag stops an open message box
// from causing a second store. Bind the grid to its control before refreshing, because loading
// uses the column fields that binding sets.
QString quoteIdent(const QString& s) {
    return QString::fromStdString(db::quoted(s.toStdString()));
}
QString say(const sys::Text& text, std::initializer_list<sys::Part> parts = {}) {
    return QString::fromStdString(sys::fill(text, parts));
}
std::string utf8(const QString& s) {
    return s.toStdString();
}
} // namespace

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}
TableModel::~TableModel() {
    close();
}

void TableModel::close() {
    db_.reset();
}

// Drops a pending edit without storing it, unlike load(), which tries to write it first.
void TableModel::clear() {
    beginResetModel();
    rowids_.clear();
    pages_.clear();
    fields_.clear();
    fieldOfColumn_.clear();
    pending_.clear();
    pendingRow_ = -1;
    close();
    endResetModel();
}

bool TableModel::load(const QByteArray& databaseBytes, const QString& table, QString* error) {
    const QString databasePath = QString::fromUtf8(databaseBytes); // for the messages
    // Must come before the reset: the pending edit belongs to the old connection and the old row
    // ids, and both are discarded below. A refused edit is dropped by storeRow(), so the load goes
    // on without it.
    storePending();
    beginResetModel();
    resetting_ = true; // what paints meanwhile (a large table ticks) shows no rows
    rowids_.clear();
    pages_.clear();
    fields_.clear();
    sizeOfField_.clear();
    fieldOfColumn_.clear();
    close();
    path_ = databasePath;
    table_ = table;
    // Emptied here so that a failure found by this code, such as a missing field, leaves no engine
    // text from an earlier load.
    technical_.clear();
    // Leaves the model empty and ends the reset begun above. An early return from here on has to
    // go through it, or the views would stay in the middle of a reset.
    auto fail = [&](const QString& why) {
        close();
        rowids_.clear();
        pages_.clear();
        fields_.clear();
        // Columns found before the failure would name fields no longer held.
        sizeOfField_.clear();
        fieldOfColumn_.clear();
        resetting_ = false;
        endResetModel();
        if (error)
            *error = why;
        return false;
    };
    // No database name set: the load fails with an empty reason, so the caller has no text to
    // show.
    if (databasePath.isEmpty())
        return fail(QString());
    try {
        db_ = db::Connection::open(databaseBytes.toStdString());
        // A page of rows is a few of the file's pages: the connection keeps no copy of the table,
        // which the row ids' reading would leave in its cache beside the passes' own.
        db_->exec("PRAGMA cache_size = -1024");
    } catch (const db::Error& e) {
        technical_ = e.technical();
        return fail(say(sys::texts::kGridCannotOpen, {{"path", utf8(databasePath)}, {"cause", e.what()}}));
    }
    try {
        for (const auto& c : db_->columns(table.toStdString())) {
            fields_ << QString::fromStdString(c.name);
            sizeOfField_.push_back(c.size);
        }
    } catch (const db::Error& e) {
        technical_ = e.technical();
        return fail(say(sys::texts::kGridCannotRead, {{"path", utf8(databasePath)}, {"cause", e.what()}}));
    }
    // A table that does not exist shows up here as one without columns, not as an engine error.
    if (fields_.isEmpty())
        return fail(say(sys::texts::kGridNoTable, {{"path", utf8(databasePath)}, {"table", utf8(table)}}));

    // Without column fields from bind(), the grid shows the table's fields in their own order.
    QStringList cols = columnFields_.isEmpty() ? fields_ : columnFields_;
    for (const QString& c : cols) {
        // Maps a grid column to its field's position, by exact name. With fields NO, NAME, SIZE
        // and grid columns SIZE, NO, fieldOfColumn_ becomes 2, 0.
        const int f = fields_.indexOf(c);
        if (f < 0)
            return fail(say(sys::texts::kGridNoField,
                            {{"path", utf8(databasePath)}, {"table", utf8(table)}, {"field", utf8(c)}}));
        fieldOfColumn_.push_back(f);
    }
    // The row ids in one statement, finalized at once: no read lock outlives the refresh.
    try {
        // The ascending order matters beyond display: page() asks for a range between two ids and
        // matches the rows in step with this list.
        db::Statement st(*db_, "SELECT rowid FROM " + quoteIdent(table).toStdString() + " ORDER BY rowid",
                         table.toStdString());
        while (st.step()) {
            rowids_.push_back(*st.integer(0));
            if (rowids_.size() % 4096 == 0)
                BusyScope::keepAlive(); // a million records take a while
        }
    } catch (const db::Error& e) {
        technical_ = e.technical();
        return fail(say(sys::texts::kGridCannotRead, {{"path", utf8(databasePath)}, {"cause", e.what()}}));
    }
    resetting_ = false;
    // Called after resetting_ is cleared, since page() gives nothing while it is set, and before
    // endResetModel(), so that the views find the page already kept. A failed read here does not
    // fail the load; the rows stay blank until read again.
    page(0); // the rows shown first, as the table stands at the refresh
    endResetModel();
    return true;
}

// An id that continues the last run adds no entry. For ids 1, 2, 3, 7, 8 the runs are {1, row 0}
// and {7, row 3}: at 7 the expected id is 1 + (3 - 0) = 4, so a new run starts; at 8 it is 7 + (4
// - 3) = 8, so the run goes on.
void TableModel::RowIds::push_back(qint64 id) {
    if (runs_.empty() || id != runs_.back().first + static_cast<qint64>(size_ - runs_.back().row))
        runs_.push_back({id, size_});
    ++size_;
}

// Finds the last run that starts at or before the row. With runs {1, row 0} and {7, row 3}, row 4
// falls in the second and gives 7 + (4 - 3) = 8. The row must be below size(); the first run
// starts at row 0, so there is then a run to step back to.
qint64 TableModel::RowIds::operator[](std::size_t row) const {
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), row, [](std::size_t r, const Run& run) { return r < run.row; });
    const Run& run = *(after - 1);
    return run.first + static_cast<qint64>(row - run.row);
}

// Gives 0 both when no database is open and when SQLite cannot tell.
std::int64_t TableModel::cacheBytes() const {
    int used = 0, highest = 0;
    if (!db_ || sqlite3_db_status(db_->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != SQLITE_OK)
        return 0;
    return used;
}

// Returns the page from the kept ones or reads it, or null when it cannot be had. The pointer
// holds until the next call, which may reorder or drop pages.
const TableModel::Page* TableModel::page(int number) const {
    for (auto it = pages_.begin(); it != pages_.end(); ++it)
        if (it->number == number) {
            // Moves the page found to the end and keeps the others in order: with pages 0, 1, 2
            // kept, a hit on 0 leaves 1, 2, 0. The front is therefore the page unused for longest.
            std::rotate(it, it + 1, pages_.end());
            return &pages_.back();
        }
    const std::size_t first = static_cast<std::size_t>(number) * kPageRows;
    if (resetting_ || first >= rowids_.size())
        return nullptr;
    // The last page may be short: of 600 rows, page 2 starts at row 512 and has 88.
    const std::size_t rows = std::min<std::size_t>(kPageRows, rowids_.size() - first);
    const std::size_t n = static_cast<std::size_t>(fields_.size());
    // The cells start as invalid variants, which is how a null field and a vanished row remain
    // blank.
    Page p{number, std::vector<QVariant>(rows * n)};
    if (!db_ || rows == 0)
        return nullptr;
    // The page's rows by their ids; a row gone since the refresh stays blank, one added is not shown.
    try {
        db::Statement st(*db_,
                         "SELECT rowid, * FROM " + quoteIdent(table_).toStdString() +
                             " WHERE rowid BETWEEN ? AND ? ORDER BY rowid",
                         table_.toStdString());
        st.bind(1, rowids_[first]).bind(2, rowids_[first + rows - 1]);
        std::size_t r = 0;
        while (r < rows && st.step()) {
            const qint64 id = *st.integer(0);
            // Steps over rows that are gone. If the held ids are 5, 6, 9 and the table now has 5,
            // 7, 9, then 5 fills the first row, 7 moves past 6 and is itself skipped as new, and 9
            // fills the third; the second stays blank.
            while (r < rows && rowids_[first + r] < id)
                ++r;
            if (r == rows || rowids_[first + r] != id)
                continue;
            for (std::size_t i = 0; i < n; ++i) {
                // Column 0 of the statement is the rowid, so the fields start at 1.
                const int col = static_cast<int>(i) + 1;
                QVariant& cell = p.cells[r * n + i];
                switch (st.kind(col)) {
                case db::Statement::Kind::Null:
                    break;
                // Integers stay numbers, because recordName() words a numeric key differently from
                // a text one. Other kinds are taken as UTF-8 text.
                case db::Statement::Kind::Integer:
                    cell = static_cast<qlonglong>(*st.integer(col));
                    break;
                default: {
                    const std::string_view t = st.textView(col);
                    cell = QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
                }
                }
            }
            ++r;
            ++rowsFetched_;
        }
    } catch (const db::Error&) {
        return nullptr; // blank while the table cannot be read (a pass holds it); read again when shown again
    }
    // Reached only after a successful read, so a page that could not be read neither pushes out a
    // kept one nor is kept itself.
    if (pages_.size() >= kPagesKept) {
        // The row being edited keeps its page: a refusal names the record as it was shown.
        auto old = pages_.begin();
        if (pendingRow_ >= 0 && old->number == pendingRow_ / kPageRows)
            ++old;
        pages_.erase(old);
    }
    pages_.push_back(std::move(p));
    return &pages_.back();
}

// The reference points into a kept page and holds until the next page() call. Row 300 with 5
// fields is on page 1 at row 44, so field 2 is cell 44 * 5 + 2 = 222.
const QVariant& TableModel::cell(int row, int field) const {
    static const QVariant blank;
    const Page* p = page(row / kPageRows);
    if (!p)
        return blank;
    const std::size_t at = static_cast<std::size_t>(row % kPageRows) * fields_.size() + field;
    return at < p->cells.size() ? p->cells[at] : blank;
}

// A valid parent has no rows: the table is flat, and Qt asks this of cells too.
int TableModel::rowCount(const QModelIndex& p) const {
    return p.isValid() ? 0 : static_cast<int>(rowids_.size());
}
int TableModel::columnCount(const QModelIndex& p) const {
    return p.isValid() ? 0 : static_cast<int>(fieldOfColumn_.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const int f = fieldOfColumn_[index.column()];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // A pending value hides the stored one, so the user sees the edit before it is written.
        if (index.row() == pendingRow_) {
            auto it = pending_.find(f);
            if (it != pending_.end())
                return it->second;
        }
        return cell(index.row(), f);
    }
    if (role == Qt::TextAlignmentRole && index.column() < static_cast<int>(align_.size()))
        return QVariant::fromValue(align_[index.column()] | Qt::AlignVCenter);
    return {};
}

QVariant TableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (o == Qt::Horizontal)
        return section < static_cast<int>(fieldOfColumn_.size()) ? fields_[fieldOfColumn_[section]] : QVariant();
    // The pencil marks the row with an unwritten edit; other rows get an empty heading instead of
    // Qt's row number.
    return section == pendingRow_ ? QStringLiteral("✎") : QString();
}

// Only locked columns lose the editable flag. A read-only reason leaves it set on purpose of
// DBGrid::edit(), which answers with the reason only for cells that are otherwise editable.
Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.isValid() && std::find(locked_.begin(), locked_.end(), index.column()) == locked_.end())
        f |= Qt::ItemIsEditable;
    return f;
}

// Reads the key through cell(), not data(), so a record whose key is being edited is still named
// by its stored key. Without a known key field it uses the row number counted from 1.
QString TableModel::recordName(int row) const {
    const int f = keyField_.isEmpty() ? -1 : static_cast<int>(fields_.indexOf(keyField_));
    if (f < 0)
        return say(sys::texts::kGridRow, {{"row", std::to_string(row + 1)}});
    const QVariant& key = cell(row, f);
    if (key.typeId() == QMetaType::LongLong)
        return say(sys::texts::kGridRecordNumbered, {{"field", utf8(keyField_)}, {"key", utf8(key.toString())}});
    return say(sys::texts::kGridRecordNamed, {{"field", utf8(keyField_)}, {"key", utf8(key.toString())}});
}

namespace {

// A refusal shown while a mouse press moves the focus out of the editor: the box takes the
// release, so the button pressed would stay down and never be clicked. Once the press has
// reached it and the mouse is up, the button is clicked, as the user meant.
void refuseKeepingTheClick(const std::function<void()>& showRefusal) {
    // A guarded pointer, since the button may be destroyed while the box is open.
    QPointer<QAbstractButton> pressed;
    if (QGuiApplication::mouseButtons() & Qt::LeftButton)
        pressed = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    showRefusal();
    if (!pressed)
        return;
    // Delayed until control is back in the event loop, so that the press has been delivered to the
    // button. If the button is not down by then, or the mouse is still held, nothing is clicked.
    QTimer::singleShot(0, pressed, [pressed] {
        if (pressed && pressed->isDown() && QGuiApplication::mouseButtons() == Qt::NoButton) {
            pressed->setDown(false);
            pressed->click();
        }
    });
}

} // namespace

// Takes the value into the pending edit without writing to the database; storeRow() does that
// later.
bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (refusing_ || !readOnly_.isEmpty() || role != Qt::EditRole || !index.isValid() ||
        !(flags(index) & Qt::ItemIsEditable))
        return false;
    // One row can be pending at a time. An edit in another row stores the first one, and if that
    // is refused the new edit is refused with it.
    if (pendingRow_ >= 0 && pendingRow_ != index.row() && !storeRow(pendingRow_))
        return false;
    const int f = fieldOfColumn_[index.column()];
    const QString text = value.toString();
    const int size = sizeOfField_[f];
    // Counts code points, not QString's UTF-16 units: a character outside the basic plane counts
    // as 1 here, where QString::size() would say 2. A size of 0 or less means no limit.
    const auto length = text.toUcs4().size();
    if (size > 0 && length > size) {
        // The open box takes the focus from the editor, which then commits the same text again.
        refusing_ = true;
        refuseKeepingTheClick([&] {
            msgBox(say(sys::texts::kGridTooLong, {{"record", utf8(recordName(index.row()))},
                                                  {"field", utf8(fields_[f])},
                                                  {"input", utf8(text)},
                                                  {"length", std::to_string(length)},
                                                  {"size", std::to_string(size)}}),
                   sys::Buttons::OK, sys::Icon::Exclamation, title_);
        });
        refusing_ = false;
        return false;
    }
    pendingRow_ = index.row();
    // Keyed by field, so a second edit of the same cell replaces the first, and edits to several
    // cells of the row go out together.
    pending_[f] = text;
    emit dataChanged(index, index);
    emit headerDataChanged(Qt::Vertical, index.row(), index.row());
    return true;
}

bool TableModel::revertPending() {
    if (pendingRow_ < 0)
        return false;
    // Kept aside because the pending state is cleared before the signals; views that repaint on
    // them then read the stored values.
    const int row = pendingRow_;
    pending_.clear();
    pendingRow_ = -1;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

bool TableModel::storePending() {
    return pendingRow_ < 0 || storeRow(pendingRow_);
}

// Writes the row's pending fields in one UPDATE. True also means there was nothing to do: another
// row, no pending values, or a refusal box already open.
bool TableModel::storeRow(int row) {
    if (refusing_ || row != pendingRow_ || pending_.empty())
        return true;
    QStringList sets;
    for (const auto& [f, v] : pending_)
        sets << quoteIdent(fields_[f]) + QStringLiteral(" = ?");
    QString why;
    std::string technical; // the engine's own words, for the log
    if (!db_) {
        why = say(sys::texts::kGridNotOpen);
    } else {
        try {
            // Both names go into one arg() call, which replaces them in a single pass; a field
            // name containing %2 would be altered by chained calls.
            db::Statement st(*db_,
                             QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                                 .arg(quoteIdent(table_), sets.join(QStringLiteral(", ")))
                                 .toStdString(),
                             table_.toStdString());
            // Walks the map in the same order as the SET list above, so values and placeholders
            // agree. With fields 1 and 3 pending they bind to 1 and 2, and the row id to 3.
            int i = 1;
            for (const auto& [f, v] : pending_)
                st.bind(i++, v.toString().toStdString());
            st.bind(i, rowids_[row]);
            // No row changed means that the record has gone since the refresh, which SQLite does
            // not report as an error.
            if (st.run() == 0)
                why = say(sys::texts::kGridNoRecord);
        } catch (const db::Error& e) {
            why = QString::fromStdString(e.what());
            technical = e.technical();
        }
    }
    if (!why.isEmpty()) {
        // Dropped before the box opens: the grid's focus-out would otherwise store it once more.
        pending_.clear();
        pendingRow_ = -1;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
        refusing_ = true;
        refuseKeepingTheClick([&] {
            sys::tell({utf8(say(sys::texts::kGridNotSaved,
                                {{"record", utf8(recordName(row))}, {"path", utf8(path_)}, {"cause", utf8(why)}})),
                       sys::Icon::Exclamation, utf8(title_), technical});
        });
        refusing_ = false;
        return false;
    }
    for (Page& p : pages_) // as stored; a page not kept is read again as it is
        if (p.number == row / kPageRows)
            for (const auto& [f, v] : pending_)
                p.cells[static_cast<std::size_t>(row % kPageRows) * fields_.size() + f] = v;
    pending_.clear();
    pendingRow_ = -1;
    // Only the heading changes, to remove the pencil; the cells already showed the pending text.
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
    setFrameShape(QFrame::Box); // BorderStyle 1, fixed single
    setFrameShadow(QFrame::Plain);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded); // ScrollBars 4, automatic
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    setStyleSheet(QStringLiteral("QTableView { gridline-color: #808080; }")); // dark grey dividers
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setTabKeyNavigation(false);         // Tab leaves the grid, as the desktop's grid did
    setTextElideMode(Qt::ElideNone);    // a long cell is cut at the divider, not shortened with dots
    setWordWrap(false);                 // a wrapped cell's last line gets the dots all the same
    verticalHeader()->setVisible(true); // record selectors
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive); // AllowRowSizing
    verticalHeader()->setDefaultSectionSize(22);
    verticalHeader()->setMinimumWidth(14);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
}

void DBGrid::setFonts(const QFont& cells, const QFont& headings) {
    setFont(cells);
    horizontalHeader()->setFont(headings);
    verticalHeader()->setFont(headings);
    // Sized from the cell font, with 4 pixels to spare, so that a larger font is not cut.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(cells).height() + 4);
}

// Connects the grid, the control and its model. The captions double as field names, and the model
// uses them at its next load, so bind before refresh().
void DBGrid::bind(DataControl* control, std::vector<GridColumn> columns) {
    data_ = control;
    columns_ = std::move(columns);
    QStringList fields;
    std::vector<int> locked;
    std::vector<Qt::Alignment> align;
    for (size_t i = 0; i < columns_.size(); ++i) {
        fields << columns_[i].caption;
        align.push_back(columns_[i].alignment);
        if (columns_[i].locked)
            locked.push_back(static_cast<int>(i));
    }
    control->model()->setColumnFields(fields);
    control->model()->setLockedColumns(locked);
    control->model()->setAlignments(align);
    setModel(control->model());
    control->setGrid(this);
    // The widths are set again after a reset, as the header may lose them. Connected after
    // setModel(), so the view's own handling of the reset runs first.
    QObject::connect(control->model(), &QAbstractItemModel::modelReset, this, [this] { applyColumns(); });
    applyColumns();
}

void DBGrid::applyColumns() {
    for (size_t i = 0; i < columns_.size(); ++i)
        setColumnWidth(static_cast<int>(i), twips(columns_[i].widthTwips));
}

void DBGrid::focusOutEvent(QFocusEvent* e) {
    QTableView::focusOutEvent(e);
    // A click on a command button leaves the grid: the edit is stored before the command runs.
    if (data_ && state() != QAbstractItemView::EditingState)
        data_->model()->storePending();
}

void DBGrid::keyPressEvent(QKeyEvent* e) {
    // revertPending() stands last because it changes the model: it runs only when no editor is
    // open and the current row is the pending one. Otherwise Esc goes on to the view.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && data_ &&
        state() != QAbstractItemView::EditingState && currentIndex().isValid() &&
        data_->model()->pendingRow() == currentIndex().row() && data_->model()->revertPending())
        return;
    QTableView::keyPressEvent(e);
}

bool DBGrid::viewportEvent(QEvent* e) {
    if (e->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(e);
    auto* help = static_cast<QHelpEvent*>(e);
    const QModelIndex i = indexAt(help->pos());
    const QString text = i.data(Qt::DisplayRole).toString();
    const QRect cell = visualRect(i);
    // The item view leaves a margin of the focus frame and one pixel on either side of the text.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    if (i.isValid() && QFontMetrics(font()).horizontalAdvance(text) + margin > cell.width())
        QToolTip::showText(help->globalPos(), plainToolTip(text), viewport(), cell);
    else
        QToolTip::hideText();
    return true;
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Moving within a row keeps its edit pending. storeRow() returns at once when the row left has
    // none.
    if (data_ && previous.isValid() && current.row() != previous.row())
        data_->model()->storeRow(previous.row());
}

bool DBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    auto* m = qobject_cast<TableModel*>(model());
    // Locked cells and a model without a read-only reason take the view's usual path.
    if (!m || m->readOnlyReason().isEmpty() || !index.isValid() || !(index.flags() & Qt::ItemIsEditable))
        return QTableView::edit(index, trigger, event);
    // What the user did to edit the cell is answered with the reason; the program's own edit is not.
    if (trigger != QAbstractItemView::AllEditTriggers && (editTriggers() & trigger))
        msgBox(m->readOnlyReason(), sys::Buttons::OK, sys::Icon::Exclamation, m->messageTitle());
    return false;
}

DataControl::DataControl(QWidget* parent) : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    // The number passed as how selects the step in move(): 0 first, 1 previous, 2 next, 3 last.
    // The buttons appear in the order of these calls, with the caption between them.
    auto button = [&](const QString& text, int how, const QString& name) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setAccessibleName(name); // the arrows read as words
        b->setToolTip(name);
        b->setAutoRaise(false);
        b->setFixedWidth(20);
        // A click also leaves the focus in the grid, so a pending edit is stored by the change of
        // row and not by focusOutEvent().
        b->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        QObject::connect(b, &QToolButton::clicked, this, [this, how] { move(how); });
        lay->addWidget(b);
    };
    button(QStringLiteral("|◀"), 0, QStringLiteral("先頭の記録"));
    button(QStringLiteral("◀"), 1, QStringLiteral("前の記録"));
    caption_ = new QLabel(this);
    caption_->setTextFormat(Qt::PlainText); // a file's name, never markup
    caption_->setFrameShape(QFrame::Panel);
    caption_->setFrameShadow(QFrame::Sunken);
    caption_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lay->addWidget(caption_);
    button(QStringLiteral("▶"), 2, QStringLiteral("次の記録"));
    button(QStringLiteral("▶|"), 3, QStringLiteral("最後の記録"));
}

QString DataControl::caption() const {
    return caption_->text();
}
void DataControl::setCaption(const QString& c) {
    caption_->setText(c);
}

// Writes to error on success too, where the text is empty, so the return value is what tells
// success.
bool DataControl::refresh(QString* error) {
    QString why;
    const bool ok = model_.load(databasePath_, recordSource_, &why);
    if (error)
        *error = why;
    return ok;
}

// Moves the grid's current cell and keeps its column. The change of row goes through
// DBGrid::currentChanged(), which stores the pending edit.
void DataControl::move(int how) {
    if (!grid_ || model_.rowCount() == 0)
        return;
    const int last = model_.rowCount() - 1;
    const int cur = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : 0;
    const int col = grid_->currentIndex().isValid() ? grid_->currentIndex().column() : 0;
    // Clamped at both ends: with 10 rows, next from row 9 stays at min(9, 10) = 9, and previous
    // from row 0 stays at 0.
    const int row = how == 0 ? 0 : how == 1 ? std::max(0, cur - 1) : how == 2 ? std::min(last, cur + 1) : last;
    grid_->setCurrentIndex(model_.index(row, col));
}

} // namespace ui
