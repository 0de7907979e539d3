// The commands' own functions on the folder (Command1, 3, 4, 7, 5), boxes answered by script, with
// the baselines beside them in the same child.
#include "bench/bench_folder.h"

#include "platform/ask.h"
#include "support/passes.h"
#include "workbench/conversion_db.h"
#include "workbench/name_generator.h"

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace bench {
namespace {

// The system's renames, with the time of the first one's start and of the last one's end.
class TimedOps : public tifnamer::FileOps {
public:
    int renameNoReplace(int dirfd, const char* from, const char* to) override {
        const auto start = Clock::now();
        if (count == 0)
            first = start;
        const int e = FileOps::renameNoReplace(dirfd, from, to);
        last = Clock::now();
        inCalls += last - start;
        ++count;
        return e;
    }
    Clock::time_point first, last;
    Clock::duration inCalls{};
    std::size_t count = 0;
};

// The window's own pattern up to 100,000 files (AA_00000.TIF...); above that a sixth digit in place
// of the "_" (AA000000.TIF...), as a user would pick "2" in Combo1.
tifnamer::PatternTexts patternFor(std::size_t n) {
    return n <= 100000 ? tifnamer::PatternTexts{"AA", "0", "5", "3", "8"}
                       : tifnamer::PatternTexts{"AA", "0", "6", "2", "8"};
}

} // namespace

bool warned(const sys::ScriptedAnswers& script, std::size_t from, std::string* text) {
    for (std::size_t i = from; i < script.shown().size(); ++i)
        if (script.shown()[i].icon == sys::Icon::Exclamation) {
            *text = script.shown()[i].text;
            return true;
        }
    return false;
}

PassTimes timedPass(bool back, const std::string& folder, const std::string& text5, sys::ProgressSink& bar,
                    sys::ScriptedAnswers& script) {
    TimedOps ops;
    const std::size_t shown = script.shown().size();
    const auto t0 = Clock::now();
    const tifnamer::PassEnd end =
        back ? support::runRenameBack(folder, text5, bar, ops) : support::runRename(folder, text5, bar, ops);
    const auto t1 = Clock::now();
    std::string text;
    if (end != tifnamer::PassEnd::Done || warned(script, shown, &text))
        die(std::string(back ? "Command5" : "Command7") + " did not finish: " + text);
    const double span = seconds(ops.first, ops.last);
    return {seconds(t0, t1), seconds(t0, ops.first), span, seconds(ops.last, t1),
            span - std::chrono::duration<double>(ops.inCalls).count()};
}

void runCommands(const std::string& root, std::size_t n, int repeat, Report& rep) {
    const std::string folder = root + "/scans";
    std::fprintf(stderr, "  N=%zu: making %zu files and title.idx ...\n", n, n);
    makeFolder(folder, n);
    const long basePeak = peakKiB();

    const std::string perl = findProgram({"/usr/bin/file-rename"});
    const std::string python = findProgram({"/usr/bin/python3", "/usr/local/bin/python3"});
    if (perl.empty())
        rep.note("file-rename not found (apt-get install rename): its baseline is skipped");
    if (python.empty())
        rep.note("python3 not found: its baseline is skipped");
    const std::string mapFile = root + "/mapping.tsv", sourcesFile = root + "/sources.txt";
    const std::string script = root + "/rename_map.py";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        std::fputs("import os, sys\n"
                   "os.chdir(sys.argv[1])\n"
                   "with open(sys.argv[2], encoding='utf-8') as f:\n"
                   "    for line in f:\n"
                   "        old, new = line.rstrip('\\n').split('\\t')\n"
                   "        os.rename(old, new)\n",
                   f);
        std::fclose(f);
    }
    const std::string perlExpr = "BEGIN { our %m; open(my $f, '<', $ENV{BENCH_MAP}) or die;"
                                 " while (<$f>) { chomp; my ($o, $n) = split /\\t/; $m{$o} = $n } }"
                                 " our %m; $_ = $m{$_} if exists $m{$_}";
    ::setenv("BENCH_MAP", mapFile.c_str(), 1);

    Mapping mapping;
    std::unordered_map<std::string, std::string> names;
    sys::ScriptedAnswers answers;
    for (int r = 0; r < repeat; ++r) {
        std::fprintf(stderr, "  N=%zu: run %d of %d\n", n, r + 1, repeat);
        removeDatabase(folder);
        std::string warning;
        std::size_t shown = answers.shown().size();
        const double c1 = timed([&] {
            if (!tifnamer::createConversionDatabase(folder))
                die("Command1 failed");
        });
        if (warned(answers, shown, &warning))
            die("Command1: " + warning);
        const double c3 = timed([&] {
            if (!tifnamer::buildNameIndex(folder))
                die("Command3 failed");
        });
        std::optional<std::size_t> count;
        const double c4 = timed([&] { count = tifnamer::makeConvertedNames(folder, patternFor(n)); });
        if (!count || *count != n || warned(answers, shown, &warning))
            die("Command4 named " + std::to_string(count.value_or(0)) + " records: " + warning);
        const std::string text5 = std::to_string(*count);
        sys::QuietProgress bar;
        const PassTimes c7 = timedPass(false, folder, text5, bar, answers);
        if (r == 0) {
            mapping = readMapping(folder);
            if (mapping.size() != n || !allNamed(folder, mapping, true))
                die("after Command7 the files do not have their converted names");
            for (const auto& [from, to] : mapping)
                names.emplace(from, to);
            fs::copy_file(folder + "/title.csv", root + "/title.csv.command", fs::copy_options::overwrite_existing);
        }
        const PassTimes c5 = timedPass(true, folder, text5, bar, answers);
        if (r == 0 && (!allNamed(folder, mapping, false) || exists(folder, "title.csv")))
            die("after Command5 the files do not have their names back");
        if (r == 0)
            rep.set("peak_road", static_cast<double>(peakKiB()));
        rep.add("c1", c1);
        rep.add("c3", c3);
        rep.add("c4", c4);
        rep.add("c7", c7.whole);
        rep.add("c7_check", c7.check);
        rep.add("c7_renames", c7.renames);
        rep.add("c7_between", c7.between);
        rep.add("c7_after", c7.after);
        rep.add("c5", c5.whole);
        rep.add("c5_check", c5.check);
        rep.add("c5_renames", c5.renames);
        rep.add("c5_between", c5.between);
        rep.add("c5_after", c5.after);

        if (r == 0) {
            FILE* mf = std::fopen(mapFile.c_str(), "w");
            FILE* sf = std::fopen(sourcesFile.c_str(), "w");
            for (const auto& [from, to] : mapping) {
                std::fprintf(mf, "%s\t%s\n", from.c_str(), to.c_str());
                std::fprintf(sf, "%s\n", from.c_str());
            }
            std::fclose(mf);
            std::fclose(sf);
        }

        rep.add("b_list", timed([&] {
                    if (bareListing(folder) != n + 2) // the scans, title.idx and the database
                        die("bare listing: wrong count");
                }));
        rep.add("b_insert", timed([&] { bareInsert(root + "/bare-insert.db", mapping); }));
        rep.add("b_rename", timed([&] { bareRenames(folder, mapping, false); }));
        rep.add("b_fsync", bareFsync(folder));
        rep.add("b_title", timed([&] { bareTitleList(folder, names); }));
        if (r == 0 && readWhole(folder + "/title.csv") != readWhole(root + "/title.csv.command"))
            rep.note("the bare title list differs from the command's title.csv (check the benchmark)");
        ::unlink((folder + "/title.csv").c_str());
        rep.add("b_back", timed([&] { bareRenames(folder, mapping, true); }));

        if (!perl.empty()) {
            int status = 0;
            rep.add("t_perl", timed([&] { status = runTool({perl, "-e", perlExpr}, folder, sourcesFile); }));
            if (status != 0 || !allNamed(folder, mapping, true))
                die("file-rename did not rename every file (status " + std::to_string(status) + ")");
            bareRenames(folder, mapping, true);
        }
        if (!python.empty()) {
            int status = 0;
            rep.add("t_python", timed([&] { status = runTool({python, script, folder, mapFile}, root, ""); }));
            if (status != 0 || !allNamed(folder, mapping, true))
                die("the Python script did not rename every file (status " + std::to_string(status) + ")");
            bareRenames(folder, mapping, true);
        }
    }
    rep.set("peak_base", static_cast<double>(basePeak));
    rep.set("peak_all", static_cast<double>(peakKiB()));
}

} // namespace bench
