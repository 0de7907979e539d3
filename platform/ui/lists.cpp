// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/lists.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/ui/busy.h"
#include "platform/ui/texts.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
    QStringList roots;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (!s.isValid() || !s.isReady())
            continue;
        const QString fs = QString::fromLatin1(s.fileSystemType());
        static const QStringList pseudo{"proc",    "sysfs",     "devpts", "cgroup",      "cgroup2",  "securityfs",
                                        "debugfs", "tracefs",   "mqueue", "pstore",      "bpf",      "configfs",
                                        "fusectl", "hugetlbfs", "autofs", "binfmt_misc", "devtmpfs", "overlay"};
        const QString root = s.rootPath();
        if (root != QLatin1String("/") &&
            (pseudo.contains(fs) || root.startsWith(QLatin1String("/proc")) || root.startsWith(QLatin1String("/sys")) ||
             root.startsWith(QLatin1String("/dev")) || root.startsWith(QLatin1String("/run"))))
            continue;
        if (!roots.contains(root))
            roots << root;
    }
    if (!roots.contains(QStringLiteral("/")))
        roots.prepend(QStringLiteral("/"));
    std::sort(roots.begin(), roots.end());
    addItems(roots);
    for (const QString& r : roots)
        current_[r] = QFile::encodeName(r);
    const QByteArray cwd = ui::currentFolder();
    current_[driveOf(shownName(cwd))] = cwd;
    setCurrentText(driveOf(shownName(cwd)));
    QObject::connect(this, &QComboBox::activated, this, [this](int) { emit changed(); });
}

QString DriveList::drive() const {
    return currentText();
}

QString DriveList::driveOf(const QString& folder) {
    QString best = QStringLiteral("/");
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        const QString r = s.rootPath();
        if ((folder == r || folder.startsWith(r.endsWith('/') ? r : r + '/')) && r.size() > best.size())
            best = r;
    }
    return best;
}

QByteArray DriveList::currentFolder(const QString& drive) const {
    auto it = current_.find(drive);
    return it == current_.end() ? QFile::encodeName(drive) : it->second;
}

void DriveList::rememberFolder(const QByteArray& folder) {
    const QString d = driveOf(shownName(folder)); // mount points of ours are UTF-8
    current_[d] = folder;
    if (findText(d) >= 0 && currentText() != d)
        setCurrentText(d);
}

void DriveList::setDrive(const QString& drive) {
    setCurrentText(drive);
    emit changed();
}

namespace {

// "/a/b/../c" -> "/a/c" on the bytes: Latin-1 carries every byte through QDir's cleaning unchanged.
QByteArray cleanAbsolute(const QByteArray& path) {
    QByteArray p = path;
    if (!p.startsWith('/'))
        p = joinPath(currentFolder(), p);
    return QDir::cleanPath(QString::fromLatin1(p)).toLatin1();
}

QByteArray lastPart(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Names as the lists order them: without regard to case, then by their bytes.
void sortByName(QList<QByteArray>& names) {
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(static_cast<std::size_t>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        keys.emplace_back(shownName(names[i]).toCaseFolded(), i);
    std::sort(keys.begin(), keys.end(), [&names](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : names[a.second] < names[b.second];
    });
    QList<QByteArray> sorted;
    sorted.reserve(names.size());
    for (const auto& k : keys)
        sorted << names[k.second];
    names = std::move(sorted);
}

} // namespace

QString shownName(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray currentFolder() {
    QByteArray buf(4096, '\0');
    while (::getcwd(buf.data(), static_cast<std::size_t>(buf.size())) == nullptr) {
        if (errno != ERANGE)
            return QFile::encodeName(QDir::currentPath());
        buf.resize(buf.size() * 2);
    }
    return QByteArray(buf.constData());
}

DirList::DirList(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(10);
    setItemsExpandable(false);
    // A long folder name is cut at the edge, as in File1 and the grid, not shortened with dots; its
    // tooltip holds the whole name.
    setTextElideMode(Qt::ElideNone);
    // Empty until setPath: its owner lists the folder when it is ready to.
    QObject::connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (!item)
            return;
        const QByteArray folder = item->data(0, Qt::UserRole).toByteArray();
        if (setPath(folder))
            return;
        fill(); // back on the folder that stays, without one that has gone
        struct stat st {};
        if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            emit refused(shownName(folder), QStringLiteral("フォルダがありません"));
            return;
        }
        const int err = ::access(folder.constData(), R_OK | X_OK) != 0 ? errno : EACCES;
        emit refused(shownName(folder), QString::fromStdString(sys::errnoText(err, sys::Access::Read)));
    });
}

