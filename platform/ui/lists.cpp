#include "platform/ui/lists.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/ui/busy.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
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
        current_[r] = r;
    const QString cwd = QDir::currentPath();
    current_[driveOf(cwd)] = cwd;
    setCurrentText(driveOf(cwd));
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
        if (!item)
            return;
        const QString folder = item->data(0, Qt::UserRole).toString();
        if (setPath(folder))
            return;
        fill(); // back on the folder that stays, without one that has gone
        if (!QFileInfo(folder).isDir()) {
            emit refused(folder, QStringLiteral("フォルダがありません"));
            return;
        }
        const int err = ::access(QFile::encodeName(folder).constData(), R_OK | X_OK) != 0 ? errno : EACCES;
        emit refused(folder, QString::fromStdString(sys::errnoText(err, sys::Access::Read)));
    });
}

bool DirList::setPath(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Listing a folder takes read permission, opening its files search permission.
    if (!QFileInfo(clean).isDir() || ::access(QFile::encodeName(clean).constData(), R_OK | X_OK) != 0)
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
    sys::FolderReader d(dir.toStdString());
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
            names << QFile::decodeName(e->d_name);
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

void FileList::keyPressEvent(QKeyEvent* e) {
    const QModelIndex before = currentIndex();
    QListView::keyPressEvent(e);
    const QModelIndex now = currentIndex();
    if (now.isValid() && now != before) {
        fileName_ = now.data().toString();
        emit clicked();
    }
}

void FileList::pick(const QString& name) {
    const int row = model_.stringList().indexOf(name);
    if (row >= 0)
        setCurrentIndex(model_.index(row));
    fileName_ = name;
    emit clicked();
}

} // namespace ui
