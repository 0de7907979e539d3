// SPDX-License-Identifier: GPL-3.0-or-later
// The manual that F1 opens stays true to the programs: every message of the programs' catalogues
// is explained in its message list and every entry of that list is a message of a catalogue, every
// picture it names exists and can be remade by the screenshot script, its links lead somewhere,
// and a box's text finds its entry.
//
// A catalogue's pattern is cut at its {parts} and its line ends; each Japanese piece must stand,
// white space aside, in an entry of the message list, which writes the parts as 〈…〉. The other
// way, each Japanese piece of an entry (cut at its 〈…〉 and line ends) must be made of the
// catalogues' pieces, since a box joins several of them ("…がありません。" + "表は表示していません。").
//
// No message text is left outside the catalogues: the sources are read as C++ (comments skipped,
// adjacent literals joined, escapes decoded), and a statement (up to ; { or }) that holds a
// Japanese sentence — a literal piece with 。 or ？, or one ending in a polite verb (ます, ません,
// です, した) — is a message written in place; names, captions and SQL never count.

#include "docs/catalogues.h"
#include "platform/ui/help_window.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const QString kRoot = QDir::cleanPath(QStringLiteral(TEST_DATA_DIR "/../.."));
const QString kManualDir = kRoot + QStringLiteral("/docs/manual");
const QString kManual = kManualDir + QStringLiteral("/index.html");

QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

struct Literal {
    int line;
    QString text;
};
using Statement = std::vector<Literal>;