bool DirList::setPath(const QString& path) {
    return setPath(QFile::encodeName(path));
}

bool DirList::setPath(const QByteArray& path) {
    const QByteArray clean = cleanAbsolute(path);
    // Listing a folder takes read permission, opening its files search permission.
    struct stat st {};
    if (::stat(clean.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(clean.constData(), R_OK | X_OK) != 0)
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
    QList<QByteArray> chain;
    for (QByteArray p = path_;; p = parentOf(p)) {
        chain.prepend(p);
        if (p == "/")
            break;
    }
    // The ancestors open one inside the other, the subfolders closed below the current folder.
    QTreeWidgetItem* parentItem = nullptr;
    for (const QByteArray& p : chain) {
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        item->setText(0, p == "/" ? QStringLiteral("/") : shownName(lastPart(p)));
        item->setToolTip(0, plainToolTip(item->text(0)));
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirOpenIcon));
        item->setData(0, Qt::UserRole, p);
        item->setExpanded(true);
        parentItem = item;
    }
    QList<QByteArray> subs;
    sys::FolderReader d(path_.toStdString());
    while (const dirent* e = d.next()) {
        if (e->d_name[0] == '.')
            continue; // hidden, and the folder itself and its parent
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)
            folder = sys::kindAt(d.fd(), e->d_name, nullptr, true) == sys::EntryKind::Folder;
        if (folder)
            subs << QByteArray(e->d_name);
    }
    sortByName(subs);
    for (const QByteArray& sub : subs) {
        auto* item = new QTreeWidgetItem(parentItem);
        item->setText(0, shownName(sub));
        item->setToolTip(0, plainToolTip(item->text(0)));
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirClosedIcon));
        item->setData(0, Qt::UserRole, joinPath(path_, sub));
    }
    setCurrentItem(parentItem);
}

FileList::FileList(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    path_ = currentFolder(); // listed at the first setPath or refresh
    QObject::connect(this, &QListView::clicked, this, [this](const QModelIndex& i) {
        if (i.row() >= 0 && i.row() < bytes_.size())
            fileName_ = bytes_[i.row()];
        emit clicked();
    });
}

bool FileList::setPath(const QString& path) {
    return setPath(QFile::encodeName(path));
}

bool FileList::setPath(const QByteArray& path) {
    path_ = path;
    refresh();
    return true;
}

void FileList::refresh() {
    QList<QByteArray> names;
    sys::FolderReader d(path_.toStdString());
    std::size_t seen = 0;
    while (const dirent* e = d.next()) {
        if (++seen % 4096 == 0)
            BusyScope::keepAlive(); // a refresh after a pass lists the whole folder
        if (e->d_name[0] == '.')
            continue; // hidden
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK)
            regular = sys::kindAt(d.fd(), e->d_name, nullptr, true) == sys::EntryKind::File;
        if (regular)
            names << QByteArray(e->d_name);
    }
    BusyScope::keepAlive();
    // Each name folded once: folding inside every comparison made the sort of 100,000 names the
    // slowest step of a refresh.
    sortByName(names);
    BusyScope::keepAlive();
    QStringList shown;
    shown.reserve(names.size());
    for (const QByteArray& n : names)
        shown << shownName(n);
    bytes_ = std::move(names);
    model_.setStringList(shown);
    BusyScope::keepAlive();
}

namespace {

std::uint64_t hashBytes(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string_view viewOf(const QByteArray& b) {
    return {b.constData(), static_cast<std::size_t>(b.size())};
}

// The lists' order (sortByName): folded text, then bytes.
struct OrderKey {
    QString folded;
    std::string_view bytes;
    explicit OrderKey(std::string_view b = {})
        : folded(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())).toCaseFolded()), bytes(b) {}
    bool operator<(const OrderKey& o) const {
        const int c = folded.compare(o.folded);
        return c != 0 ? c < 0 : bytes < o.bytes;
    }
};

} // namespace

