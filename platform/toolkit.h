#pragma once
// The window toolkit the programs were written against, over Qt Widgets: places in twips, the
// Japanese UI fonts, the message box with its help file, the beep, the drive, directory and file
// lists, the data control with its data-bound grid, and the progress bar.

#include "platform/ask.h"
#include "platform/busy.h"
#include "platform/progress.h"
#include "platform/sqlite.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QFont>
#include <QListView>
#include <QTreeWidget>
#include <QProgressBar>
#include <QString>
#include <QStringListModel>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ui {

// ---- Places and fonts -------------------------------------------------------------------------

constexpr int kTwipsPerPixel = 15;
constexpr int twips(int t) { return t / kTwipsPerPixel; }
// Left, top, width and height in twips, from the parent's client area.
void placeTwips(QWidget* w, int left, int top, int width, int height);

inline const QString kPGothic = QStringLiteral("ＭＳ Ｐゴシック");
inline const QString kGothic = QStringLiteral("ＭＳ ゴシック");
// No Debian font answers to the Windows names; the IPA fonts have the same metrics.
void installFontSubstitutes();
QFont pGothic(double points, bool bold = false);
// Font substitutes, the toolkit's default font and the offscreen-safe style; call once after
// the QApplication is made.
void setUpApplication();
// Qt's own texts (context menus, standard buttons and dialogs) in Japanese, from Qt's translation
// qtbase_ja; false when it is not installed.
bool installQtTranslation();

// ---- Captions and texts -----------------------------------------------------------------------

// The lines a caption wraps into at `width` pixels, broken where the Unicode line-break rules allow
// (no line starts with "ー", "・", "、" or a closing bracket; a Latin word stays whole, full-width
// ones such as "ｔｉｔｌｅ" too). A piece wider than the width alone is cut where it must.
QStringList breakLines(const QString& text, const QFont& font, int width);
// Wraps a button's caption into the lines the button shows.
void wrapCaption(QPushButton* b);

// Text set by the program: the box shows its beginning, as the desktop's text box does, not its end.
void setText(QLineEdit* e, const QString& text);

// The characters a key event types: what raises KeyPress on the desktop, before the character
// enters. Backspace 8, Enter 13, Escape 27 and Ctrl+A..Z 1..26 are typed characters; Tab, Delete,
// the arrows, Home/End and the other editing keys are not (they move focus or edit as usual).
QString typedCharacters(const QKeyEvent& k);

// Puts the KeyPress filter `accepts` on a text box: a typed character it refuses is discarded with
// a beep; text pasted or dropped in any way enters only when every character passes, else it is
// refused with a beep.
void filterTyping(QLineEdit* e, std::function<bool(std::int16_t code)> accepts);

// ---- Message box ------------------------------------------------------------------------------

inline const QString kHelpFile = QStringLiteral("DEMO.HLP");
constexpr int kHelpContext = 1000;

// Modal; F1 opens the programs' manual (platform/help_window.h) at the context's section and
// the entry of this message. While a script answers (sys::ScriptedAnswers), no box opens.
sys::Answer msgBox(const QString& text, sys::Buttons buttons, sys::Icon icon, const QString& title,
                   const QString& helpFile = kHelpFile, int helpContext = kHelpContext);

// The text as the box lays it out: plain text in which a path or file name breaks only after a
// "/", never inside a name.
QString boxText(const QString& text);

// Puts the Qt message box and the desktop's beep behind the question port (setUpApplication
// does it).
void installMessageBox();

void beep();

// ---- Progress bar -----------------------------------------------------------------------------

class ProgressBar : public QProgressBar, public sys::ProgressSink {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setMin(long v) override;
    void setMax(long v) override;
    // Clamped to Min..Max. The value is kept here and handed to the bar (and painted) at most
    // ten times a second and at either end of the range, so a pass over 100,000 records costs
    // nothing measurable yet the bar moves.
    void setValue(long v) override;
    long value() const override { return value_; }
    // Every bar shows its last value at once: before a message box opens, so that the box is
    // seen over the value the program set.
    static void presentAll();

private:
    void present();
    long value_ = 0;
    qint64 lastShown_ = 0;
};

// ---- Combo box -------------------------------------------------------------------------------

// An editable drop-down list whose Click comes only when the user picks an entry (from the open
// list, or with the arrow keys or wheel on the closed one), not when a typed text that equals an
// entry is finished with Enter or by leaving the box.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);
    // As the program sets Text: an equal entry becomes the current one; no Click.
    void setText(const QString& text);
signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool editEnding_ = false;
};

// ---- Drive, directory and file lists ------------------------------------------------------------

// The mounted file systems a user browses (on Linux there are no drive letters); each remembers
// its current folder.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);
    QString drive() const;                       // the root of the chosen file system
    QString currentFolder(const QString& drive) const;
    void rememberFolder(const QString& folder);  // a folder shown in Dir1 becomes its drive's current one
    void setDrive(const QString& drive);         // as if the user picked it
    static QString driveOf(const QString& folder);
signals:
    void changed();

private:
    std::map<QString, QString> current_;
};

// The folder path with its ancestors above and its subfolders below; opening an entry (double
// click or Enter) moves Path there.
class DirList : public QTreeWidget {
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);
    QString path() const { return path_; }
    // Returns false (and changes nothing) when the folder cannot be read.
    bool setPath(const QString& path);
signals:
    void changed();
    // The user opened a folder that cannot be read; Path stays. `why` in words.
    void refused(const QString& folder, const QString& why);

private:
    void fill();
    QString path_;
};

// Regular files of a folder except hidden ones, sorted by name.
class FileList : public QListView {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);
    QString path() const { return path_; }
    bool setPath(const QString& path);
    void refresh();
    QString fileName() const { return fileName_; }
    QStringList files() const { return model_.stringList(); }
    void pick(const QString& name); // as if the user clicked the name
signals:
    void clicked();

protected:
    // Moving with the keys picks the file, as a click does.
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString path_;
    QString fileName_;
    QStringListModel model_;
};

// A file of a folder: the folder, "/" and the name; at the root the joined path still names the
// file in the root.
QString joinPath(const QString& folder, const QString& name);

// ---- Data control and grid ---------------------------------------------------------------------

// The table the data control shows, read whole on every Refresh so that no statement (and no
// read lock) stays open between refreshes; an edit is written when the user leaves the row.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TableModel(QObject* parent = nullptr);
    ~TableModel() override;

    // Opens the file (never creates it) and reads the table; on failure the model is empty and
    // the text says what is missing.
    bool load(const QString& databasePath, const QString& table, QString* error);
    void clear();
    void setLockedColumns(std::vector<int> cols) { locked_ = std::move(cols); }
    void setColumnFields(QStringList fields) { columnFields_ = std::move(fields); }
    void setAlignments(std::vector<Qt::Alignment> a) { align_ = std::move(a); }
    // The title of the messages about refused edits: the program's own.
    void setMessageTitle(QString t) { title_ = std::move(t); }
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

private:
    void close();
    QString recordName(int row) const; // "NO 2 ", "ＩＤ名「A001」": what comes before "の"
    std::optional<db::Connection> db_;
    QString path_, table_;
    QStringList fields_;         // of the table, in order
    QStringList columnFields_;   // of the grid's columns
    std::vector<int> fieldOfColumn_;
    std::vector<int> sizeOfField_;
    std::vector<int> locked_;
    std::vector<Qt::Alignment> align_;
    std::vector<qint64> rowids_;
    std::vector<QVariant> cells_; // row-major, fields_.size() a row
    QString title_ = QStringLiteral("KYP tools (2)");
    QString keyField_;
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
    void bind(DataControl* data, std::vector<GridColumn> columns);
    void setFonts(const QFont& cells, const QFont& headings);

protected:
    void focusOutEvent(QFocusEvent* e) override;
    // A cell cut at its divider shows its whole text as a tooltip.
    bool viewportEvent(QEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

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
    QString connect() const { return QStringLiteral("Access"); }
    QString databaseName() const { return databaseName_; }
    void setDatabaseName(const QString& path) { databaseName_ = path; }
    QString recordSource() const { return recordSource_; }
    void setRecordSource(const QString& t) { recordSource_ = t; }
    bool exclusive() const { return false; }
    bool readOnly() const { return false; }
    QString caption() const;
    void setCaption(const QString& c);
    // Reopens the database and the table; the grid re-reads it. Returns false with the reason
    // when the database or the table cannot be opened (the grid is then empty).
    bool refresh(QString* error = nullptr);
    TableModel* model() { return &model_; }
    void setGrid(DBGrid* g) { grid_ = g; }

private:
    void move(int how);
    QString databaseName_, recordSource_;
    QLabel* caption_;
    TableModel model_;
    DBGrid* grid_ = nullptr;
};

} // namespace ui