// The string literals of a C++ source, grouped by statement.
std::vector<Statement> statementsOf(const QString& source) {
    std::vector<Statement> out(1);
    int line = 1;
    const qsizetype n = source.size();
    qsizetype i = 0;
    bool joinable = false; // only white space and comments since the last literal
    auto isIdent = [&](qsizetype k) { return k >= 0 && (source[k].isLetterOrNumber() || source[k] == u'_'); };
    while (i < n) {
        const QChar c = source[i];
        if (c == u'\n') {
            ++line;
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (source.mid(i, 2) == QLatin1String("//")) {
            while (i < n && source[i] != u'\n')
                ++i;
        } else if (source.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            line += static_cast<int>(source.mid(i, stop - i).count(u'\n'));
            i = stop;
        } else if (c == u'"') {
            const int start = line;
            QString text;
            bool raw = false;
            if (i > 0 && source[i - 1] == u'R') { // R"(...)", perhaps after an encoding prefix
                qsizetype k = i - 2;
                if (k >= 1 && source.mid(k - 1, 2) == QLatin1String("u8"))
                    k -= 2;
                else if (k >= 0 && (source[k] == u'L' || source[k] == u'u' || source[k] == u'U'))
                    k -= 1;
                raw = !isIdent(k);
            }
            if (raw) {
                const qsizetype open = source.indexOf(u'(', i);
                const QString close = u')' + source.mid(i + 1, open - i - 1) + u'"';
                const qsizetype end = source.indexOf(close, open);
                text = source.mid(open + 1, end - open - 1);
                line += static_cast<int>(text.count(u'\n'));
                i = end + close.size();
            } else {
                for (++i; i < n && source[i] != u'"'; ++i) {
                    if (source[i] == u'\\' && i + 1 < n) {
                        const QChar e = source[++i];
                        text += e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e == u'0' ? QChar(u' ') : e;
                    } else {
                        text += source[i];
                    }
                }
                ++i;
            }
            if (joinable && !out.back().empty())
                out.back().back().text += text;
            else
                out.back().push_back({start, text});
            joinable = true;
            continue;
        } else if (c == u'\'' && !isIdent(i - 1)) { // a character literal, not a digit separator
            for (++i; i < n && source[i] != u'\''; ++i)
                if (source[i] == u'\\')
                    ++i;
            ++i;
        } else {
            if (c == u';' || c == u'{' || c == u'}')
                out.emplace_back();
            ++i;
        }
        if (!c.isSpace() && c != u'/')
            joinable = false;
    }
    return out;
}

bool isAscii(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// The Japanese pieces of a literal: its lines, cut where Qt's arg() fills in, without the
// spaces that stand beside the inserted parts.
QStringList piecesOf(const QString& literal) {
    static const QRegularExpression cut(QStringLiteral("\n|%\\d+"));
    QStringList out;
    for (const QString& p : literal.split(cut))
        if (const QString t = p.trimmed(); !t.isEmpty() && !isAscii(t))
            out << t;
    return out;
}

bool isSentence(const QString& piece) {
    // A polite verb ends a sentence, also when only closing brackets or a cause in brackets follow.
    static const QRegularExpression sentence(QStringLiteral("[。？]|(ます|ません|です|した)(?=[）」]*$|（)"));
    return sentence.match(piece).hasMatch();
}

QString withoutSpace(QString s) {
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return s;
}

// The folders of the programs' sources: each folder of the project with its own CMakeLists.txt,
// but for the tests, the tools, the benchmark and the manual itself; so a new part of a program is
// read without a change here.
QStringList programFolders() {
    static const QStringList notPrograms{QStringLiteral("tests"), QStringLiteral("tools"), QStringLiteral("bench"),
                                         QStringLiteral("docs")};
    QStringList out;
    for (const QString& d : QDir(kRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!notPrograms.contains(d) && QFileInfo::exists(kRoot + u'/' + d + QStringLiteral("/CMakeLists.txt")))
            out << d;
    return out;
}

// The sources whose message texts are still being moved into the catalogues: none now. A line
// here lets a source keep its texts in place for a while; a folder's ends in '/'. Their statements
// are still read as before.
const QStringList kNotYetInACatalogue{};

bool notYetInACatalogue(const QString& rel) {
    for (const QString& a : kNotYetInACatalogue)
        if (a.endsWith(u'/') ? rel.startsWith(a) : rel == a)
            return true;
    return false;
}

struct Found {
    QString file;
    int line;
    QString piece;
};

// Calls f(relative path, statements) for each source of the programs whose texts have moved
// (`notYetMoved` false) or are still to move (true).
template <typename F> void forEachSource(bool notYetMoved, F&& f) {
    for (const QString& dir : programFolders()) {
        QDirIterator it(kRoot + u'/' + dir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(kRoot).relativeFilePath(path);
            if (notYetInACatalogue(rel) == notYetMoved)
                f(rel, statementsOf(readText(path)));
        }
    }
}

// The Japanese sentences written in place in those sources.
std::vector<Found> sentencesInSources(bool notYetMoved) {
    std::vector<Found> out;
    forEachSource(notYetMoved, [&](const QString& rel, const std::vector<Statement>& statements) {
        for (const Statement& st : statements) {
            bool message = false;
            for (const Literal& l : st)
                for (const QString& p : piecesOf(l.text))
                    message = message || isSentence(p);
            if (message)
                for (const Literal& l : st)
                    for (const QString& p : piecesOf(l.text))
                        out.push_back({rel, l.line, p});
        }
    });
    return out;
}

// Every Japanese piece of the sources not yet moved, messages or not: a box may join sentences
// and words from several statements.
QStringList piecesInSources() {
    QStringList out;
    forEachSource(true, [&](const QString&, const std::vector<Statement>& statements) {
        for (const Statement& st : statements)
            for (const Literal& l : st)
                out << piecesOf(l.text);
    });
    return out;
}

// The Japanese pieces of a catalogue's pattern: its lines, cut at each {part}.
QStringList piecesOfPattern(std::string_view pattern) {
    static const QRegularExpression cut(QStringLiteral("\n|\\{[^{}]*\\}"));
    QStringList out;
    for (const QString& p : QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size())).split(cut))
        if (const QString t = p.trimmed(); !t.isEmpty() && !isAscii(t))
            out << t;
    return out;
}

// The Japanese pieces of an entry of the manual's list: its lines, cut at each 〈…〉, at the
// または between two forms of one box, and at the file names and numbers it writes as they are.
QStringList piecesOfEntry(const QString& pattern) {
    static const QRegularExpression cut(
        QStringLiteral("\n|〈[^〈〉]*〉|または|＠ＦＤＢ\\.MDB|[!-~]*[0-9A-Za-z][!-~]*"));
    QStringList out;
    for (const QString& p : pattern.split(cut))
        if (const QString t = p.trimmed(); !t.isEmpty() && !isAscii(t))
            out << t;
    return out;
}

// Whether `piece` is pieces of `known` one after another: the first may be the end of one, the
// last the beginning of one, and a piece alone any part of one.
bool madeOf(const QString& piece, const QStringList& known) {
    const qsizetype n = piece.size();
    std::vector<bool> reach(static_cast<std::size_t>(n) + 1, false);
    for (const QString& k : known) {
        if (k.contains(piece))
            return true;
        for (qsizetype from = 0; from < k.size(); ++from)
            if (piece.startsWith(QStringView(k).mid(from)))
                reach[static_cast<std::size_t>(k.size() - from)] = true;
    }
    for (qsizetype i = 1; i < n; ++i) {
        if (!reach[static_cast<std::size_t>(i)])
            continue;
        const QStringView rest = QStringView(piece).mid(i);
        for (const QString& k : known) {
            if (k.startsWith(rest))
                return true;
            if (rest.startsWith(k))
                reach[static_cast<std::size_t>(i + k.size())] = true;
        }
    }
    return reach[static_cast<std::size_t>(n)];
}

std::vector<ui::ManualMessage> manualEntries() {
    return ui::manualMessages(readText(kManual));
}

} // namespace

