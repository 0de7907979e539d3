#include "platform/toolkit.h"

#include "platform/error_text.h"
#include "platform/help_window.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

// ---- Places and fonts -------------------------------------------------------------------------

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

void installFontSubstitutes() {
    QFont::insertSubstitution(kPGothic, QStringLiteral("IPAPGothic"));
    QFont::insertSubstitution(kGothic, QStringLiteral("IPAGothic"));
}

QFont pGothic(double points, bool bold) {
    QFont f(kPGothic);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

bool installQtTranslation() {
    static QPointer<QTranslator> qt; // goes with the application that owns it
    if (qt)
        return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    // Japanese whatever the desktop's language: the programs' own texts are Japanese too.
    if (!t->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(t)) {
        delete t;
        return false;
    }
    qt = t;
    return true;
}

void setUpApplication() {
    installFontSubstitutes();
    installQtTranslation();
    // The toolkit's default on the Japanese desktop the programs were made for.
    QApplication::setFont(pGothic(9));
}

// ---- Message box ------------------------------------------------------------------------------

namespace {
MessageScript* g_script = nullptr;

// F1 opens the programs' own manual at the box's context, at the entry of the message shown. The
// help file the box names is the one the programs were written with; the manual takes its place.
class HelpKeyFilter : public QObject {
public:
    HelpKeyFilter(QString text, int context) : text_(std::move(text)), context_(context) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
            openHelp(context_, text_, true);
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    QString text_;
    int context_;
};
} // namespace

MessageScript::MessageScript(std::deque<int> answers) : answers_(std::move(answers)), previous_(g_script) {
    g_script = this;
}
MessageScript::~MessageScript() { g_script = previous_; }

int msgBox(const QString& text, int code, const QString& title, const QString& helpFile, int helpContext) {
    if (g_script) {
        g_script->shown_.push_back({text, code, title});
        if (g_script->answers_.empty())
            return vbOK;
        const int a = g_script->answers_.front();
        g_script->answers_.pop_front();
        return a;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(text);
    const int icon = code & 0x70;
    box.setIcon(icon == vbInformation    ? QMessageBox::Information
                : icon == vbExclamation  ? QMessageBox::Warning
                : icon == vbCritical     ? QMessageBox::Critical
                                         : QMessageBox::NoIcon);
    QPushButton* ok = nullptr;
    QPushButton* no = nullptr;
    QPushButton* cancel = nullptr;
    if ((code & 0x0F) == vbYesNoCancel) {
        ok = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
        no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
        cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    } else {
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        if ((code & 0x0F) == vbOKCancel)
            cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    }
    box.setDefaultButton(ok);
    if (cancel)
        box.setEscapeButton(cancel);
    Q_UNUSED(helpFile);
    HelpKeyFilter help(text, helpContext);
    box.installEventFilter(&help);
    // A click queued during a pass must not answer the box unread; the box takes input itself.
    BusyScope::pause();
    box.exec();
    BusyScope::resume();
    if (cancel && box.clickedButton() == cancel)
        return vbCancel;
    if (no && box.clickedButton() == no)
        return vbNo;
    return (code & 0x0F) == vbYesNoCancel ? vbYes : vbOK;
}

int msgBox(const std::string& text, int code, const std::string& title) {
    return msgBox(QString::fromStdString(text), code, QString::fromStdString(title));
}

void beep() {
    if (g_script) {
        ++g_script->beeps_;
        return;
    }
    QApplication::beep();
}

// ---- Progress bar -----------------------------------------------------------------------------

bool ProgressSink::setMaxText(const QString& text) {
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok)
        return false;
    setMax(static_cast<long>(std::clamp(d, -2147483648.0, 2147483647.0)));
    return true;
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    QProgressBar::setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(false);
}

void ProgressBar::setMin(long v) {
    QProgressBar::setMinimum(static_cast<int>(v));
    value_ = QProgressBar::value();
}

void ProgressBar::setMax(long v) {
    QProgressBar::setMaximum(static_cast<int>(v));
    value_ = QProgressBar::value();
}

void ProgressBar::setValue(long v) {
    BusyScope::keepAlive();
    value_ = std::clamp<long>(v, minimum(), std::max<long>(minimum(), maximum()));
    if (value_ == QProgressBar::value())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (value_ == minimum() || value_ == maximum() || now - lastShown_ >= 100) {
        lastShown_ = now;
        present();
    }
}

void ProgressBar::present() {
    // QProgressBar repaints at once whenever the bar grows by a pixel; the paint is done here
    // instead, once.
    const bool visible = isVisible();
    if (visible)
        setUpdatesEnabled(false);
    QProgressBar::setValue(static_cast<int>(value_));
    if (visible) {
        setUpdatesEnabled(true);
        repaint();
    }
}

// ---- Drive, directory and file lists ------------------------------------------------------------

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}
std::string joinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    QStringList roots;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady())
            continue;
        const QString fs = QString::fromLatin1(s.fileSystemType());
        static const QStringList pseudo{"proc", "sysfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
                                        "tracefs", "mqueue", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs",
                                        "autofs", "binfmt_misc", "devtmpfs", "overlay"};
        const QString root = s.rootPath();
        if (root != QLatin1String("/") && (pseudo.contains(fs) || root.startsWith(QLatin1String("/proc")) ||
                                           root.startsWith(QLatin1String("/sys")) ||
                                           root.startsWith(QLatin1String("/dev")) ||
                                           root.startsWith(QLatin1String("/run"))))
            continue;
        if (!roots.contains(root))
            roots << root;
    }
    if (!roots.contains(QStringLiteral("/")))
        roots.prepend(QStringLiteral("/"));
    std::sort(roots.begin(), roots.end());
    addItems(roots);
    for (const QString& r : roots)
        current_[r] = r;
    const QString cwd = QDir::currentPath();
    current_[driveOf(cwd)] = cwd;
    setCurrentText(driveOf(cwd));
    QObject::connect(this, &QComboBox::activated, this, [this](int) { emit changed(); });
}

