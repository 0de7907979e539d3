#pragma once
// The window toolkit the programs were written against, over Qt Widgets: places in twips, the
// Japanese UI fonts, the message box with its help file, the beep, the drive, directory and file
// lists, the data control with its data-bound grid, and the progress bar.

#include "platform/busy.h"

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

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QToolButton;
struct sqlite3;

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

// ---- Message box ------------------------------------------------------------------------------

enum : int { vbOKOnly = 0, vbOKCancel = 1, vbYesNoCancel = 3, vbCritical = 16, vbExclamation = 48, vbInformation = 64 };
enum : int { vbOK = 1, vbCancel = 2, vbYes = 6, vbNo = 7 };
inline const QString kHelpFile = QStringLiteral("DEMO.HLP");
constexpr int kHelpContext = 1000;

// Modal; F1 opens the programs' manual (platform/help_window.h) at the context's section and
// the entry of this message.
// Returns 1 for OK, 2 for Cancel (6 Yes and 7 No for the three-button box).
int msgBox(const QString& text, int code, const QString& title, const QString& helpFile = kHelpFile,
           int helpContext = kHelpContext);
int msgBox(const std::string& text, int code, const std::string& title);

struct ShownMessage {
    QString text;
    int code;
    QString title;
};
// Tests: while scripted, no box opens; each box takes the next answer (OK when none is left) and
// is recorded.
class MessageScript {
public:
    explicit MessageScript(std::deque<int> answers = {});
    ~MessageScript();
    MessageScript(const MessageScript&) = delete;
    MessageScript& operator=(const MessageScript&) = delete;
    const std::vector<ShownMessage>& shown() const { return shown_; }
    void answer(int a) { answers_.push_back(a); }
    int beeps() const { return beeps_; }

private:
    friend int msgBox(const QString&, int, const QString&, const QString&, int);
    friend void beep();
    std::deque<int> answers_;
    std::vector<ShownMessage> shown_;
    int beeps_ = 0;
    MessageScript* previous_;
};

void beep();

// ---- Progress bar -----------------------------------------------------------------------------

// What a command needs of a progress display; tests record it.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setMin(long v) = 0;
    virtual void setMax(long v) = 0;
    virtual void setValue(long v) = 0;
    virtual long value() const = 0;
    // A number given as text is converted; text that is no number leaves the bound as it was
    // and returns false.
    bool setMaxText(const QString& text);
};

class ProgressBar : public QProgressBar, public ProgressSink {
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

private:
    void present();
    long value_ = 0;
    qint64 lastShown_ = 0;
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

private:
    QString path_;
    QString fileName_;
    QStringListModel model_;
};

// A file of a folder: the folder, "/" and the name; at the root the joined path still names the
// file in the root.
QString joinPath(const QString& folder, const QString& name);
std::string joinPath(const std::string& folder, const std::string& name);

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
    sqlite3* db_ = nullptr;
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
    int pendingRow_ = -1;
    std::map<int, QVariant> pending_;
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