TEST(Manual, CataloguesAreWellFormed) {
    for (const docs::Catalogue& c : docs::kCatalogues) {
        ASSERT_FALSE(c.texts.empty()) << c.file;
        QSet<QString> names;
        for (const sys::Text& t : c.texts) {
            const QString name = QString::fromUtf8(t.name.data(), static_cast<qsizetype>(t.name.size()));
            EXPECT_FALSE(names.contains(name)) << c.file << ": " << t.name << " is named twice";
            names.insert(name);
            EXPECT_TRUE(sys::wellFormed(t.pattern)) << c.file << ": " << t.name << ": a brace that opens no part";
        }
    }
}

TEST(Manual, ExplainsEveryMessageOfTheCatalogues) {
    const auto entries = manualEntries();
    ASSERT_GT(entries.size(), 20u) << "no message list found in " << kManual.toStdString();
    QString all;
    for (const auto& e : entries)
        all += withoutSpace(e.pattern) + u'\x1f';
    // A piece that is no sentence is a part of other messages (who holds a lock, a field's name),
    // which the list may explain in its prose.
    QString html = readText(kManual);
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    const QString prose = withoutSpace(html);
    const char* add = "Add the message there as the box shows it, with 〈…〉 for each part the program fills in, and "
                      "say what it means and what to do.";
    for (const docs::Catalogue& c : docs::kCatalogues)
        for (const sys::Text& t : c.texts)
            for (const QString& p : piecesOfPattern(t.pattern))
                if (!all.contains(withoutSpace(p)) && (isSentence(p) || !prose.contains(withoutSpace(p))))
                    ADD_FAILURE() << c.file << ": " << t.name << ": the message text 「" << p.toStdString()
                                  << "」 is in no entry of the manual's message list (docs/manual/index.html, the "
                                     "elements that begin with <a name=\"msg-…\"></a>). "
                                  << add;
    QSet<QString> reported;
    for (const Found& f : sentencesInSources(true))
        if (!all.contains(withoutSpace(f.piece)) && !reported.contains(f.piece)) {
            reported.insert(f.piece);
            ADD_FAILURE() << f.file.toStdString() << ":" << f.line << ": the message text 「" << f.piece.toStdString()
                          << "」 is in no entry of the manual's message list. " << add;
        }
}

