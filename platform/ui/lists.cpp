// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/lists.h"

#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/messages.h"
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

#include <sys/stat.h>
#include <unistd.h>

namespace ui {

QString joinPath(const QString& folder, const QString& name) {
    // The root already ends in a slash: "/" and "a" give "/a", not "//a".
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
        // The root is exempt from the tests, so it stays listed even when its file system is one
        // of those above, as an overlay in a container is.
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
    // Until a folder is remembered, a drive stands at its own mount point. The entry for the drive
    // that holds the working folder is replaced just below, so the order matters.
    for (const QString& r : roots)
        current_[r] = QFile::encodeName(r);
    const QByteArray cwd = ui::currentFolder();
    current_[driveOf(shownName(cwd))] = cwd;
    setCurrentText(driveOf(shownName(cwd)));
    // activated comes from the user's choice alone. setCurrentText in the code does not raise it,
    // which is why setDrive emits changed itself and rememberFolder stays silent.
    QObject::connect(this, &QComboBox::activated, this, [this](int) { emit changed(); });
}

QString DriveList::drive() const {
    return currentText();
}

// The longest mount point that holds the folder. The slash is added before comparing so that
// "/mnt/ab" is not taken to lie under "/mnt/a": with "/", "/mnt" and "/mnt/a" mounted, it belongs
// to "/mnt".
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
    // A drive with nothing remembered answers with its own root.
    auto it = current_.find(drive);
    return it == current_.end() ? QFile::encodeName(drive) : it->second;
}

void DriveList::rememberFolder(const QByteArray& folder) {
    const QString d = driveOf(shownName(folder)); // mount points of ours are UTF-8
    current_[d] = folder;
    // driveOf looks at the mounts without the constructor's filter, so its answer may be missing
    // from the box; the selection then stays, though the folder is remembered.
    if (findText(d) >= 0 && currentText() != d)
        setCurrentText(d);
}

void DriveList::setDrive(const QString& drive) {
    setCurrentText(drive);
    // Sent even when the drive was already the current one.
    emit changed();
}

namespace {

// "/a/b/../c" -> "/a/c" on the bytes: Latin-1 carries every byte through QDir's cleaning unchanged.
QByteArray cleanAbsolute(const QByteArray& path) {
    QByteArray p = path;
    // A relative path starts from the working folder, and an empty one becomes that folder.
    if (!p.startsWith('/'))
        p = joinPath(currentFolder(), p);
    // The cleaning works on the text alone, without looking at symbolic links. It also drops a
    // trailing slash, so setPath can compare the result with path_ directly.
    return QDir::cleanPath(QString::fromLatin1(p)).toLatin1();
}

QByteArray lastPart(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so a loop that climbs has
    // to stop there itself.
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The lists' order: without regard to case (the folding of the text shown), then by the bytes.
// Names in ASCII, all of a scanner's, fold without a string made.
void foldInto(std::string_view name, std::u16string& out) {
    // Appends to out without clearing it: listOrder puts the keys of all its names into one string
    // this way.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : name)
            out.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        return;
    }
    // Bytes that are not UTF-8 become replacement characters, so different names may fold alike;
    // the callers then compare the bytes.
    const QString folded = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded();
    out.append(reinterpret_cast<const char16_t*>(folded.utf16()), static_cast<std::size_t>(folded.size()));
}

// The positions 0 .. n - 1 of the names in the lists' order, each name folded once (folding in
// every comparison made the sort the slowest step of a refresh).
template <class NameAt> std::vector<std::uint32_t> listOrder(std::size_t n, const NameAt& nameAt) {
    // The folded names stand end to end, and ends[i] is where name i stops. "B" and "ab" give
    // "bab" with ends 1 and 3, so the second key is units 1 to 3, "ab", and the order comes out as
    // 1, 0.
    std::u16string keys;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i)
        bytes += nameAt(i).size();
    keys.reserve(bytes); // a folded name takes a unit a byte or fewer (bar a rare letter folding to two)
    std::vector<std::size_t> ends;
    ends.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 4096 == 4095)
            BusyScope::keepAlive(); // a million names take a while
        foldInto(nameAt(i), keys);
        ends.push_back(keys.size());
    }
    // Views are made from offsets once the string is complete; views taken while it grew could be
    // left pointing into its old memory.
    auto key = [&](std::uint32_t i) {
        const std::size_t from = i == 0 ? 0 : ends[i - 1];
        return std::u16string_view(keys.data() + from, ends[i] - from);
    };
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::size_t compared = 0;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (++compared % 65536 == 0)
            BusyScope::keepAlive();
        const int c = key(a).compare(key(b));
        // "A.tif" and "a.tif" share a key, and the bytes put the capital first. Without this
        // tie-break std::sort, which is not stable, could leave such names in either order.
        return c != 0 ? c < 0 : nameAt(a) < nameAt(b);
    });
    return order;
}