QString DriveList::drive() const { return currentText(); }

QString DriveList::driveOf(const QString& folder) {
    QString best = QStringLiteral("/");
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        const QString r = s.rootPath();
        if ((folder == r || folder.startsWith(r.endsWith('/') ? r : r + '/')) && r.size() > best.size())
            best = r;
    }
    return best;
}

QString DriveList::currentFolder(const QString& drive) const {
    auto it = current_.find(drive);
    return it == current_.end() ? drive : it->second;
}

void DriveList::rememberFolder(const QString& folder) {
    const QString d = driveOf(folder);
    current_[d] = folder;
    if (findText(d) >= 0 && currentText() != d)
        setCurrentText(d);
}

void DriveList::setDrive(const QString& drive) {
    setCurrentText(drive);
    emit changed();
}

DirList::DirList(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(10);
    setItemsExpandable(false);
    setPath(QDir::currentPath());
    QObject::connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (item)
            setPath(item->data(0, Qt::UserRole).toString());
    });
}

bool DirList::setPath(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QDir d(clean);
    if (!d.exists() || !d.isReadable())
        return false;
    const bool changedPath = clean != path_;
    path_ = clean;
    fill();
    if (changedPath)
        emit changed();
    return true;
}

void DirList::fill() {
    clear();
    QStringList chain;
    for (QDir d(path_);;) {
        chain.prepend(d.absolutePath());
        if (d.isRoot() || !d.cdUp())
            break;
    }
    // The ancestors open one inside the other, the subfolders closed below the current folder.
    QTreeWidgetItem* parentItem = nullptr;
    for (const QString& p : chain) {
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        item->setText(0, p == QLatin1String("/") ? p : QFileInfo(p).fileName());
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirOpenIcon));
        item->setData(0, Qt::UserRole, p);
        item->setExpanded(true);
        parentItem = item;
    }
    const QStringList subs = QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& sub : subs) {
        auto* item = new QTreeWidgetItem(parentItem);
        item->setText(0, sub);
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirClosedIcon));
        item->setData(0, Qt::UserRole, joinPath(path_, sub));
    }
    setCurrentItem(parentItem);
}

FileList::FileList(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setPath(QDir::currentPath());
    QObject::connect(this, &QListView::clicked, this, [this](const QModelIndex& i) {
        fileName_ = i.data().toString();
        emit clicked();
    });
}

bool FileList::setPath(const QString& path) {
    path_ = path;
    refresh();
    return true;
}