TEST(Manual, FindsEveryEntryOfItsListInTheCatalogues) {
    QStringList known;
    for (const docs::Catalogue& c : docs::kCatalogues)
        for (const sys::Text& t : c.texts)
            for (const QString& p : piecesOfPattern(t.pattern))
                known << withoutSpace(p);
    for (const QString& p : piecesInSources())
        known << withoutSpace(p);
    // The headings of the list's groups bear anchors too; and a few entries are Qt's own words.
    QSet<QString> headings{QStringLiteral("msg-cl-qt")};
    static const QRegularExpression heading(QStringLiteral(R"re(<h[1-3]\b[^>]*>\s*<a\s+name="(msg-[^"]+)")re"));
    for (auto it = heading.globalMatch(readText(kManual)); it.hasNext();)
        headings.insert(it.next().captured(1));
    const auto entries = manualEntries();
    ASSERT_GT(entries.size(), 20u);
    for (const auto& e : entries) {
        if (headings.contains(e.anchor))
            continue;
        for (const QString& p : piecesOfEntry(e.pattern))
            EXPECT_TRUE(madeOf(withoutSpace(p), known))
                << "the manual's entry #" << e.anchor.toStdString() << " says 「" << p.toStdString()
                << "」, which no catalogue's message says: mend the entry, or drop it with the message it explained";
    }
}

TEST(Manual, LeavesNoMessageTextOutsideTheCatalogues) {
    for (const char* folder : {"platform", "workbench", "viewer"})
        ASSERT_TRUE(programFolders().contains(QString::fromLatin1(folder))) << folder;
    QSet<QString> reported;
    for (const Found& f : sentencesInSources(false))
        if (!reported.contains(f.file + f.piece)) {
            reported.insert(f.file + f.piece);
            ADD_FAILURE() << f.file.toStdString() << ":" << f.line << ": the message text 「" << f.piece.toStdString()
                          << "」 is written in place. Put it in the program's catalogue (workbench/messages.def, "
                             "viewer/messages.def or platform/messages.def) as a template with named parts, and "
                             "fill it with sys::fill.";
        }
}

// Pieces of the manual's entries are found as the catalogues' pieces one after another.
TEST(Manual, EntryPiecesAreMadeOfCataloguePieces) {
    const QStringList known{QStringLiteral("がありません。"), QStringLiteral("表は表示していません。"),
                            QStringLiteral("変換データベース")};
    EXPECT_TRUE(madeOf(QStringLiteral("がありません。表は表示していません。"), known));
    EXPECT_TRUE(madeOf(QStringLiteral("ありません。表は"), known));
    EXPECT_TRUE(madeOf(QStringLiteral("データベース"), known));
    EXPECT_FALSE(madeOf(QStringLiteral("がありません。表はありません。"), known));
    EXPECT_EQ(piecesOfEntry(QStringLiteral("変換データベース 〈パス〉 がありません。\n〈理由〉")),
              (QStringList{QStringLiteral("変換データベース"), QStringLiteral("がありません。")}));
    EXPECT_EQ(piecesOfPattern("フォルダ {folder} を読めません（{cause}）。\n{notDone}"),
              (QStringList{QStringLiteral("フォルダ"), QStringLiteral("を読めません（"), QStringLiteral("）。")}));
}

// The reader itself, on a small source: what counts as message text and what does not.
TEST(Manual, SourceReaderFindsTheMessageTextsAndOnlyThose) {
    const QString source = QStringLiteral("// ui::msgBox(\"コメントの中です。\");\n"
                                          "auto* b = button(this, \"Command1\", QStringLiteral(\"変換名 作成\"));\n"
                                          "ui::msgBox(\"変換データベース \" + path + \" が\"\n"
                                          "           \"ありません。\\n\" + doing, kWarn, kTitle);\n"
                                          "char q = '\"'; int big = 1'000;\n"
                                          "QStringLiteral(\"ドライブ %1 を読めません。\").arg(d);\n"
                                          "const char* sql = R\"(SELECT \"処理\" FROM t;)\";\n"
                                          "return \"ファイルがありません\";\n"
                                          "throw Error(\"「\" + s + \"」は数ではありません（整数）\");\n");
    QStringList messages;
    for (const Statement& st : statementsOf(source)) {
        bool message = false;
        for (const Literal& l : st)
            for (const QString& p : piecesOf(l.text))
                message = message || isSentence(p);
        if (message)
            for (const Literal& l : st)
                for (const QString& p : piecesOf(l.text))
                    messages << QStringLiteral("%1:%2").arg(l.line).arg(p);
    }
    EXPECT_EQ(messages, (QStringList{QStringLiteral("3:変換データベース"), QStringLiteral("3:がありません。"),
                                     QStringLiteral("6:ドライブ"), QStringLiteral("6:を読めません。"),
                                     QStringLiteral("8:ファイルがありません"), QStringLiteral("9:「"),
                                     QStringLiteral("9:」は数ではありません（整数）")}))
        << messages.join(u' ').toStdString();
}

TEST(Manual, EveryPictureItNamesExistsAndTheScreenshotScriptMakesIt) {
    const QString html = readText(kManual);
    const QString script = readText(kRoot + QStringLiteral("/scripts/screenshot.sh"));
    static const QRegularExpression img(QStringLiteral(R"re(<img\b[^>]*\bsrc="([^"]+)")re"));
    int pictures = 0;
    for (auto it = img.globalMatch(html); it.hasNext(); ++pictures) {
        const QString src = it.next().captured(1);
        QFile f(kManualDir + u'/' + src);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly))
            << "the manual shows " << src.toStdString() << ", which is not in " << kManualDir.toStdString();
        EXPECT_TRUE(f.read(8).startsWith("\x89PNG")) << src.toStdString() << " is no PNG picture";
        EXPECT_TRUE(script.contains(QFileInfo(src).fileName()))
            << src.toStdString() << " is not made by scripts/screenshot.sh, so it cannot be remade";
    }
    EXPECT_GE(pictures, 4);
}

TEST(Manual, LinksAndContextsLeadToAnchorsThatExist) {
    const QString html = readText(kManual);
    static const QRegularExpression name(QStringLiteral(R"re(<a\b[^>]*\bname="([^"]+)")re"));
    static const QRegularExpression link(QStringLiteral(R"re(<a\b[^>]*\bhref="#([^"]+)")re"));
    QSet<QString> anchors;
    for (auto it = name.globalMatch(html); it.hasNext();) {
        const QString a = it.next().captured(1);
        EXPECT_FALSE(anchors.contains(a)) << "the anchor " << a.toStdString() << " is named twice";
        anchors.insert(a);
    }
    for (auto it = link.globalMatch(html); it.hasNext();) {
        const QString a = it.next().captured(1);
        EXPECT_TRUE(anchors.contains(a)) << "a link leads to #" << a.toStdString() << ", which is no anchor";
    }
    EXPECT_TRUE(anchors.contains(ui::anchorOfContext(1000)));
    EXPECT_EQ(ui::anchorOfContext(ui::kHelpContents), QString());
}

// A box's whole text, with the parts the program filled in, leads to its own entry.
struct BoxCase {
    const char* text;
    const char* anchor;
};
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.text;
}

class ManualEntryOfABox : public testing::TestWithParam<BoxCase> {};

TEST_P(ManualEntryOfABox, IsFound) {
    static const auto entries = manualEntries();
    EXPECT_EQ(ui::messageAnchor(entries, QString::fromUtf8(GetParam().text)).toStdString(), GetParam().anchor);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ManualEntryOfABox,
    testing::Values(
        BoxCase{"プリンタが接続されていません。", "msg-no-printer"},
        BoxCase{"     100=>桁あふれです。中止します。", "msg-overflow"},
        BoxCase{"A001.TIFファイルを削除します。", "msg-delete-question"},
        BoxCase{"新規データベース作成です。正常に実行できます。", "msg-created"},
        BoxCase{"変換データベース /home/a/scans/＠ＦＤＢ.MDB がありません。\n表は表示していません。", "msg-db-missing"},
        BoxCase{"変換データベース /s/＠ＦＤＢ.MDB にインデックス「現在名・昇順」がありません。先に「データベース・"
                "インデックス作成」を実行してください。\n変換名は変更していません。",
                "msg-no-name-index"},
        BoxCase{"ファイル名を変更できません。\nNO 3 「B.TIF」: 既に同じ名前のファイルがあります\nファイル名は変更して"
                "いません。",
                "msg-conflicts"},
        BoxCase{"前回の「書き換え」が途中で終わっています（8 件中 3 件は新しい名前になっています）。\nはい：最後まで"
                "実行します。\nいいえ：すべてのファイルを「書き換え」の前の名前に戻します。\nキャンセル：今は何もしま"
                "せん。",
                "msg-interrupted"},
        BoxCase{"ファイル名書き換えました。\n（title.idx がないため title.csv は作成していません。）", "msg-renamed"},
        BoxCase{"データがありません。", "msg-no-data"}, BoxCase{"まったく別の文です。", ""}));