std::string_view viewOf(const QByteArray& b) {
    // Good only while the array lives unchanged.
    return {b.constData(), static_cast<std::size_t>(b.size())};
}

} // namespace

// For display only: bytes that are not UTF-8 are lost here, so a path to be opened is built from
// the bytes and not from this text.
QString shownName(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray currentFolder() {
    QByteArray buf(4096, '\0');
    // Too small a buffer gives ERANGE and is doubled, 4096 to 8192 and so on. Another error, such
    // as a working folder that was deleted, is left to Qt's answer.
    while (::getcwd(buf.data(), static_cast<std::size_t>(buf.size())) == nullptr) {
        if (errno != ERANGE)
            return QFile::encodeName(QDir::currentPath());
        buf.resize(buf.size() * 2);
    }
    // Copies up to the terminating zero, not the whole buffer.
    return QByteArray(buf.constData());
}

DirList::DirList(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(10);
    // The user cannot fold the tree; fill decides what stands open.
    setItemsExpandable(false);
    // A long folder name is cut at the edge, as in File1 and the grid, not shortened with dots; its
    // tooltip holds the whole name.
    setTextElideMode(Qt::ElideNone);
    // Empty until setPath: its owner lists the folder when it is ready to.
    QObject::connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (!item)
            return;
        // Copied out first: setPath and fill delete the tree's items, this one among them.
        const QByteArray folder = item->data(0, Qt::UserRole).toByteArray();
        if (setPath(folder))
            return;
        fill(); // back on the folder that stays, without one that has gone
        listing_.reset();
        // Asked again to tell the two refusals apart: a folder that is gone or is no folder, and
        // one that may not be read.
        struct stat st {};
        if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            emit refused(shownName(folder), QString::fromStdString(sys::fill(sys::texts::kCauseNoFolder)));
            return;
        }
        // When access now succeeds, errno says nothing about the refusal, and EACCES is reported
        // in its place.
        const int err = ::access(folder.constData(), R_OK | X_OK) != 0 ? errno : EACCES;
        emit refused(shownName(folder), QString::fromStdString(sys::errnoText(err, sys::Access::Read)));
    });
}

bool DirList::setPath(const QString& path) {
    return setPath(QFile::encodeName(path));
}

bool DirList::setPath(const QByteArray& path) {
    // A folder of a million scans is listed and opened for seconds: the window paints meanwhile.
    BusyScope busy(window());
    const QByteArray clean = cleanAbsolute(path);
    // Listing a folder takes read permission, opening its files search permission.
    struct stat st {};
    // The tests come before anything is changed, so false leaves the path, the tree and the
    // listing as they were.
    if (::stat(clean.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(clean.constData(), R_OK | X_OK) != 0)
        return false;
    const bool changedPath = clean != path_;
    // Set before fill, which reads it.
    path_ = clean;
    fill();
    // Sent after the tree is filled, while listing_ holds the new folder's entries. Setting the
    // same path again lists it anew without this signal.
    if (changedPath)
        emit changed();
    else
        listing_.reset(); // the folder's own, which nobody asks for
    return true;
}

void DirList::fill() {
    clear();
    QList<QByteArray> chain;
    // Climbs from the current folder to the root, putting each in front: "/a/b" gives "/", "/a",
    // "/a/b".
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
        // The full path in bytes is what an activation opens; the text shown may not lead back to
        // the same name.
        item->setData(0, Qt::UserRole, p);
        item->setExpanded(true);
        // After the loop this is the current folder's item, under which the subfolders are hung.
        parentItem = item;
    }
    auto listing = std::make_shared<sys::FolderListing>(path_.toStdString());
    // These views point into the listing, which has to live until the items are made.
    std::vector<std::string_view> subs;
    for (std::size_t i = 0; i < listing->size(); ++i)
        if (listing->folder(i) && listing->name(i)[0] != '.') // not hidden
            subs.push_back(listing->name(i));
    for (const std::uint32_t k : listOrder(subs.size(), [&subs](std::size_t i) { return subs[i]; })) {
        const QByteArray sub(subs[k].data(), static_cast<qsizetype>(subs[k].size()));
        auto* item = new QTreeWidgetItem(parentItem);
        item->setText(0, shownName(sub));
        item->setToolTip(0, plainToolTip(item->text(0)));
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirClosedIcon));
        item->setData(0, Qt::UserRole, joinPath(path_, sub));
    }
    setCurrentItem(parentItem);
    listing_ = std::move(listing);
}

