// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drive, directory and file lists of a folder picker.

#include "platform/listing.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QListView>
#include <QString>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QKeyEvent;

namespace ui {

// The mounted file systems a user browses (on Linux there are no drive letters); each remembers
// its current folder.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);
    QString drive() const;                                // the root of the chosen file system
    QByteArray currentFolder(const QString& drive) const; // as bytes, which need not be UTF-8
    void rememberFolder(const QByteArray& folder);        // a folder shown in Dir1 becomes its drive's current one
    void setDrive(const QString& drive);                  // as if the user picked it
    static QString driveOf(const QString& folder);
signals:
    void changed();

private:
    std::map<QString, QByteArray> current_;
};

// Names and paths are held as the file system's bytes, which need not be UTF-8 (Shift JIS names
// unpacked from old archives); they are shown as UTF-8 with U+FFFD where bytes are not, as file
// managers show them, and every command goes by the bytes.
QString shownName(const QByteArray& bytes);

// The folder path with its ancestors above and its subfolders below; opening an entry (double
// click or Enter) moves Path there.
class DirList : public QTreeWidget {
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);
    QString path() const { return shownName(path_); }
    const QByteArray& pathBytes() const { return path_; }
    // Returns false (and changes nothing) when the folder cannot be read.
    bool setPath(const QString& path);
    bool setPath(const QByteArray& path);
    // The listing the subfolders came from when Path changed, for the file list and the folder's
    // other checks (one listing of a large folder, not three); null once taken or when Path stayed.
    std::shared_ptr<const sys::FolderListing> takeListing() { return std::move(listing_); }
signals:
    void changed();
    // The user opened a folder that cannot be read; Path stays. `why` in words.
    void refused(const QString& folder, const QString& why);

private:
    void fill();
    QByteArray path_;
    std::shared_ptr<const sys::FolderListing> listing_;
};

// The names of a file list's rows, held once in one buffer and shown as text only as painted: a
// folder of a million scans costs its names' bytes, not a million strings.
class FileNames : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    std::size_t size() const { return rows_.ends.size(); }
    std::string_view at(std::size_t row) const { return rows_.at(row); }
    // The names in the list's order, one after the other in one buffer: each row's end is held in
    // 32 bits, from the first byte of its block of rows.
    class Rows {
    public:
        // Sizes the buffers once: `rows` names of `bytes` in all.
        void reserve(std::size_t rows, std::size_t bytes);
        void append(std::string_view name);
        std::string_view at(std::size_t row) const {
            const std::size_t base = bases[row >> kBlockBits];
            const std::size_t from = (row & kBlockMask) == 0 ? base : base + ends[row - 1];
            return {bytes.data() + from, base + ends[row] - from};
        }
        // What the rows hold, their buffers' spare room included.
        std::size_t heldBytes() const {
            return bytes.capacity() + ends.capacity() * sizeof(ends[0]) + bases.capacity() * sizeof(bases[0]);
        }

    private:
        friend class FileNames;
        // 65,536 names of a block would need names of 64 KiB each to pass 32 bits; none is so long.
        static constexpr unsigned kBlockBits = 16;
        static constexpr std::size_t kBlockMask = (std::size_t{1} << kBlockBits) - 1;
        std::string bytes;
        std::vector<std::uint32_t> ends;
        std::vector<std::size_t> bases; // the first byte of each block
    };
    void assign(Rows rows);
    std::size_t heldBytes() const { return rows_.heldBytes(); }

private:
    Rows rows_;
};

// Regular files of a folder except hidden ones, sorted by name.
class FileList : public QListView {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);
    QString path() const { return shownName(path_); }
    const QByteArray& pathBytes() const { return path_; }
    bool setPath(const QString& path);
    // From `listing` when it is the folder's (Dir1's), else from a listing of its own.
    bool setPath(const QByteArray& path, const sys::FolderListing* listing = nullptr);
    void refresh(const sys::FolderListing* listing = nullptr);
    // The list after renames in its folder, without listing it again: each `from` it shows becomes
    // `to` (at(i) gives the i-th pair, the folder's bytes), the regular files `present` are shown
    // and `removed` goes ("" for none). False, with the list as it was, when a `from` is not in it
    // (the folder changed meanwhile) or the new names do not come in the list's order: refresh()
    // is left then.
    using RenamePair = std::pair<std::string_view, std::string_view>;
    bool followRenames(std::size_t count, const std::function<RenamePair(std::size_t)>& at,
                       const QList<QByteArray>& present, const QByteArray& removed);
    QString fileName() const { return shownName(fileName_); }
    const QByteArray& fileNameBytes() const { return fileName_; }
    std::size_t fileCount() const { return model_.size(); }
    // What the list holds for its names, for the tests.
    std::size_t heldBytes() const { return model_.heldBytes(); }
    QByteArray fileAt(std::size_t row) const; // the row's name, as bytes
    // The whole list, as text and as bytes (each built anew).
    QStringList files() const;
    QList<QByteArray> fileBytes() const;
    void pick(const QString& name); // as if the user clicked the name
    void pick(const QByteArray& name);
signals:
    void clicked();

protected:
    // Moving with the keys picks the file, as a click does.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void pickRow(int row);
    QByteArray path_;
    QByteArray fileName_;
    FileNames model_;
};

// A file of a folder: the folder, "/" and the name; at the root the joined path still names the
// file in the root.
QString joinPath(const QString& folder, const QString& name);
QByteArray joinPath(const QByteArray& folder, const QByteArray& name);
// The process's current folder as bytes.
QByteArray currentFolder();

} // namespace ui