bool FileList::followRenames(std::size_t count, const std::function<RenamePair(std::size_t)>& at,
                             const QList<QByteArray>& present, const QByteArray& removed) {
    const std::size_t rows = static_cast<std::size_t>(bytes_.size());
    auto now_and_then = [](std::size_t i) {
        if (i % 4096 == 4095)
            BusyScope::keepAlive(); // a million names take a while
    };
    // The rows by name, in an open-addressed table of row numbers.
    std::size_t cap = 16;
    while (cap < 2 * rows + 2)
        cap <<= 1;
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> table(cap, kEmpty);
    auto find = [&](std::string_view name, bool insert, std::uint32_t row) -> std::uint32_t {
        for (std::size_t h = hashBytes(name) & (cap - 1);; h = (h + 1) & (cap - 1)) {
            if (table[h] == kEmpty) {
                if (insert)
                    table[h] = row;
                return kEmpty;
            }
            if (viewOf(bytes_[table[h]]) == name)
                return table[h];
        }
    };
    for (std::size_t i = 0; i < rows; ++i) {
        now_and_then(i);
        find(viewOf(bytes_[i]), true, static_cast<std::uint32_t>(i));
    }
    std::vector<bool> gone(rows, false);
    std::size_t moved = 0;
    std::optional<OrderKey> last;
    for (std::size_t k = 0; k < count; ++k) {
        now_and_then(k);
        const auto [from, to] = at(k);
        if (from == to)
            continue; // not renamed
        const std::uint32_t r = find(from, false, 0);
        if (r == kEmpty)
            return false;
        gone[r] = true;
        ++moved;
        OrderKey key(to);
        if (last && !(*last < key))
            return false;
        last = std::move(key);
    }
    // A new name the list already shows for a file that stays: the list is not the folder's.
    for (std::size_t j = 0; j < count; ++j) {
        now_and_then(j);
        const auto [from, to] = at(j);
        const std::uint32_t r = from == to ? kEmpty : find(to, false, 0);
        if (r != kEmpty && !gone[r])
            return false;
    }
    const std::uint32_t removedRow = removed.isEmpty() ? kEmpty : find(viewOf(removed), false, 0);
    if (removedRow != kEmpty)
        gone[removedRow] = true;
    QList<QByteArray> added;
    for (const QByteArray& name : present) {
        const std::uint32_t r = find(viewOf(name), false, 0);
        if ((r == kEmpty || gone[r]) && !added.contains(name))
            added << name;
    }

    // The rows that stay and the new names, both in order, merged.
    QList<QByteArray> names;
    names.reserve(static_cast<qsizetype>(rows + moved + 1));
    std::size_t i = 0, k = 0;
    auto nextRow = [&] {
        while (i < rows && gone[i])
            ++i;
        return i < rows ? OrderKey(viewOf(bytes_[i])) : OrderKey();
    };
    auto nextTarget = [&] {
        for (; k < count; ++k) {
            const auto [from, to] = at(k);
            if (from != to)
                return OrderKey(to);
        }
        return OrderKey();
    };
    OrderKey row = nextRow(), target = nextTarget();
    while (i < rows || k < count) {
        now_and_then(static_cast<std::size_t>(names.size()));
        if (k >= count || (i < rows && row < target)) {
            names << bytes_[i++];
            row = nextRow();
        } else {
            names << QByteArray(target.bytes.data(), static_cast<qsizetype>(target.bytes.size()));
            ++k;
            target = nextTarget();
        }
    }
    for (const QByteArray& name : added) {
        const OrderKey key(viewOf(name));
        const auto place =
            std::lower_bound(names.begin(), names.end(), key,
                             [](const QByteArray& n, const OrderKey& o) { return OrderKey(viewOf(n)) < o; });
        if (place == names.end() || *place != name)
            names.insert(place, name);
    }
    QStringList shown;
    shown.reserve(names.size());
    for (const QByteArray& n : names) {
        now_and_then(static_cast<std::size_t>(shown.size()));
        shown << shownName(n);
    }
    bytes_ = std::move(names);
    model_.setStringList(shown);
    BusyScope::keepAlive();
    return true;
}

void FileList::pickRow(int row) {
    if (row >= 0 && row < bytes_.size())
        setCurrentIndex(model_.index(row));
    emit clicked();
}

void FileList::keyPressEvent(QKeyEvent* e) {
    const QModelIndex before = currentIndex();
    QListView::keyPressEvent(e);
    const QModelIndex now = currentIndex();
    if (now.isValid() && now != before && now.row() < bytes_.size()) {
        fileName_ = bytes_[now.row()];
        emit clicked();
    }
}

void FileList::pick(const QString& name) {
    const int row = static_cast<int>(model_.stringList().indexOf(name));
    fileName_ = row >= 0 ? bytes_[row] : QFile::encodeName(name);
    pickRow(row);
}

void FileList::pick(const QByteArray& name) {
    const int row = static_cast<int>(bytes_.indexOf(name));
    fileName_ = name;
    pickRow(row);
}

} // namespace ui