void FileList::refresh() {
    QStringList names;
    const QByteArray dir = QFile::encodeName(path_);
    if (DIR* d = opendir(dir.constData())) {
        const int fd = dirfd(d);
        std::size_t seen = 0;
        while (dirent* e = readdir(d)) {
            if (++seen % 4096 == 0)
                BusyScope::keepAlive(); // a refresh after a pass lists the whole folder
            if (e->d_name[0] == '.')
                continue; // hidden
            bool regular = e->d_type == DT_REG;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st{};
                regular = fstatat(fd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            }
            if (regular)
                names << QFile::decodeName(e->d_name);
        }
        closedir(d);
    }
    BusyScope::keepAlive();
    // Each name folded once: folding inside every comparison made the sort of 100,000 names the
    // slowest step of a refresh.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        keys.emplace_back(names[i].toCaseFolded(), i);
    std::sort(keys.begin(), keys.end(), [&names](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : names[a.second] < names[b.second];
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const auto& k : keys)
        sorted << names[k.second];
    names = std::move(sorted);
    BusyScope::keepAlive();
    model_.setStringList(names);
    BusyScope::keepAlive();
}

void FileList::pick(const QString& name) {
    const int row = model_.stringList().indexOf(name);
    if (row >= 0)
        setCurrentIndex(model_.index(row));
    fileName_ = name;
    emit clicked();
}

// ---- Data control and grid ---------------------------------------------------------------------

namespace {
// The engine's last error on `h` in Japanese words.
QString engineText(sqlite3* h, bool opening = false) {
    return QString::fromStdString(sys::sqliteText(sqlite3_extended_errcode(h), sqlite3_system_errno(h), opening));
}

QString quoteIdent(const QString& s) {
    QString q = s;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

int declaredSize(const QString& declType) {
    const int open = declType.indexOf(QLatin1Char('('));
    const int close = declType.indexOf(QLatin1Char(')'), open);
    if (open < 0 || close < 0)
        return 0;
    return declType.mid(open + 1, close - open - 1).trimmed().toInt();
}
} // namespace

TableModel::TableModel(QObject* parent) : QAbstractTableModel(parent) {}
TableModel::~TableModel() { close(); }

void TableModel::close() {
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

void TableModel::clear() {
    beginResetModel();
    rowids_.clear();
    cells_.clear();
    fields_.clear();
    fieldOfColumn_.clear();
    pending_.clear();
    pendingRow_ = -1;
    close();
    endResetModel();
}

bool TableModel::load(const QString& databasePath, const QString& table, QString* error) {
    storePending();
    beginResetModel();
    rowids_.clear();
    cells_.clear();
    fields_.clear();
    sizeOfField_.clear();
    fieldOfColumn_.clear();
    close();
    path_ = databasePath;
    table_ = table;
    auto fail = [&](const QString& why) {
        close();
        rowids_.clear();
        cells_.clear();
        fields_.clear();
        // Columns found before the failure would name fields no longer held.
        sizeOfField_.clear();
        fieldOfColumn_.clear();
        endResetModel();
        if (error)
            *error = why;
        return false;
    };
    if (databasePath.isEmpty())
        return fail(QString());
    const QByteArray file = QFile::encodeName(databasePath);
    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("データベース %1 を開けません（%2）。").arg(databasePath,
                                                                           engineText(db_, true)));
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_stmt* st = nullptr;
    const QByteArray info = QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdent(table)).toUtf8();
    if (sqlite3_prepare_v2(db_, info.constData(), -1, &st, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("データベース %1 を読めません（%2）。").arg(databasePath,
                                                                            engineText(db_)));
    while (sqlite3_step(st) == SQLITE_ROW) {
        fields_ << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        sizeOfField_.push_back(declaredSize(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)))));
    }
    sqlite3_finalize(st);
    if (fields_.isEmpty())
        return fail(QStringLiteral("データベース %1 に表「%2」がありません。").arg(databasePath, table));

    QStringList cols = columnFields_.isEmpty() ? fields_ : columnFields_;
    for (const QString& c : cols) {
        const int f = fields_.indexOf(c);
        if (f < 0)
            return fail(QStringLiteral("データベース %1 の表「%2」にフィールド「%3」がありません。").arg(databasePath, table, c));
        fieldOfColumn_.push_back(f);
    }
    // The whole table in one statement, finalized at once: no read lock outlives the refresh.
    const QByteArray sql = QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(quoteIdent(table)).toUtf8();
    if (sqlite3_prepare_v2(db_, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("データベース %1 を読めません（%2）。").arg(databasePath,
                                                                            engineText(db_)));
    const int n = static_cast<int>(fields_.size());
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        rowids_.push_back(sqlite3_column_int64(st, 0));
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st, i + 1)) {
            case SQLITE_NULL: cells_.emplace_back(); break;
            case SQLITE_INTEGER: cells_.emplace_back(static_cast<qlonglong>(sqlite3_column_int64(st, i + 1))); break;
            default:
                cells_.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i + 1)),
                                                      sqlite3_column_bytes(st, i + 1)));
            }
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return fail(QStringLiteral("データベース %1 を読めません（%2）。").arg(databasePath,
                                                                            engineText(db_)));
    endResetModel();
    return true;
}