QVariant FileNames::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // The model holds bytes and makes a string when a row is asked for, so a long list costs no
    // string a row.
    const std::string_view name = at(static_cast<std::size_t>(index.row()));
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

void FileNames::Rows::reserve(std::size_t rows, std::size_t size) {
    bytes.reserve(size);
    ends.reserve(rows);
    // One base a block, rounded up so that a last, partly filled block has room.
    bases.reserve((rows >> kBlockBits) + 1);
}

void FileNames::Rows::append(std::string_view name) {
    // A block's first row notes where its bytes begin, so this must run before the name is added.
    // The ends are counted from that base and fit 32 bits even when the whole list is larger. In a
    // first block, "ab" and "cde" give base 0 and ends 2 and 5.
    if ((ends.size() & kBlockMask) == 0)
        bases.push_back(bytes.size());
    bytes.append(name);
    ends.push_back(static_cast<std::uint32_t>(bytes.size() - bases.back()));
}

// The reset makes the view drop its selection and current row, and views taken from the old rows
// end here. FileList's fileName_ is kept apart and stays.
void FileNames::assign(Rows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

FileList::FileList(QWidget* parent) : QListView(parent) {
    setModel(&model_);
    // The view may measure one row for all instead of asking for the size of each.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    path_ = currentFolder(); // listed at the first setPath or refresh
    QObject::connect(this, &QListView::clicked, this, [this](const QModelIndex& i) {
        if (i.row() >= 0 && static_cast<std::size_t>(i.row()) < model_.size())
            fileName_ = fileAt(static_cast<std::size_t>(i.row()));
        emit clicked();
    });
}

bool FileList::setPath(const QString& path) {
    return setPath(QFile::encodeName(path));
}

// The folder is not tested, and the result is true in any case. A listing that is passed in has to
// be of this path, as its names are shown without a check; with none, refresh reads the folder
// itself.
bool FileList::setPath(const QByteArray& path, const sys::FolderListing* listing) {
    path_ = path;
    refresh(listing);
    return true;
}

QByteArray FileList::fileAt(std::size_t row) const {
    const std::string_view name = model_.at(row);
    // A copy, which outlives the next change of the model.
    return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

QStringList FileList::files() const {
    QStringList all;
    for (std::size_t i = 0; i < model_.size(); ++i)
        all << shownName(fileAt(i));
    return all;
}

QList<QByteArray> FileList::fileBytes() const {
    QList<QByteArray> all;
    for (std::size_t i = 0; i < model_.size(); ++i)
        all << fileAt(i);
    return all;
}

void FileList::refresh(const sys::FolderListing* listing) {
    // Declared out here so that a listing made below lives as long as the views in names.
    std::optional<sys::FolderListing> own;
    if (!listing)
        listing = &own.emplace(path_.toStdString()); // a refresh after a command lists the whole folder
    std::vector<std::string_view> names;             // the regular files, not hidden
    names.reserve(listing->size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < listing->size(); ++i) {
        if (i % 4096 == 4095)
            BusyScope::keepAlive();
        const std::string_view n = listing->name(i);
        if (n[0] != '.' && listing->file(i)) {
            names.push_back(n);
            bytes += n.size();
        }
    }
    BusyScope::keepAlive();
    // The sort moves row numbers, not names; the bytes are copied once, in the final order.
    const auto order = listOrder(names.size(), [&names](std::size_t i) { return names[i]; });
    BusyScope::keepAlive();
    FileNames::Rows rows;
    rows.reserve(names.size(), bytes);
    for (std::size_t j = 0; j < order.size(); ++j) {
        if (j % 4096 == 4095)
            BusyScope::keepAlive(); // a cache miss a name, in the order of the list
        rows.append(names[order[j]]);
    }
    // Until this line the old rows are still in the model, so what is painted meanwhile is a
    // complete list.
    model_.assign(std::move(rows));
    BusyScope::keepAlive();
}

namespace {

// Picks just the slot where a search begins; names are then compared in full, so a collision costs
// time, not correctness. The product wraps at 64 bits, as unsigned arithmetic does.
std::uint64_t hashBytes(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// A name with its place in the lists' order.
struct OrderKey {
    std::u16string folded;
    // A view, so the name has to outlive the key.
    std::string_view bytes;
    explicit OrderKey(std::string_view b = {}) : bytes(b) { foldInto(b, folded); }
    bool operator<(const OrderKey& o) const {
        // Must stay the same order as listOrder's: followRenames merges into rows that were sorted
        // there.
        const int c = folded.compare(o.folded);
        return c != 0 ? c < 0 : bytes < o.bytes;
    }
};

} // namespace

bool FileList::followRenames(std::size_t count, const std::function<RenamePair(std::size_t)>& at,
                             const QList<QByteArray>& present, const QByteArray& removed) {
    // Brings the list up to date after renames without reading the folder. On false the model is
    // untouched and the caller has to list the folder instead. It asks for the pairs several
    // times, so at must give the same answer each time, and the names must stay in place until the
    // return.
    const std::size_t rows = model_.size();
    auto now_and_then = [](std::size_t i) {
        if (i % 4096 == 4095)
            BusyScope::keepAlive(); // a million names take a while
    };
    // The rows by name, in an open-addressed table of row numbers.
    std::size_t cap = 16;
    // A power of two, so that cap - 1 serves as a mask, and at least twice the rows, so that a
    // search meets an empty slot and ends. Ten rows need 22 and get 32.
    while (cap < 2 * rows + 2)
        cap <<= 1;
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> table(cap, kEmpty);
    auto find = [&](std::string_view name, bool insert, std::uint32_t row) -> std::uint32_t {
        // Steps on to the next slot, around the end if need be, until the name or an empty slot
        // turns up. With insert, the empty slot takes the row.
        for (std::size_t h = hashBytes(name) & (cap - 1);; h = (h + 1) & (cap - 1)) {
            if (table[h] == kEmpty) {
                if (insert)
                    table[h] = row;
                return kEmpty;
            }
            if (model_.at(table[h]) == name)
                return table[h];
        }
    };
    for (std::size_t i = 0; i < rows; ++i) {
        now_and_then(i);
        find(model_.at(i), true, static_cast<std::uint32_t>(i));
    }
    std::vector<bool> gone(rows, false);
    std::optional<OrderKey> last;
    for (std::size_t k = 0; k < count; ++k) {
        now_and_then(k);
        const auto [from, to] = at(k);
        if (from == to)
            continue; // not renamed
        const std::uint32_t r = find(from, false, 0);
        // A renamed file the list does not show: the list is out of step with the folder.
        if (r == kEmpty)
            return false;
        gone[r] = true;
        OrderKey key(to);
        // The new names must rise strictly in the lists' order, because the merge below walks them
        // once. This also turns down two files given the same name.
        if (last && !(*last < key))
            return false;
        last = std::move(key);
    }
    // A new name the list already shows for a file that stays: the list is not the folder's.
    for (std::size_t j = 0; j < count; ++j) {
        now_and_then(j);
        const auto [from, to] = at(j);
        // A second pass, because a later rename may free the name: with "1" to "2" and "2" to "3",
        // the row "2" is in the way until the second pair has marked it gone.
        const std::uint32_t r = from == to ? kEmpty : find(to, false, 0);
        if (r != kEmpty && !gone[r])
            return false;
    }
    // Marked after the check above, so a rename onto the removed name is still refused if that row
    // stays. A name the list does not show is ignored.
    const std::uint32_t removedRow = removed.isEmpty() ? kEmpty : find(viewOf(removed), false, 0);
    if (removedRow != kEmpty)
        gone[removedRow] = true;
    std::vector<std::string_view> added;
    for (const QByteArray& name : present) {
        const std::uint32_t r = find(viewOf(name), false, 0);
        // Takes the names that no staying row shows, each once even if present repeats it.
        if ((r == kEmpty || gone[r]) && std::find(added.begin(), added.end(), viewOf(name)) == added.end())
            added.push_back(viewOf(name));
    }

    // The rows that stay and the new names, both in order, merged; the names are copied once, into
    // the new rows.
    std::vector<std::string_view> names;
    names.reserve(rows + added.size()); // a renamed row's new name takes its place
    std::size_t i = 0, k = 0;
    auto nextRow = [&] {
        // Skips the rows that are gone. Past the end the key is empty, and the merge tests i and k
        // before it compares, so that key is not used.
        while (i < rows && gone[i])
            ++i;
        return i < rows ? OrderKey(model_.at(i)) : OrderKey();
    };
    auto nextTarget = [&] {
        for (; k < count; ++k) {
            const auto [from, to] = at(k);
            // A pair without a change is passed over here, since its row stays and comes in from
            // the other side.
            if (from != to)
                return OrderKey(to);
        }
        return OrderKey();
    };
    OrderKey row = nextRow(), target = nextTarget();
    while (i < rows || k < count) {
        now_and_then(names.size());
        // The smaller of the two goes first, or whichever side is left. Rows a, b, d with b
        // renamed to c give a, then c before d, then d.
        if (k >= count || (i < rows && row < target)) {
            names.push_back(model_.at(i++));
            row = nextRow();
        } else {
            names.push_back(target.bytes);
            ++k;
            target = nextTarget();
        }
    }
    for (const std::string_view name : added) {
        const OrderKey key(name);
        const auto place = std::lower_bound(names.begin(), names.end(), key,
                                            [](std::string_view n, const OrderKey& o) { return OrderKey(n) < o; });
        // The name may have come in already as the target of a rename.
        if (place == names.end() || *place != name)
            names.insert(place, name);
    }
    std::size_t bytes = 0;
    for (const std::string_view n : names)
        bytes += n.size();
    // The views in names still point into the model's present rows, so the bytes are copied here
    // before assign replaces those rows.
    FileNames::Rows held;
    held.reserve(names.size(), bytes); // the list's one copy of the names, at its size
    for (std::size_t j = 0; j < names.size(); ++j) {
        now_and_then(j);
        held.append(names[j]);
    }
    model_.assign(std::move(held));
    BusyScope::keepAlive();
    return true;
}

void FileList::pickRow(int row) {
    if (row >= 0 && static_cast<std::size_t>(row) < model_.size())
        setCurrentIndex(model_.index(row));
    // Sent without a matching row too; pick has set fileName_ by then, so a receiver still gets
    // the name asked for.
    emit clicked();
}

void FileList::keyPressEvent(QKeyEvent* e) {
    const QModelIndex before = currentIndex();
    // The view moves first, and the rows are compared afterwards: an arrow key at the end of the
    // list changes nothing and sends no signal.
    QListView::keyPressEvent(e);
    const QModelIndex now = currentIndex();
    if (now.isValid() && now != before && static_cast<std::size_t>(now.row()) < model_.size()) {
        fileName_ = fileAt(static_cast<std::size_t>(now.row()));
        emit clicked();
    }
}

void FileList::pick(const QString& name) {
    int row = -1;
    for (std::size_t i = 0; i < model_.size() && row < 0; ++i)
        if (shownName(fileAt(i)) == name)
            row = static_cast<int>(i);
    // The row's own bytes are preferred to encoding the text, which could not restore bytes lost
    // in display.
    fileName_ = row >= 0 ? fileAt(static_cast<std::size_t>(row)) : QFile::encodeName(name);
    pickRow(row);
}

void FileList::pick(const QByteArray& name) {
    int row = -1;
    for (std::size_t i = 0; i < model_.size() && row < 0; ++i)
        if (model_.at(i) == viewOf(name))
            row = static_cast<int>(i);
    // Kept even when no row has this name, and set before pickRow sends clicked.
    fileName_ = name;
    pickRow(row);
}

} // namespace ui
