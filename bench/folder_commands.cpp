// SPDX-License-Identifier: GPL-3.0-or-later
// The commands' own functions on the folder (Command1, 3, 4, 7, 5), boxes answered by script, with
// the baselines beside them in the same child.
#include "bench/bench_folder.h"

#include "platform/ask.h"
#include "support/passes.h"
#include "workbench/conversion_db.h"
#include "workbench/name_generator.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace bench {
namespace {

// The system's renames, with the time of the first one's start and of the last one's end.
class TimedOps : public tifnamer::FileOps {
public:
    // Wraps the real call with two clock readings. Only the first call sets first, while each call
    // moves last on, so after the pass the two enclose all the renames and the work between them.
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
    // Both hold a real time only after at least one rename.
    Clock::time_point first, last;
    Clock::duration inCalls{};
    std::size_t count = 0;
};

// The window's own pattern up to 100,000 files (AA_00000.TIF...); above that a sixth digit in place
// of the "_" (AA000000.TIF...), as a user would pick "2" in Combo1.
tifnamer::PatternTexts patternFor(std::size_t n) {
    // Numbers from 0 in five digits end at 99999, so exactly 100,000 files still fit: AA_00000 to
    // AA_99999.
    return n <= 100000 ? tifnamer::PatternTexts{"AA", "0", "5", "3", "8"}
                       : tifnamer::PatternTexts{"AA", "0", "6", "2", "8"};
}

} // namespace

// Looks only at messages from index from on, so a caller notes shown().size() before a step and is
// not stopped by an older warning. text is written only when a warning is found.
bool warned(const sys::ScriptedAnswers& script, std::size_t from, std::string* text) {
    for (std::size_t i = from; i < script.shown().size(); ++i)
        if (script.shown()[i].icon == sys::Icon::Exclamation) {
            *text = script.shown()[i].text;
            return true;
        }
    return false;
}

// Runs one pass and splits its time at the first rename's start and the last one's end. A pass
// that ends early or shows a warning stops the benchmark, so no time of a partial pass is
// reported.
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
    // The check, the renames and the rest add up to the whole. If the first rename starts at 2 s,
    // the last ends at 5 s and the pass at 6 s, they are 2, 3 and 1; with 2.5 s inside the calls,
    // 0.5 s lies between them.
    return {seconds(t0, t1), seconds(t0, ops.first), span, seconds(ops.last, t1),
            span - std::chrono::duration<double>(ops.inCalls).count()};
}

void makeFixture(const std::string& root, std::size_t n) {
    std::fprintf(stderr, "  N=%zu: making %zu files and title.idx ...\n", n, n);
    makeFolder(root + "/scans", n);
    // Without this the write-back of the new files would fall into the first timed run.
    settleDisk();
}

namespace {

// Command1, 3 and 4 on the folder as it is; the count of records named.
std::size_t readyFolder(const std::string& folder, std::size_t n, sys::ScriptedAnswers& answers, double* c1, double* c3,
                        double* c4) {
    // Command1 has to start without a database, also when an earlier round left one.
    removeDatabase(folder);
    std::string warning;
    const std::size_t shown = answers.shown().size();
    settleDisk(); // each timed step after a sync, as every contender's run
    const double t1 = timed([&] {
        if (!tifnamer::createConversionDatabase(folder).done)
            die("Command1 failed");
    });
    if (warned(answers, shown, &warning))
        die("Command1: " + warning);
    settleDisk();
    const double t3 = timed([&] {
        if (!tifnamer::buildNameIndex(folder).done)
            die("Command3 failed");
    });
    // Declared outside the timing so that the result outlives the lambda and is checked off the
    // clock.
    tifnamer::CommandResult named;
    settleDisk();
    const double t4 = timed([&] { named = tifnamer::makeConvertedNames(folder, patternFor(n)); });
    sys::tell(named.messages); // as the window says them, so that a warning is seen
    if (!named.done || named.named != n || warned(answers, shown, &warning))
        die("Command4 named " + std::to_string(named.named) + " records: " + warning);
    // The three pointers come together or not at all; only c1 is tested.
    if (c1)
        *c1 = t1, *c3 = t3, *c4 = t4;
    return named.named;
}

} // namespace

void runMemory(const std::string& root, std::size_t n, Report& rep) {
    const std::string folder = root + "/scans";
    // The peak is a high-water mark that does not fall again, so the base must be read before any
    // command runs.
    rep.set("peak_base", static_cast<double>(peakKiB()));
    sys::ScriptedAnswers answers;
    const std::string text5 = std::to_string(readyFolder(folder, n, answers, nullptr, nullptr, nullptr));
    sys::QuietProgress bar;
    timedPass(false, folder, text5, bar, answers);
    timedPass(true, folder, text5, bar, answers);
    rep.set("peak_road", static_cast<double>(peakKiB()));
}