int TableModel::rowCount(const QModelIndex& p) const { return p.isValid() ? 0 : static_cast<int>(rowids_.size()); }
int TableModel::columnCount(const QModelIndex& p) const { return p.isValid() ? 0 : static_cast<int>(fieldOfColumn_.size()); }

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const int f = fieldOfColumn_[index.column()];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (index.row() == pendingRow_) {
            auto it = pending_.find(f);
            if (it != pending_.end())
                return it->second;
        }
        return cells_[static_cast<size_t>(index.row()) * fields_.size() + f];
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
    return section == pendingRow_ ? QStringLiteral("✎") : QString();
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.isValid() && std::find(locked_.begin(), locked_.end(), index.column()) == locked_.end())
        f |= Qt::ItemIsEditable;
    return f;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    if (pendingRow_ >= 0 && pendingRow_ != index.row() && !storeRow(pendingRow_))
        return false;
    const int f = fieldOfColumn_[index.column()];
    const QString text = value.toString();
    const int size = sizeOfField_[f];
    if (size > 0 && text.toUcs4().size() > size) {
        msgBox(QStringLiteral("「%1」は %2 文字を超えています（%3 文字まで）。入力は保存していません。")
                   .arg(text, fields_[f])
                   .arg(size),
               vbOKOnly | vbExclamation, title_);
        return false;
    }
    pendingRow_ = index.row();
    pending_[f] = text;
    emit dataChanged(index, index);
    emit headerDataChanged(Qt::Vertical, index.row(), index.row());
    return true;
}

bool TableModel::storePending() { return pendingRow_ < 0 || storeRow(pendingRow_); }

bool TableModel::storeRow(int row) {
    if (row != pendingRow_ || pending_.empty())
        return true;
    QStringList sets;
    for (const auto& [f, v] : pending_)
        sets << quoteIdent(fields_[f]) + QStringLiteral(" = ?");
    const QByteArray sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(quoteIdent(table_), sets.join(QStringLiteral(", "))).toUtf8();
    sqlite3_stmt* st = nullptr;
    int rc = db_ ? sqlite3_prepare_v2(db_, sql.constData(), -1, &st, nullptr) : SQLITE_MISUSE;
    if (rc == SQLITE_OK) {
        int i = 1;
        for (const auto& [f, v] : pending_) {
            const QByteArray utf8 = v.toString().toUtf8();
            sqlite3_bind_text(st, i++, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(st, i, rowids_[row]);
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE && sqlite3_changes(db_) == 0)
            rc = SQLITE_NOTFOUND;
    }
    const QString why = rc == SQLITE_NOTFOUND ? QStringLiteral("レコードがありません")
                        : db_                 ? engineText(db_)
                                              : QStringLiteral("データベースが開かれていません");
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        msgBox(QStringLiteral("%1 の %2 行目の変更を保存できません（%3）。入力は保存していません。")
                   .arg(path_)
                   .arg(row + 1)
                   .arg(why),
               vbOKOnly | vbExclamation, title_);
        pending_.clear();
        pendingRow_ = -1;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
        return false;
    }
    for (const auto& [f, v] : pending_)
        cells_[static_cast<size_t>(row) * fields_.size() + f] = v;
    pending_.clear();
    pendingRow_ = -1;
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
    setTabKeyNavigation(false); // Tab leaves the grid, as the desktop's grid did
    setTextElideMode(Qt::ElideNone); // a long cell is cut at the divider, not shortened with dots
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
    verticalHeader()->setDefaultSectionSize(QFontMetrics(cells).height() + 4);
}

void DBGrid::bind(DataControl* data, std::vector<GridColumn> columns) {
    data_ = data;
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
    data->model()->setColumnFields(fields);
    data->model()->setLockedColumns(locked);
    data->model()->setAlignments(align);
    setModel(data->model());
    data->setGrid(this);
    QObject::connect(data->model(), &QAbstractItemModel::modelReset, this, [this] { applyColumns(); });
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

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (data_ && previous.isValid() && current.row() != previous.row())
        data_->model()->storeRow(previous.row());
}

DataControl::DataControl(QWidget* parent) : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    auto button = [&](const QString& text, int how) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setAutoRaise(false);
        b->setFixedWidth(20);
        b->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        QObject::connect(b, &QToolButton::clicked, this, [this, how] { move(how); });
        lay->addWidget(b);
    };
    button(QStringLiteral("|◀"), 0);
    button(QStringLiteral("◀"), 1);
    caption_ = new QLabel(this);
    caption_->setFrameShape(QFrame::Panel);
    caption_->setFrameShadow(QFrame::Sunken);
    caption_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    lay->addWidget(caption_);
    button(QStringLiteral("▶"), 2);
    button(QStringLiteral("▶|"), 3);
}

QString DataControl::caption() const { return caption_->text(); }
void DataControl::setCaption(const QString& c) { caption_->setText(c); }

bool DataControl::refresh(QString* error) {
    QString why;
    const bool ok = model_.load(databaseName_, recordSource_, &why);
    if (error)
        *error = why;
    return ok;
}

void DataControl::move(int how) {
    if (!grid_ || model_.rowCount() == 0)
        return;
    const int last = model_.rowCount() - 1;
    const int cur = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : 0;
    const int col = grid_->currentIndex().isValid() ? grid_->currentIndex().column() : 0;
    const int row = how == 0 ? 0 : how == 1 ? std::max(0, cur - 1) : how == 2 ? std::min(last, cur + 1) : last;
    grid_->setCurrentIndex(model_.index(row, col));
}

} // namespace ui