// Prepares the folder and proves the mapping with one untimed pass each way, then runs the
// contenders in rounds. Each must leave the folder as it found it, since the next one starts from
// that state. A tool that is not installed gives a note and no contender.
void runCommands(const std::string& root, std::size_t n, int repeat, Report& rep) {
    const std::string folder = root + "/scans";
    const std::string perl = findProgram({"/usr/bin/file-rename"});
    const std::string python = findProgram({"/usr/bin/python3", "/usr/local/bin/python3"});
    const std::string mmv = findProgram({"/usr/bin/mmv"});
    if (perl.empty())
        rep.note("file-rename not found (scripts/install-deps.sh bench): its run is skipped");
    if (python.empty())
        rep.note("python3 not found: its run is skipped");
    if (mmv.empty())
        rep.note("mmv not found (scripts/install-deps.sh bench): its run is skipped");
    // These helper files lie in root, beside the scans folder, so they do not change the count
    // that bareListing expects.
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
    // The BEGIN block loads the mapping once; the rest runs for each name in $_ and leaves a name
    // without an entry alone. "our %m" is repeated because the first declaration ends with the
    // block.
    const std::string perlExpr = "BEGIN { our %m; open(my $f, '<', $ENV{BENCH_MAP}) or die;"
                                 " while (<$f>) { chomp; my ($o, $n) = split /\\t/; $m{$o} = $n } }"
                                 " our %m; $_ = $m{$_} if exists $m{$_}";
    ::setenv("BENCH_MAP", mapFile.c_str(), 1);

    // The folder as every contender finds it and leaves it: the scans under their own names, the
    // database with the converted names, no title.csv.
    sys::ScriptedAnswers answers;
    // The number of named records, as text, goes into every pass below.
    const std::string text5 = std::to_string(readyFolder(folder, n, answers, nullptr, nullptr, nullptr));
    sys::QuietProgress bar;
    Mapping mapping;
    std::unordered_map<std::string, std::string> names;
    {
        timedPass(false, folder, text5, bar, answers);
        mapping = readMapping(folder);
        // Checks both the table and the disk: the mapping must have n rows, and each converted
        // name must exist as a file.
        if (mapping.size() != n || !allNamed(folder, mapping, true))
            die("after Command7 the files do not have their converted names");
        for (const auto& [from, to] : mapping)
            names.emplace(from, to);
        // Kept outside the folder because Command5 leaves no title.csv behind. The first round
        // compares the bare title list with this copy.
        fs::copy_file(folder + "/title.csv", root + "/title.csv.command", fs::copy_options::overwrite_existing);
        timedPass(true, folder, text5, bar, answers);
        if (!allNamed(folder, mapping, false) || exists(folder, "title.csv"))
            die("after Command5 the files do not have their names back");
        FILE* mf = std::fopen(mapFile.c_str(), "w");
        FILE* sf = std::fopen(sourcesFile.c_str(), "w");
        // One tab-separated pair a line for the two scripts, which split at the tab, and the old
        // names alone for file-rename's input.
        for (const auto& [from, to] : mapping) {
            std::fprintf(mf, "%s\t%s\n", from.c_str(), to.c_str());
            std::fprintf(sf, "%s\n", from.c_str());
        }
        std::fclose(mf);
        std::fclose(sf);
    }

    // Each contender renames the folder's files and puts them back; its time is of the renaming.
    // Every timed run starts after a sync.
    struct Contender {
        const char* name;
        std::function<void()> run;
    };
    std::map<std::string, double> round; // this round's times, for its ratios
    // Syncs, times f, and stores the result twice: in the report, which gathers all rounds, and in
    // round, from which the ratios are taken.
    auto time = [&](const std::string& key, const std::function<void()>& f) {
        settleDisk();
        const double t = timed(f);
        rep.add(key, t);
        round[key] = t;
        return t;
    };
    // Puts the names back after an outside tool, untimed. Any rename that fails here ends the
    // benchmark.
    auto back = [&] {
        bareRenames(folder, mapping, true);
        ::unlink((folder + "/title.csv").c_str());
    };
    // The lambdas hold references to this function's locals, so the list must not outlive the
    // call.
    std::vector<Contender> contenders{
        {"renameat2 loop",
         [&] {
             time("b_rename", [&] { bareRenames(folder, mapping, false); });
             // Has to follow the renames directly: the next time() syncs first, and the flush
             // would then have nothing of theirs left to write.
             rep.add("b_fsync", bareFsync(folder));
             time("b_back", [&] { bareRenames(folder, mapping, true); });
         }},
        {"Command7, Command5",
         [&] {
             // timedPass keeps its own clock, so the sync is made here instead of through time().
             settleDisk();
             const PassTimes c7 = timedPass(false, folder, text5, bar, answers);
             settleDisk();
             const PassTimes c5 = timedPass(true, folder, text5, bar, answers);
             // Only the whole times enter the ratios; the parts go to the report alone.
             round["c7"] = c7.whole, round["c5"] = c5.whole;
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
         }},
        {"whole wait",
         [&] {
             // The user's wait, each command timed after a sync (the write-back of the one before
             // is the machine's, not the next command's): their sum.
             double c1 = 0, c3 = 0, c4 = 0;
             // Makes the database anew each round and fills c1, c3 and c4, which the sum below
             // reads.
             readyFolder(folder, n, answers, &c1, &c3, &c4);
             settleDisk();
             const double whole = c1 + c3 + c4 + timedPass(false, folder, text5, bar, answers).whole;
             rep.add("c1", c1), rep.add("c3", c3), rep.add("c4", c4), rep.add("whole", whole);
             round["whole"] = whole;
             // Not timed: it only restores the folder for the next contender.
             timedPass(true, folder, text5, bar, answers);
         }},
    };
    if (!python.empty())
        contenders.push_back(
            {"Python", [&] {
                 int status = 0;
                 // The time includes starting the interpreter and reading the mapping, as a user
                 // would wait for both.
                 time("t_python", [&] { status = runTool({python, script, folder, mapFile}, root, ""); });
                 if (status != 0 || !allNamed(folder, mapping, true))
                     die("the Python script did not rename every file");
                 back();
             }});
    if (!perl.empty())
        contenders.push_back(
            {"file-rename", [&] {
                 int status = 0;
                 // The names come through standard input rather than as arguments. They carry no
                 // path, so the tool runs inside the folder.
                 time("t_perl", [&] { status = runTool({perl, "-e", perlExpr}, folder, sourcesFile); });
                 if (status != 0 || !allNamed(folder, mapping, true))
                     die("file-rename did not rename every file");
                 back();
             }});
    if (!mmv.empty())
        contenders.push_back({"mmv", [&] {
                                  bool ok = false;
                                  time("t_mmv", [&] { ok = mmvRenames(mmv, folder, false); });
                                  // The mapping cannot be used for this check, as mmv's pattern
                                  // gives other names; the first file stands for the rest. Once
                                  // they are put back, every original name is checked.
                                  if (!ok || !exists(folder, "AA0000001.TIF") || exists(folder, "S0000001.TIF"))
                                      die("mmv did not rename every file");
                                  if (!mmvRenames(mmv, folder, true) || !allNamed(folder, mapping, false))
                                      die("mmv did not put the files back");
                              }});

    for (int r = 0; r < repeat; ++r) {
        // Clears the old times, so a ratio never mixes two rounds.
        round.clear();
        std::string order;
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            // Each round starts one contender later, so none always runs first. With six, round 0
            // goes 0 to 5 and round 1 goes 1, 2, 3, 4, 5, 0.
            const Contender& c = contenders[(k + static_cast<std::size_t>(r)) % contenders.size()];
            order += std::string(k ? ", " : "") + c.name;
            c.run();
        }
        std::fprintf(stderr, "  N=%zu: round %d of %d: %s\n", n, r + 1, repeat, order.c_str());
        // Each ratio of the times of one round, against the loop of that round.
        const double loop = round["b_rename"];
        // Above 1 means slower than the bare loop: 5 s against 2 s gives 2.5. Tools that did not
        // run have no entry and are passed over.
        for (const char* k : {"c7", "whole", "t_python", "t_perl", "t_mmv"})
            if (round.count(k))
                rep.add(std::string("r_") + k, round[k] / loop);
        // Command5 is set against the loop's way back, so both sides rename in the same direction.
        rep.add("r_c5", round["c5"] / round["b_back"]);

        // What the commands' other steps stand against, once a round (information).
        rep.add("b_list", timed([&] {
                    // Must run before the bare title list, whose title.csv would make the count n
                    // + 3.
                    if (bareListing(folder) != n + 2) // the scans, title.idx and the database
                        die("bare listing: wrong count");
                }));
        rep.add("b_insert", timed([&] { bareInsert(root + "/bare-insert.db", mapping); }));
        rep.add("b_title", timed([&] { bareTitleList(folder, names); }));
        // A difference gives a note and does not stop the run. One comparison is enough, as names
        // and title.idx stay the same in later rounds.
        if (r == 0 && readWhole(folder + "/title.csv") != readWhole(root + "/title.csv.command"))
            rep.note("the bare title list differs from the command's title.csv (check the benchmark)");
        ::unlink((folder + "/title.csv").c_str());
    }
}

} // namespace bench
