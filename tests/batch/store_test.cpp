// The results store and the commands that read and fill it, on runs made up
// here: no display. The program is started as a process where its exit
// status and messages are what is checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "baseline.h"
#include "json_format.h"
#include "child_process.h"
#include "made_run.h"
#include "made_session_fixture.h"
#include "store.h"
#include "store_commands.h"

namespace batch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file as bytes. A path that cannot be opened gives an empty string rather than an
// error, so a check that a file is unchanged sees no difference between a missing file and an
// empty one; tests that care about the difference ask fs::exists as well.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A run of all fifteen tests, `samples` runs each, test t taking about
// (t + 1) * scale us per cycle.
Report Made(const std::string& host, const std::string& started, double scale, size_t samples = 7,
            std::vector<std::string> warnings = {"the display renders in software (llvmpipe)"}) {
  // Sample k of test t is a plain function of its arguments, so two calls with the same scale and
  // sample count give the same figures. With scale 1, test 0, k 1 and a cycles value of 99 it is 1
  // * 100 * 1.01 + 0.125 = 101.125.
  return MadeRun(host, started, samples, [scale](size_t t, size_t k, int32_t cycles) {
    // The k % 5 factor spreads samples over 4 percent and repeats after five; the 0.125 * k term
    // then keeps sample 5 apart from sample 0, by 0.625 us. A store that swapped or merged samples
    // would therefore show up in an exact comparison.
    return (t + 1) * scale * (cycles + 1) * (1 + 0.01 * static_cast<double>(k % 5)) + 0.125 * k;
  }, std::move(warnings));
}

// GoogleTest builds a new fixture object for each test, so every test works in a temporary
// directory of its own, and stores, reports and captured output all go below it. Tests either use
// Store directly in this process or start the program through Batch, and often both on the same
// file.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/drawbench-store-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The error_code overloads keep cleanup from throwing out of a test that has already failed.
  // Entries can be removed from a directory only where it is writable, so the owner's rights come
  // back first; this covers dir_ itself, and a test that locks a directory below it has to unlock
  // that one.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // An absolute `name` replaces dir_ instead of being appended, as std::filesystem defines for
  // operator/. The refusal test relies on this: Path("/dev/null") is the device itself.
  fs::path Path(const std::string& name) const { return dir_ / name; }

  // What a finished program left behind: its exit status, or -1 where the shell that ran it did
  // not exit normally, and the full text of both output streams.
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  // The program with `args`; HOME and XDG_DATA_HOME point here, so nothing
  // reaches the user's own store, and DISPLAY is unset.
  // `as_nobody`: as user nobody, for whom file permissions hold even when
  // the tests run as root.
  Outcome Batch(const std::string& args, bool as_nobody = false) {
    std::string program = DRAWBENCH_BATCH_BIN;
    if (as_nobody) {
      // A copy nobody can reach: the build tree may lie under a home only its owner may enter.
      program = Path("drawbench-batch").string();
      // A test may call Batch several times as nobody; skip_existing makes the copy once and
      // leaves it in place for the later calls.
      fs::copy_file(DRAWBENCH_BATCH_BIN, program, fs::copy_options::skip_existing);
      fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    // The shell opens the two output files before it starts setpriv, so they are made with the
    // rights of the tests even when the program runs as nobody. `args` is pasted in unquoted and
    // split by the shell: a path with a space in it would arrive as two arguments. The cd is what
    // lets tests use names relative to dir_.
    const std::string command = "cd " + dir_.string() + " && " +
                                (as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                                "env -u DISPLAY HOME=" + dir_.string() +
                                " XDG_DATA_HOME=" + Path("data").string() + " " + program + " " + args +
                                " >" + Path("stdout").string() + " 2>" + Path("stderr").string() + " </dev/null";
    const int status = std::system(command.c_str());
    // WEXITSTATUS has a meaning only where WIFEXITED holds, hence the -1 otherwise. The output
    // files are read after system() has returned, when the program has finished writing them.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(Path("stdout")), ReadAll(Path("stderr"))};
  }

  fs::path dir_;
};

// Counts line breaks, not pieces of text: a message passes as one line only if it ends in a line
// break and has no other. A table of three runs counts 4, its heading included.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Compares samples with plain equality, because a store that rounds a double has lost data. It
// looks at the host, the start, warnings, results and the DRI text, not at the conditions or the
// rounds left out; tests that need those compare the JSON of both runs instead.
void ExpectSameRun(const Report& a, const Report& b) {
  EXPECT_EQ(a.machine.host, b.machine.host);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.warnings, b.warnings);
  // The loop below indexes both lists with one counter, so unequal sizes must stop here. ASSERT
  // leaves just this helper: the calling test is marked as failed but carries on.
  ASSERT_EQ(a.results.size(), b.results.size());
  for (size_t i = 0; i < a.results.size(); ++i) {
    EXPECT_EQ(a.results[i].test, b.results[i].test);
    EXPECT_EQ(a.results[i].cycles, b.results[i].cycles);
    EXPECT_EQ(a.results[i].us, b.results[i].us) << "test " << i;  // exactly: not one bit lost
    EXPECT_EQ(a.results[i].ms, b.results[i].ms) << "test " << i;
    EXPECT_EQ(a.results[i].invalid, b.results[i].invalid);
    EXPECT_EQ(a.results[i].error, b.results[i].error);
    EXPECT_EQ(a.results[i].painted_method, b.results[i].painted_method) << "test " << i;
    EXPECT_EQ(a.results[i].painted, b.results[i].painted) << "test " << i;  // the late runs in their places
  }
  EXPECT_EQ(a.machine.dri, b.machine.dri);
}

// The same run as under a compositing manager: each run painted a little
// after it was drawn, and in test t run t % 4 not painted within the bound.
Report WithPainted(Report r, PaintMethod method) {
  // `r` is a copy, so the caller's run stays as it was. The painted figures are appended, one
  // beside each sample in `us`, and the two lists keep the same length and order; a late run holds
  // its place as an empty optional.
  r.machine.compositor = "unnamed";
  r.machine.dri = "DRI3, DRI2; driver iris";
  for (TestResult& t : r.results) {
    t.painted_method = method;
    // With more than three samples exactly one run per test is late: a result whose `test` is 5
    // loses run 1, one whose `test` is 4 loses run 0. Moving the gap from test to test catches a
    // store that keeps the late runs but puts them back in the wrong place.
    for (size_t k = 0; k < t.us.size(); ++k)
      t.painted.push_back(k == t.test % 4 ? std::nullopt : std::optional(t.us[k] + 16667.25 + k));
  }
  return r;
}

TEST_F(StoreTest, SavedRunsComeBackWithEverySampleAndHistoryIsNewestFirst) {
  Report middle = Made("alpha", "2026-03-02T10:00:00Z", 1.0);
  // Two kinds of trouble in one run: test 4 failed and has no samples, test 6 is invalid but keeps
  // the ones it has. Both must count, which is the 2 expected of `problems` below, and the empty
  // sample lists must come back empty.
  middle.results[4].error = "Step 1";
  middle.results[4].us.clear();
  middle.results[4].ms.clear();
  middle.results[6].invalid = "the window was minimised during a run, 4 times in a row";
  // The runs are saved newest first. A history that listed the latest save on top would come out
  // in exactly the reverse order, so the order checks below can pass only if the start time
  // decides.
  const Report runs[] = {Made("beta", "2026-03-03T10:00:00Z", 2.0), middle, Made("alpha", "2026-03-01T10:00:00Z", 3.0)};
  std::vector<std::string> ids;
  {
    // The writing store is closed at the end of this block, before the reading one opens, so what
    // is compared has really been through the file.
    Store store(Path("s.sqlite").string(), Store::Access::ReadWrite);
    for (const Report& r : runs) ids.push_back(store.Save(r));
  }
  const Store store(Path("s.sqlite").string(), Store::Access::ReadOnly);
  EXPECT_EQ(store.schema_version(), kStoreSchemaVersion);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ids[i], RunId(runs[i]));
    const StoredRun back = store.Load(ids[i]);
    ExpectSameRun(back.report, runs[i]);
    EXPECT_EQ(back.report.machine.renderer.renderer, "llvmpipe (LLVM 15)");
    EXPECT_EQ(back.report.conditions.placement.server_cpus, std::vector<int>{1});
    EXPECT_EQ(back.report.conditions.clock.governor, "performance");
    EXPECT_FALSE(back.report.conditions.load_end);
  }
  // A limit of 0 means no limit: three entries come back here, and two for the limit of 2 further
  // down.
  const std::vector<RunSummary> history = store.History(0);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].id, ids[0]);  // newest first, whatever the order of saving
  EXPECT_EQ(history[1].id, ids[1]);
  EXPECT_EQ(history[2].id, ids[2]);
  EXPECT_EQ(history[1].problems, 2);
  EXPECT_EQ(history[0].tests, 15);
  EXPECT_EQ(history[0].placement, "apart");
  EXPECT_EQ(history[0].x_server, "X.Org 21.1.7");  // as the header names it
  ASSERT_TRUE(history[0].summary_us);
  // The summary is worked out again from the run in memory and compared with a small tolerance. It
  // is a computed figure, unlike the samples, which have to match to the last bit.
  EXPECT_NEAR(*history[0].summary_us, *SummaryFigure(runs[0]), 1e-9);
  EXPECT_EQ(store.History(2).size(), 2u);

  // The same through the program, in each format.
  const Outcome table = Batch("history --store " + Path("s.sqlite").string());
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(Lines(table.out), 4) << table.out;
  EXPECT_LT(table.out.find(ids[0]), table.out.find(ids[2])) << table.out;
  const Outcome listed = Batch("history --limit 2 --format json --store " + Path("s.sqlite").string());
  const json list = json::parse(listed.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], ids[0]);
  EXPECT_EQ(list[1]["problems"], 2);
  const Outcome csv = Batch("history --format csv --store " + Path("s.sqlite").string());
  EXPECT_EQ(Lines(csv.out), 4);
  // rfind with a start position of 0 can match only at the very beginning, so this asks whether
  // the output starts with these column names.
  EXPECT_EQ(csv.out.rfind("id,started,host,", 0), 0u) << csv.out;
}

TEST_F(StoreTest, LastPreviousAndIdPrefixesNameStoredRuns) {
  Store store(Path("s.sqlite").string(), Store::Access::ReadWrite);
  const std::string old_here = store.Save(Made("here", "2026-01-01T00:00:00Z", 1));
  const std::string new_here = store.Save(Made("here", "2026-01-02T00:00:00Z", 1));
  const std::string newer_there = store.Save(Made("there", "2026-01-03T00:00:00Z", 1));
  struct Case {
    // `host` decides what "last" and "previous" mean and nothing else: the id cases pass "x", a
    // host with no runs, and still resolve. Four digits of an id are enough and three are refused,
    // the words are case-sensitive, and "previous" needs a second run on that host, which "there"
    // lacks.
    std::string reference, host, id;  // empty id: refused
  } cases[] = {
      {"last", "here", new_here},           {"previous", "here", old_here},
      {"last", "there", newer_there},       {"previous", "there", ""},
      {"last", "nowhere", ""},              {old_here, "here", old_here},
      {old_here.substr(0, 4), "x", old_here}, {old_here.substr(0, 3), "x", ""},
      {"0123456789abcdef", "x", ""},         {"LAST", "here", ""},
      {"' OR 1=1 --", "here", ""},
  };
  for (const Case& c : cases) {
    if (c.id.empty()) {
      EXPECT_THROW(store.Resolve(c.reference, c.host), StoreError) << c.reference;
    } else {
      EXPECT_EQ(store.Resolve(c.reference, c.host), c.id) << c.reference;
    }
  }
  // Newest per host, and one host's runs.
  EXPECT_EQ(store.LatestPerHost(), (std::vector<std::string>{newer_there, new_here}));
  // Asking for one host leaves out the run of "there", although it is the newest in the store.
  EXPECT_EQ(store.RunsOf("here", 0), (std::vector<std::string>{new_here, old_here}));
}

TEST_F(StoreTest, TwoProcessesSavingAtOnceBothLand) {
  const std::string path = Path("s.sqlite").string();
  // This makes a temporary that is closed again at the end of the statement. No connection is open
  // in this process when it forks, which matters because an SQLite connection must not be carried
  // into a child.
  Store(path, Store::Access::ReadWrite);  // made first, so both find a store
  constexpr int kEach = 20;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      int status = 0;
      try {
        Store store(path, Store::Access::ReadWrite);
        // The host differs between the children and the second runs from 10 to 29 within a child,
        // so all 40 runs are different ones. Equal runs would get one id and be stored once, and
        // the final count would be wrong without any save having been lost.
        for (int i = 0; i < kEach; ++i)
          store.Save(Made("host" + std::to_string(c), "2026-02-01T00:00:" + std::to_string(10 + i) + "Z", 1 + c, 40));
      } catch (const StoreError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
      }
      // _exit ends the child at once. A return or exit() would let it run on as a second copy of
      // the test program, with its remaining tests and exit handlers.
      _exit(status);
    }
  }
  // Both children are waited for before the store is counted, so the count cannot be taken halfway
  // through a save.
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed: " << status;
  }
  EXPECT_EQ(Store(path, Store::Access::ReadOnly).History(0).size(), 2u * kEach);
}

// Gives SQLite's own verdict on the file, "ok" when it finds nothing wrong, or "no answer" if the
// question could not even be put. It opens for writing because SQLite may first have to roll back
// the journal of a killed writer, and without the create flag, so that a missing file is not made.
std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string verdict = "no answer";
  sqlite3_stmt* check = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
      sqlite3_step(check) == SQLITE_ROW)
    verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
  // The text returned by sqlite3_column_text belongs to the statement and goes with it, so the
  // verdict was copied into a std::string before this call.
  sqlite3_finalize(check);
  sqlite3_close(db);
  return verdict;
}

TEST_F(StoreTest, AKillDuringASaveLeavesAnIntactStoreWithEveryEarlierRun) {
  // A child saves large runs one after another and reports each id once
  // its save returned; it is killed at a random moment, nearly always in
  // the middle of a save. Whatever was reported must be there, whole, and
  // no run may be there in part.
  const std::string path = Path("s.sqlite").string();
  // A fixed seed gives the same eight delays whenever the test runs. The point at which the kill
  // strikes still varies with the speed of the machine.
  std::mt19937 random(7);
  // Both counters live outside the loop: a run reported in round 0 is looked for again after each
  // later kill, so damage done to old runs by a later crash is noticed too.
  std::set<std::string> reported;
  int saved_in_all = 0;
  for (int round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      Store store(path, Store::Access::ReadWrite);
      // The loop has no end of its own. The child leaves through the parent's SIGKILL, or through
      // _exit if the pipe fails, and the second way is caught by the WIFSIGNALED check.
      for (int i = 0;; ++i) {
        char started[32];
        // Round and counter both go into the start text, for instance "2026-04-02 T000005" for the
        // sixth save of the second round, so no two saves share an id.
        std::snprintf(started, sizeof started, "2026-04-%02d T%06d", round + 1, i);
        const std::string id = store.Save(Made("killed", started, 1 + round, 300));
        const std::string line = id + "\n";
        // The id goes out with write() and not through a stream, since a buffered line would be
        // lost at SIGKILL and a finished save would look unreported. A line this short enters a
        // pipe in one piece, so the parent does not read half an id.
        if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
      }
    }
    // The parent has to give up its own copy of the writing end. While one is open anywhere the
    // read loop below would wait for more instead of seeing the end of the data.
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(40, 160)(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    std::istringstream lines(text);
    for (std::string id; std::getline(lines, id);) reported.insert(id), ++saved_in_all;

    // The check comes before this process opens a Store again, so it judges the file as the kill
    // left it, after nothing but SQLite's own recovery.
    EXPECT_EQ(IntegrityCheck(path), "ok") << "round " << round;
    // As the next run would open it (the first child may have died before
    // the store was made at all).
    const Store store(path, Store::Access::ReadWrite);
    const std::vector<RunSummary> history = store.History(0);
    std::set<std::string> listed;
    for (const RunSummary& r : history) listed.insert(r.id);
    // A reported id means that Save had returned, so from that moment the run has to survive
    // whatever happens to the process.
    for (const std::string& id : reported) EXPECT_TRUE(listed.count(id)) << "lost run " << id << ", round " << round;
    // At most the run whose id was not yet reported may be more.
    EXPECT_LE(listed.size(), reported.size() + round + 1);
    // A save has one kill per round in which to be finished but unreported, so after round 2 there
    // may be up to three such runs. They are allowed, but they must be as whole as the others: a
    // full set of tests, 300 samples in each, and the one default warning of Made.
    for (const RunSummary& r : history) {
      const Report run = store.Load(r.id).report;
      ASSERT_EQ(run.results.size(), kTests.size()) << "a run saved in part: " << r.id;
      for (const TestResult& t : run.results) ASSERT_EQ(t.us.size(), 300u) << r.id;
      ASSERT_EQ(run.warnings.size(), 1u) << r.id;
    }
  }
  // Guards the test against proving nothing: on a machine so slow that hardly a save gets through,
  // the checks above would pass without having seen an interrupted one.
  EXPECT_GT(saved_in_all, 8) << "the child saved too little to be killed in the middle of its work";
}

TEST_F(StoreTest, AFirstVersionStoreIsMigrated) {
  const std::string path = Path("old.sqlite").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // STORE_V1_SQL names a file, and its text is run as one script on the empty database that
    // sqlite3_open has just made. Building the store this way keeps it free of the current Store
    // code.
    ASSERT_EQ(sqlite3_exec(db, ReadAll(STORE_V1_SQL).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Read-only, it is read as it is: the file stays as it was.
  const std::string before = ReadAll(path);
  EXPECT_EQ(Store(path, Store::Access::ReadOnly).History(0).size(), 2u);
  EXPECT_EQ(ReadAll(path), before);

  // Opening for writing is what migrates the file. The read-only opening above had to answer from
  // the old tables and leave the bytes alone.
  Store store(path, Store::Access::ReadWrite);
  EXPECT_EQ(store.schema_version(), kStoreSchemaVersion);
  const std::vector<RunSummary> history = store.History(0);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].id, "00000000000000b2");
  EXPECT_EQ(history[0].tests, 2);
  EXPECT_EQ(history[0].problems, 1);
  EXPECT_EQ(history[1].problems, 0);
  // The figures the new schema keeps, computed from the old samples: the
  // median us per cycle is 1.1 and 2.2 for the first run's two tests.
  ASSERT_TRUE(history[1].summary_us && history[0].summary_us);
  // The summary is the geometric mean of the medians: 1.1 * 2.2 = 2.42, and its square root is
  // about 1.5556.
  EXPECT_NEAR(*history[1].summary_us, std::sqrt(1.1 * 2.2), 1e-9);
  EXPECT_NEAR(*history[0].summary_us, 2.2, 1e-9);
  const Report old = store.Load("00000000000000b2").report;
  EXPECT_TRUE(old.results[1].invalid);
  EXPECT_EQ(old.warnings.size(), 1u);
  // And it takes new runs.
  store.Save(Made("newhost", "2026-05-01T00:00:00Z", 1));
  // The two migrated runs and the new one stand side by side, so the migrated tables accept writes
  // as well as reads.
  EXPECT_EQ(store.History(0).size(), 3u);
  EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(StoreTest, ASecondVersionStoreIsMigratedAndThenKeepsPaintedFiguresAndTheDri) {
  const std::string path = Path("old.sqlite").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ReadAll(STORE_V2_SQL).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  const std::string before = ReadAll(path);
  // The old file can be loaded in full, not just listed, without being migrated first.
  EXPECT_EQ(Store(path, Store::Access::ReadOnly).Load("00000000000000c3").report.results.size(), 1u);
  EXPECT_EQ(ReadAll(path), before);

  Store store(path, Store::Access::ReadWrite);
  EXPECT_EQ(store.schema_version(), kStoreSchemaVersion);
  // The old run as it was: its samples and summary, no painted figure and no DRI known.
  const std::vector<RunSummary> history = store.History(0);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].tests, 1);
  ASSERT_TRUE(history[0].summary_us);
  // Of the five samples below the middle one by size is 5501.1, and 5501.1 / 5001 = 1.1. Putting
  // them in order first matters, since they are not stored sorted.
  EXPECT_DOUBLE_EQ(*history[0].summary_us, 1.1);
  const Report old = store.Load("00000000000000c3").report;
  ASSERT_EQ(old.results.size(), 1u);
  EXPECT_EQ(old.results[0].us, (std::vector<double>{5001, 5501.1, 6001.2, 5251.05, 5751.15}));
  EXPECT_EQ(old.results[0].painted_method, PaintMethod::NoCompositor);
  // A run from before painted figures must say that it has none. An invented list of zeros or
  // empty optionals would read as runs that were measured or came late.
  EXPECT_TRUE(old.results[0].painted.empty());
  EXPECT_EQ(old.machine.dri, "");

  // New runs keep both methods' samples, the late runs in their places, and the DRI.
  for (PaintMethod method : {PaintMethod::FrameSync, PaintMethod::Observer}) {
    const Report made = WithPainted(Made("cmhost", method == PaintMethod::FrameSync ? "2026-07-01T00:00:00Z"
                                                                                     : "2026-07-02T00:00:00Z", 1), method);
    // The two runs differ in their start date as well as in the method, so the second is a run of
    // its own and not a repeat of the first.
    const std::string id = store.Save(made);
    const Report back = store.Load(id).report;
    ExpectSameRun(back, made);
    // Among the seven runs of test 3 the one at index 3 is late, as 3 % 4 is 3, and it must still
    // count as one after the round trip.
    EXPECT_EQ(back.results[3].PaintedTimeouts(), 1);
  }
  EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(StoreTest, AThirdVersionStoreIsMigratedAndThenKeepsTheRoundsLeftOut) {
  const std::string path = Path("old.sqlite").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ReadAll(STORE_V3_SQL).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  const std::string before = ReadAll(path);
  EXPECT_EQ(Store(path, Store::Access::ReadOnly).Load("00000000000000d4").report.results.size(), 1u);
  EXPECT_EQ(ReadAll(path), before);

  Store store(path, Store::Access::ReadWrite);
  EXPECT_EQ(store.schema_version(), kStoreSchemaVersion);
  // The old run as it was: its samples, painted ones with the late run in
  // place, and DRI; no rounds left out or judged are known of it.
  const Report old = store.Load("00000000000000d4").report;
  ASSERT_EQ(old.results.size(), 1u);
  EXPECT_EQ(old.results[0].us, (std::vector<double>{5001, 5501.1, 6001.2, 5251.05, 5751.15}));
  // The second run came late, so its empty place has to stay between the first and the third
  // figure. Closing the gap would pair the later painted times with the wrong samples.
  EXPECT_EQ(old.results[0].painted, (std::vector<std::optional<double>>{21668.5, std::nullopt, 22668.75, 21918.25,
                                                                        22418.5}));
  EXPECT_EQ(old.machine.dri, "DRI3, DRI2; driver swrast");
  // Zero rounds and an unjudged screen say that nothing is known. The limit, in contrast, falls
  // back to the default factor, so code that reads it finds a usable value.
  EXPECT_EQ(old.rounds_run, 0);
  EXPECT_FALSE(old.screen.judged);
  EXPECT_TRUE(old.screen.factors.empty());
  EXPECT_TRUE(old.results[0].excluded.us.empty());
  EXPECT_EQ(old.rounds_limit, kDisturbedFactor);

  // A new run comes back whole: written as JSON, the same document.
  const std::string id = store.Save(FullRun());
  std::ostringstream made, back;
  WriteJson(made, FullRun());
  WriteJson(back, store.Load(id).report);
  // json::diff gives the list of changes that turn one document into the other; an empty list
  // means they are equal, and on failure the printed list names the fields that differ.
  EXPECT_EQ(json::diff(json::parse(made.str()), json::parse(back.str())), json::array());
  EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(StoreTest, AFileThatIsNotAStoreOrIsDamagedIsRefusedInOneLineAndLeftAsItIs) {
  std::ofstream(Path("notes.txt")) << "shopping list\nmilk\n";
  // These are the first six bytes of a genuine SQLite header and nothing more, so a check that
  // reads too little or ignores the file's length would be fooled.
  std::ofstream(Path("short")) << "SQLite";
  {
    sqlite3* db = nullptr;
    sqlite3_open(Path("other.sqlite").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE address (name TEXT); INSERT INTO address VALUES ('x')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  {
    // The store is made and closed by Store and then marked through a plain connection. The tables
    // are right, so the version number alone has to cause the refusal.
    Store newer(Path("newer.sqlite").string(), Store::Access::ReadWrite);
    newer.Save(Made("h", "2026-01-01T00:00:00Z", 1));
  }
  {
    sqlite3* db = nullptr;
    sqlite3_open(Path("newer.sqlite").c_str(), &db);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  {
    Store damaged(Path("damaged.sqlite").string(), Store::Access::ReadWrite);
    // Thirty runs of thirty samples make the file long enough for the overwriting below to hit
    // real content and not just extend a short file.
    for (int i = 0; i < 30; ++i) damaged.Save(Made("h", "2026-01-01T00:00:" + std::to_string(10 + i) + "Z", 1, 30));
  }
  {
    // Pages past the first overwritten: the header still says SQLite.
    std::fstream file(Path("damaged.sqlite"), std::ios::in | std::ios::out | std::ios::binary);
    // Opened for both reading and writing, the file is not cut short, so the bytes from 4096 to
    // 28671 are replaced in place and the rest stays as it was.
    file.seekp(4096);
    const std::string junk(4096 * 6, '\x5a');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  struct Case {
    std::string file, says;
  } cases[] = {
      {"notes.txt", "not an SQLite database"}, {"short", "not an SQLite database"},
      {"other.sqlite", "another SQLite database"}, {"newer.sqlite", "newer"},
      {"damaged.sqlite", "damaged"},
      // A device: SQLite would make its journal beside it, as root in /dev.
      {"/dev/null", "not a regular file"},
  };
  for (const Case& c : cases) {
    const std::string path = Path(c.file).string();
    const std::string before = ReadAll(path);
    try {
      Store store(path, Store::Access::ReadWrite);
      // Opening can succeed on a store whose first page is intact, so the damaged file may get
      // this far. Check has to find what opening did not look at, and the failure below is reached
      // only if neither of the two throws.
      store.Check();
      ADD_FAILURE() << c.file << " was taken for a store";
    } catch (const StoreError& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_NE(what.find(path), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    // The program: a run refuses before it needs the display (none is set),
    // import refuses, and nothing is written either way.
    for (const std::string& args : {"--store " + path + " Button1", "import --store " + path + " notes.txt"}) {
      // The import is given notes.txt, which is not a report either. Finding c.says in the single
      // line shows that the store was what the command complained about.
      const Outcome o = Batch(args);
      EXPECT_EQ(o.status, 2) << args << ": " << o.err;
      EXPECT_EQ(Lines(o.err), 1) << o.err;
      EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    if (c.file != "damaged.sqlite") {  // its damage lies where a history need not read
      const Outcome o = Batch("history --store " + path);
      EXPECT_EQ(o.status, 2) << c.file << ": " << o.err;
      EXPECT_EQ(Lines(o.err), 1) << o.err;
    }
    EXPECT_EQ(ReadAll(path), before) << c.file << " was written to";
    // A journal beside the file would mean that a write had been started, even if the file itself
    // came out the same.
    EXPECT_FALSE(fs::exists(path + "-journal")) << c.file;
  }
}

TEST_F(StoreTest, HistoryShowsImportedTextAsVisibleEscapesOneRowARun) {
  // An imported run's text reaches the table as it was written: a host name
  // longer than any line, terminal commands, a line break, bytes not UTF-8.
  struct Case {
    std::string stored, shown;
  };
  const std::vector<Case> cases = {
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"two\nlines\r\tand", "two\\nlines\\r\\tand"},
      {"c1\xc2\x9b" "31m", "c1\\u009b31m"},
      {"bad\xff\xc3(\xed\xa0\x80", "bad\\xff\\xc3(\\xed\\xa0\\x80"},
      {"back\\slash", "back\\\\slash"},
      {"h\xc3\xb6st \xe2\x80\x94 \xf0\x9f\x96\xa5", "h\xc3\xb6st \xe2\x80\x94 \xf0\x9f\x96\xa5"},  // UTF-8 as it is
  };
  Report odd = Made(std::string(600, 'h'), "2026-03-02T10:00:00Z", 1.0);
  // The samples are joined into one host name behind 600 letters, so a table that cut the name to
  // a width, or stopped escaping after the first odd byte, would lose the later ones.
  for (const Case& c : cases) odd.machine.host += c.stored;
  odd.machine.vendor = "Vendor\x1b[31m";
  const Report next = Made("beta", "2026-03-01T10:00:00Z", 2.0);
  {
    Store store(Path("s.sqlite").string(), Store::Access::ReadWrite);
    // The second argument marks the run as imported, which the table shows as "(imported)" behind
    // the other columns.
    store.Save(odd, true);
    store.Save(next);
  }
  const Outcome table = Batch("history --store " + Path("s.sqlite").string());
  EXPECT_EQ(table.status, 0) << table.err;
  ASSERT_EQ(Lines(table.out), 3) << table.out;
  // The first line is the heading and the odd run is the newer of the two, so its row is the text
  // between the first line break and the second.
  const size_t row_start = table.out.find('\n') + 1;
  const std::string odd_row = table.out.substr(row_start, table.out.find('\n', row_start) - row_start);
  EXPECT_EQ(odd_row.rfind(RunId(odd), 0), 0u) << odd_row;
  EXPECT_NE(odd_row.find("(imported)"), std::string::npos) << "the row ends as it should";
  for (const Case& c : cases) EXPECT_NE(odd_row.find(c.shown), std::string::npos) << c.shown;
  EXPECT_NE(odd_row.find("Vendor\\x1b[31m"), std::string::npos) << odd_row;
  // The output ends in a line break; starting two characters before the end skips it and finds the
  // one in front of the last row.
  EXPECT_EQ(table.out.substr(table.out.rfind('\n', table.out.size() - 2) + 1).rfind(RunId(next), 0), 0u)
      << "the next run's row starts a line of its own";
  // The cast is needed where char is signed: the bytes of valid UTF-8 above 0x7f would be negative
  // there, and would pass for control characters below 0x20.
  const auto control = std::find_if(table.out.begin(), table.out.end(), [](char ch) {
    return ch != '\n' && (static_cast<unsigned char>(ch) < 0x20 || ch == '\x7f');
  });
  // GoogleTest evaluates the streamed message only when the comparison fails, so *control is not
  // read while the iterator stands at the end.
  EXPECT_EQ(control, table.out.end()) << "control byte " << int(*control) << " at " << control - table.out.begin();
  EXPECT_EQ(table.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(table.out.find('\xff'), std::string::npos);
}

TEST_F(StoreTest, ImportStoresARunOnceAndExportThenImportKeepsEverySample) {
  const Report made = WithPainted(Made("elsewhere", "2026-06-01T08:00:00Z", 1.5, 9, {"a warning", "another, longer warning"}),
                                  PaintMethod::FrameSync);
  {
    std::ofstream file(Path("run.json"));
    WriteJson(file, made);
  }
  const std::string a = "--store " + Path("a.sqlite").string();
  // One command names the same file twice: the first pass stores it and the second finds it there.
  // That is not an error, so the status is 0, and it stays 0 for another import from a new
  // process.
  const Outcome first = Batch("import " + a + " run.json run.json");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("imported run " + RunId(made)), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("already stored: run " + RunId(made)), std::string::npos) << first.out;
  EXPECT_EQ(Batch("import " + a + " run.json").status, 0);
  EXPECT_EQ(Store(Path("a.sqlite").string(), Store::Access::ReadOnly).History(0).size(), 1u);

  // Out as JSON, into another store, out again: the same samples, bit for bit.
  const Outcome exported = Batch("export " + RunId(made).substr(0, 6) + " " + a + " --output out.json");
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string b = "--store " + Path("b.sqlite").string();
  ASSERT_EQ(Batch("import " + b + " out.json").status, 0);
  const Store other(Path("b.sqlite").string(), Store::Access::ReadOnly);
  ASSERT_EQ(other.History(0).size(), 1u);
  EXPECT_EQ(other.History(0)[0].id, RunId(made));
  ExpectSameRun(other.Load(RunId(made)).report, made);
  const Outcome csv = Batch("export last " + b + " --format csv");
  EXPECT_EQ(csv.status, 2) << "last is this host's newest run, and this host has none: " << csv.err;
  const Outcome csv_by_id = Batch("export " + RunId(made) + " " + b + " --format csv");
  // One heading and one line for each of the fifteen tests, not one for each sample.
  EXPECT_EQ(Lines(csv_by_id.out), 16) << csv_by_id.out;

  // A file that is not a report is refused, the others still imported.
  std::ofstream(Path("broken.json")) << "{\"schema_version\": 1, \"tests\": [";
  const Report second = Made("elsewhere", "2026-06-02T08:00:00Z", 1.5);
  {
    std::ofstream file(Path("second.json"));
    WriteJson(file, second);
  }
  const Outcome mixed = Batch("import " + a + " broken.json second.json");
  // The status reports that one file was refused although the other was imported. The count below
  // is 2: the run already in the store and the one from second.json, named after the broken file.
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(Lines(mixed.err), 1) << mixed.err;
  EXPECT_NE(mixed.err.find("broken.json"), std::string::npos) << mixed.err;
  EXPECT_EQ(Store(Path("a.sqlite").string(), Store::Access::ReadOnly).History(0).size(), 2u);
}

// Nothing is lost between the formats: a report imported and exported again
// is the same document, field for field, the excluded samples of the rounds
// left out and the rounds object included. (The documents hold no
// store-assigned field: a run's id is not in its JSON.)
TEST_F(StoreTest, ImportThenExportGivesTheSameDocumentFieldForField) {
  std::ostringstream written;
  WriteJson(written, FullRun());
  std::ofstream(Path("full.json")) << written.str();
  const std::string store = " --store " + Path("s.sqlite").string();
  const Outcome imported = Batch("import" + store + " full.json");
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The id is worked out from a fresh FullRun(), so that function has to give the same run on each
  // call; otherwise the export would ask for a run that was not stored.
  const Outcome exported = Batch("export " + RunId(FullRun()) + store + " --output out.json");
  ASSERT_EQ(exported.status, 0) << exported.err;
  const json before = json::parse(written.str()), after = json::parse(ReadAll(Path("out.json")));
  EXPECT_EQ(json::diff(before, after), json::array()) << "what export changed";
}

TEST_F(StoreTest, AReadOnlyStoreStillGivesHistoryExportAndReport) {
  const std::string path = Path("ro/s.sqlite").string();
  std::string id;
  {
    // The directory `ro` does not exist yet. Opening the store for writing has to make it along
    // with the file.
    Store store(path, Store::Access::ReadWrite);
    id = store.Save(Made("h", "2026-01-01T00:00:00Z", 1));
    store.Save(Made("h", "2026-01-02T00:00:00Z", 1));
  }
  // A store file and directory nobody may write (root may: then the
  // program runs as nobody), and a place where the report may go.
  const bool as_nobody = geteuid() == 0;
  const auto all_read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto all_exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::create_directory(Path("out"));
  // The report is written by the program itself, perhaps as nobody, so this directory has to be
  // open to everyone, unlike the captured output, which the shell opens.
  fs::permissions(Path("out"), fs::perms::all);
  fs::permissions(path, all_read);
  // The file's rights are set before those of its directory. Without write permission on the
  // directory SQLite cannot create a journal beside the store either, so the reading commands have
  // to manage without one.
  fs::permissions(Path("ro"), all_read | all_exec);
  // mkdtemp makes the directory for its owner alone. Nobody could not even pass through it to
  // reach the store, and the commands would fail for the wrong reason.
  fs::permissions(dir_, fs::perms::owner_all | all_read | all_exec);
  const std::string before = ReadAll(path);
  const std::string store = " --store " + path;
  for (const std::string& args : {"history" + store, "export " + id + store, "report --output out/r.html" + store}) {
    const Outcome o = Batch(args, as_nobody);
    EXPECT_EQ(o.status, 0) << args << ": " << o.err;
  }
  EXPECT_NE(ReadAll(Path("out/r.html")).find(id.substr(0, 8)), std::string::npos);
  // Saving into it is refused in one line.
  std::ofstream(Path("run.json")) << [] {
    std::ostringstream json;
    WriteJson(json, Made("h", "2026-01-03T00:00:00Z", 1));
    return json.str();
  }();
  // With run.json open to everyone, the refusal that follows can come only from the store and not
  // from an input the program may not read.
  fs::permissions(Path("run.json"), fs::perms::all);
  const Outcome refused = Batch("import " + Path("run.json").string() + store, as_nobody);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("cannot write"), std::string::npos) << refused.err;
  EXPECT_EQ(Lines(refused.err), 1) << refused.err;
  EXPECT_EQ(ReadAll(path), before);
  // Gives the directory its write permission back, as the cleanup in TearDown would otherwise be
  // unable to delete the file in it.
  fs::permissions(Path("ro"), fs::perms::owner_all);
}

TEST_F(StoreTest, AStoredRunServesAsTheBaselineOfAComparison) {
  // What --compare RUN reads: the stored run, through the same reader as a file.
  std::string id;
  {
    Store store(Path("s.sqlite").string(), Store::Access::ReadWrite);
    // "last" looks for runs of the machine the test runs on, so the stored run has to carry this
    // host's name and not a made-up one.
    id = store.Save(Made(ThisHost(), "2026-01-01T00:00:00Z", 2));
  }
  Settings settings;
  settings.store = Path("s.sqlite").string();
  for (const std::string& reference : {id, id.substr(0, 5), std::string("last")}) {
    std::string found;
    const baseline::Baseline b = StoredBaseline(settings, reference, &found);
    EXPECT_EQ(found, id);
    ASSERT_EQ(b.tests.size(), kTests.size());
    // Host and start text do not enter the samples, so Made("x", "x", 2) gives the same figures as
    // the stored run. They are converted with the baseline's own cycle count and compared exactly.
    EXPECT_EQ(b.tests[2].us_per_cycle, PerCycle(Made("x", "x", 2).results[2].us, b.tests[2].cycles));
    EXPECT_TRUE(b.tests[2].painted_us_per_cycle.empty());
    EXPECT_EQ(b.environment.at("host"), ThisHost());
  }
  // This host has a single run so far, and there is none before it.
  EXPECT_THROW(StoredBaseline(settings, "previous"), StoreError);

  // Painted figures come along for --figure painted, without the late runs.
  const Report painted = WithPainted(Made(ThisHost(), "2026-02-01T00:00:00Z", 2), PaintMethod::Observer);
  // The painted run starts a month later than the first, so "last" means this one from here on.
  Store(Path("s.sqlite").string(), Store::Access::ReadWrite).Save(painted);
  const baseline::Baseline b = StoredBaseline(settings, "last");
  EXPECT_TRUE(b.HasPainted());
  ASSERT_EQ(b.tests.size(), kTests.size());
  EXPECT_EQ(b.tests[5].painted_us_per_cycle, PerCycle(painted.results[5].PaintedUs(), b.tests[5].cycles));
  // One run of each test was made late by WithPainted, so six of the seven painted figures are
  // left. The baseline drops the gap, whereas the stored run keeps its place.
  EXPECT_EQ(b.tests[5].painted_us_per_cycle.size(), painted.results[5].us.size() - 1);
}

TEST_F(StoreTest, AnOutputThatIsTheStoreIsRefusedBeforeAnythingRuns) {
  std::string id;
  {
    Store store(Path("s.sqlite").string(), Store::Access::ReadWrite);
    id = store.Save(Made("h", "2026-01-01T00:00:00Z", 1));
  }
  // Both links reach the store's file under another name, so a comparison of path texts would let
  // them through and the output would overwrite the store.
  fs::create_hard_link(Path("s.sqlite"), Path("hard-link"));
  fs::create_symlink(Path("s.sqlite"), Path("symbolic-link"));
  const std::string before = ReadAll(Path("s.sqlite"));
  const std::string store = " --store " + Path("s.sqlite").string();
  // Runs refuse before they need the display (none is set).
  const std::string run = "-r 1 -w 0 Button1";
  // Batch changes into dir_ first, so "s.sqlite" and the absolute path given to --store are the
  // same file. The case without a --store works because XDG_DATA_HOME points to `data` below dir_,
  // which makes that path the default store.
  for (const std::string& args : {
           "export " + id + " --output s.sqlite" + store,
           "export " + id + " --output ./symbolic-link" + store,
           "history --output hard-link" + store,
           "history --output s.sqlite-wal" + store,  // SQLite's own file beside it, not there now
           "report --output " + Path("s.sqlite").string() + store,
           run + " --output s.sqlite" + store,
           run + " --chart hard-link" + store,
           run + " --output " + Path("data/drawbench/results.sqlite").string(),  // the default store
           run + " --output new.sqlite --store new.sqlite",  // neither there yet: the run would make both
       }) {
    const Outcome o = Batch(args);
    EXPECT_EQ(o.status, 2) << args << ": " << o.err;
    EXPECT_EQ(Lines(o.err), 1) << args << ": " << o.err;
    EXPECT_NE(o.err.find("is the results store"), std::string::npos) << args << ": " << o.err;
    EXPECT_EQ(o.out, "") << args;
    EXPECT_EQ(ReadAll(Path("s.sqlite")), before) << args;
  }
  // These checks cover the two cases whose store does not exist: the refusal has to come before
  // the file, or even the directory of the default store, is made.
  EXPECT_FALSE(fs::exists(Path("new.sqlite")));
  EXPECT_FALSE(fs::exists(Path("data")));
}

TEST_F(StoreTest, AnOlderStoreIsReadAsItIsByHistoryExportAndReport) {
  struct Case {
    const char* sql;
    std::string id;
    size_t tests;
  } cases[] = {{STORE_V1_SQL, "00000000000000b2", 2},
               {STORE_V2_SQL, "00000000000000c3", 1},
               {STORE_V3_SQL, "00000000000000d4", 1},
               {STORE_V4_SQL, "00000000000000e5", 1},
               {STORE_V5_SQL, "00000000000000f6", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string path = Path("old.sqlite").string();
    // The scripts create their tables, so each needs a file that is not there yet. In the first
    // round there is nothing to remove, which fs::remove reports with its return value and not
    // with an exception.
    fs::remove(path);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, ReadAll(c.sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    const std::string before = ReadAll(path);
    const std::string store = " --store " + path;
    const Outcome history = Batch("history" + store);
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find(c.id), std::string::npos) << history.out;
    const Outcome exported = Batch("export " + c.id + store);
    EXPECT_EQ(exported.status, 0) << exported.err;
    // json::parse throws on empty input. Putting "{}" in its place turns a silent export into a
    // count of 0 tests and an ordinary failure that prints the output.
    EXPECT_EQ(json::parse(exported.out.empty() ? "{}" : exported.out).value("tests", json::array()).size(), c.tests)
        << exported.out;
    const Outcome report = Batch("report --output r.html" + store);
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(ReadAll(Path("r.html")).find(c.id.substr(0, 8)), std::string::npos);
    // Compared after all three commands, so none of them may bring the file up to the current
    // version on the way.
    EXPECT_EQ(ReadAll(path), before) << "reading changed the file";
  }
}

// A small file system, filled: made and removed by the test, as root.
class FullDisk {
 public:
  // Mounting needs root. A failed mount is recorded and not reported, so that the test can skip
  // itself where it is not allowed.
  explicit FullDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = std::system(("mount -t tmpfs -o size=256k tmpfs " + at.string() + " 2>/dev/null").c_str()) == 0;
  }
  // The object is a local of the test body, so it is destroyed before the fixture's TearDown
  // deletes the directory. A mount still in place would get in the way of that, and a store still
  // open on it would make the unmounting fail.
  ~FullDisk() {
    if (mounted_ && std::system(("umount " + at_.string()).c_str()) != 0) ADD_FAILURE() << "cannot unmount " << at_;
  }
  bool mounted() const { return mounted_; }
  void Fill() const {
    // dd is meant to fail: it writes until there is no room and then ends with an error, so its
    // status is taken and ignored.
    [[maybe_unused]] const int ended = std::system(("dd if=/dev/zero of=" + (at_ / "fill").string() +
                                                    " bs=1024 2>/dev/null").c_str());  // stops when full
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(StoreTest, AFullDiskIsSaidAsSuchNotAsADamagedStore) {
  const FullDisk disk(Path("small"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  // One store made while there was room, then the disk filled.
  Store(Path("small/old.sqlite").string(), Store::Access::ReadWrite).Save(Made("h", "2026-01-01T00:00:00Z", 1));
  // run.json lies in dir_, outside the small file system, as do the captured outputs, so the full
  // disk affects the store alone. With 200 samples a test the run is far larger than the one
  // already saved and needs room the disk no longer has.
  std::ofstream(Path("run.json")) << [] {
    std::ostringstream json;
    WriteJson(json, Made("h", "2026-01-03T00:00:00Z", 1, 200));
    return json.str();
  }();
  disk.Fill();
  for (const std::string args : {"-r 1 -w 0 Button1 --store small/new.sqlite",  // a new store, at the start of a run
                                  "import run.json --store small/old.sqlite"}) {
    const Outcome o = Batch(args);
    EXPECT_EQ(o.status, 2) << args << ": " << o.err;
    EXPECT_EQ(Lines(o.err), 1) << o.err;
    EXPECT_NE(o.err.find("no space left"), std::string::npos) << args << ": " << o.err;
    EXPECT_EQ(o.err.find("damaged"), std::string::npos) << args << ": " << o.err;
  }
  // With room again, the old store is as it was.
  fs::remove(Path("small/fill"));
  // One run means that the failed import left nothing of itself in the store, not even in part.
  EXPECT_EQ(Store(Path("small/old.sqlite").string(), Store::Access::ReadOnly).History(0).size(), 1u);
}

TEST_F(StoreTest, AnInterruptWhileTheStoreIsLockedLeavesTheFilesAsTheyWere) {
  const std::string path = Path("s.sqlite").string();
  Store(path, Store::Access::ReadWrite);
  // The interrupted run names this file as its output. An output emptied or replaced before the
  // run is complete would show in the comparison at the end.
  std::ofstream(Path("out.txt")) << "earlier report";
  // Another program holds the store: the run waits for it, and is interrupted waiting.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // The exclusive transaction shuts out other connections, readers included. It is not committed:
  // closing the connection rolls it back, so the changed version number does not reach the store.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; PRAGMA user_version = 3", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  // Batch would block until the program ends. Here the process id is needed, to send the signal
  // while the program is still waiting.
  const pid_t pid = child::Spawn({DRAWBENCH_BATCH_BIN, "--store", path, "-r", "1", "Button1", "--output",
                                  Path("out.txt").string(), "--chart", Path("chart.svg").string()},
                                 {"HOME=" + dir_.string(), "XDG_DATA_HOME=" + Path("data").string()}, Path("stdout"),
                                 Path("stderr"));
  // Leaves the program time to start and reach the locked store; a signal sent at once could
  // strike before it had begun to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(pid, SIGINT);
  const child::Outcome o = child::Finish(pid, Path("stdout"), Path("stderr"));
  sqlite3_close(other);
  EXPECT_EQ(o.status, -1) << "it did not wait for the store: " << o.err;
  EXPECT_EQ(ReadAll(Path("out.txt")), "earlier report");
  // The iterator does not return the entries for the directory itself and its parent, so a name
  // with a leading dot is a temporary file the program did not clear away.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// ---- comparison sessions

void MakeStoreFrom(const char* sql, const std::string& path) {
  // sqlite3_open makes the file if it is missing. `path` must not hold a store yet, since the
  // script creates the tables itself.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ReadAll(sql).c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// `sql` on the store at `path` through a connection of its own that
// enforces foreign keys, as the store's does: SQLite's answer code.
int ExecSql(const std::string& path, const std::string& sql) {
  // SQLite keeps foreign key enforcement per connection, so the setting goes in front of the
  // statement in the same call. Without it a DELETE that breaks a reference could succeed here
  // although the store itself would refuse it.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const int rc = sqlite3_exec(db, ("PRAGMA foreign_keys = ON; " + sql).c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

// Gives -1 if the table is missing or cannot be read, so a check for 0 rows does not pass by
// accident on a store that lacks the table. The name is pasted into the statement, since SQL does
// not take a table name as a parameter.
int64_t CountRows(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* count = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW)
    n = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return n;
}

std::string JsonOf(const Report& run) {
  std::ostringstream text;
  WriteJson(text, run);
  return text.str();
}

// The comparisons are indexed by test and then by configuration less one, as the first
// configuration is what the others are compared with: comparisons[3][0] is B against A in test 3.
// Ratios and p values are compared exactly, like the samples.
void ExpectSameSession(const SessionReport& a, const SessionReport& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.finished, b.finished);
  EXPECT_TRUE(a.settings == b.settings) << "settings";
  EXPECT_EQ(a.order, b.order);
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.figure, b.figure);
  EXPECT_EQ(a.rounds_run, b.rounds_run);
  EXPECT_EQ(a.warnings, b.warnings);
  // Both must have lost a configuration or neither, and this has to stop the helper on a mismatch:
  // the block below checks a.lost alone before it reads b.lost too.
  ASSERT_EQ(a.lost.has_value(), b.lost.has_value());
  if (a.lost) {
    EXPECT_EQ(a.lost->configuration, b.lost->configuration);
    EXPECT_EQ(a.lost->round, b.lost->round);
    EXPECT_EQ(a.lost->why, b.lost->why);
  }
  ASSERT_EQ(a.configurations.size(), b.configurations.size());
  for (size_t c = 0; c < a.configurations.size(); ++c) {
    const SessionEntry &x = a.configurations[c], &y = b.configurations[c];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.display, y.display);
    EXPECT_EQ(x.build, y.build);
    EXPECT_EQ(x.backend, y.backend);
    // The run whole, as its report writes it, and the rounds the report does not hold.
    EXPECT_EQ(json::diff(json::parse(JsonOf(x.run)), json::parse(JsonOf(y.run))), json::array()) << x.name;
    ASSERT_EQ(x.run.results.size(), y.run.results.size());
    for (size_t t = 0; t < x.run.results.size(); ++t)
      EXPECT_EQ(x.run.results[t].rounds, y.run.results[t].rounds) << x.name << ", test " << t;
  }
  ASSERT_EQ(a.comparisons.size(), b.comparisons.size());
  for (size_t t = 0; t < a.comparisons.size(); ++t) {
    ASSERT_EQ(a.comparisons[t].size(), b.comparisons[t].size());
    for (size_t c = 0; c < a.comparisons[t].size(); ++c) {
      const PairedComparison &x = a.comparisons[t][c], &y = b.comparisons[t][c];
      EXPECT_EQ(x.verdict, y.verdict) << "test " << t << ", configuration " << c + 1;
      EXPECT_EQ(x.pairs, y.pairs) << "test " << t << ", configuration " << c + 1;
      EXPECT_EQ(x.test, y.test);
      EXPECT_EQ(x.ratio, y.ratio);
      EXPECT_EQ(x.ratio_low, y.ratio_low);
      EXPECT_EQ(x.ratio_high, y.ratio_high);
      EXPECT_EQ(x.p_value, y.p_value);
    }
  }
}

// B 20% slower than A, C 20% faster and lost in counted round 9 (so 9
// rounds of it kept), and B's third round of test 3 missing.
SessionReport LostSession(const std::string& host, const std::string& started) {
  SessionReport s = MadeStoredSession(host, started, {1.0, 1.2, 0.8});
  // The indexes count from 0: configuration 1 is B, and round 2 is its third round. One missing
  // round in a single test shows whether gaps are kept test by test.
  DropRound(s, 1, 3, 2);
  for (size_t t = 0; t < s.configurations[2].run.results.size(); ++t)
    for (int round = 9; round < 12; ++round) DropRound(s, 2, t, round);
  // The session has 12 rounds and the loop above took rounds 9, 10 and 11 from C, which leaves it
  // rounds 0 to 8. Round 9 counted from 0 is the tenth, so rounds_run is 10.
  s.lost = SessionResult::Lost{2, 9, "its process ended (signal 9)"};
  s.rounds_run = 10;
  // This has to come after the rounds are dropped. The comparisons made with the session still
  // count 12 pairs, and saved like that they would disagree with the samples.
  s.comparisons = CompareEntries(s.configurations, s.figure);
  return s;
}

TEST_F(StoreTest, ASavedSessionComesBackEqualInEveryFieldItsRunsOrdinaryRuns) {
  const SessionReport made = LostSession("here", "2026-09-01T10:00:00Z");
  // What equality is worth here: the comparisons hang on the rounds.
  ASSERT_EQ(made.Counts()[0].slower, 15);
  // Of 12 rounds B lacks one in test 3, which leaves 11 pairs with A; C has 9 rounds left and so 9
  // pairs.
  ASSERT_EQ(made.comparisons[3][0].pairs, 11u);
  ASSERT_EQ(made.comparisons[0][1].pairs, 9u);
  const std::string path = Path("s.sqlite").string();
  std::string id;
  {
    Store store(path, Store::Access::ReadWrite);
    bool added = false;
    id = store.SaveSession(made, &added);
    EXPECT_TRUE(added);
    EXPECT_EQ(id, SessionId(made));
    // The id comes from the session's content, so the second save finds the first, returns its id
    // and adds nothing.
    EXPECT_EQ(store.SaveSession(made, &added), id);
    EXPECT_FALSE(added) << "saved twice";
  }
  const Store store(path, Store::Access::ReadOnly);
  ExpectSameSession(store.LoadSession(id), made);
  EXPECT_EQ(CountRows(path, "session"), 1);
  // Each configuration's run is an ordinary run: named, loaded, compared with.
  for (const SessionEntry& entry : made.configurations) {
    const std::string run_id = RunId(entry.run);
    EXPECT_EQ(store.Resolve(run_id.substr(0, 6), "x"), run_id);
    EXPECT_EQ(store.Load(run_id).report.results[3].us, entry.run.results[3].us);
  }
  // An id has 16 digits. "last" finds one of the session's runs here, as no run was saved on its
  // own.
  EXPECT_EQ(store.Resolve("last", "here").size(), 16u);
  // No run a session holds can go: the session would point to nothing.
  EXPECT_NE(ExecSql(path, "DELETE FROM run WHERE id = '" + RunId(made.configurations[1].run) + "'"), SQLITE_OK);
  // The run count is checked as well as the refusal: the three runs of the session are still there
  // after the attempted DELETE.
  EXPECT_EQ(CountRows(path, "run"), 3);
}

TEST_F(StoreTest, ASessionThatFailsToSaveLeavesNothingOfIt) {
  const std::string path = Path("s.sqlite").string();
  const Report earlier = Made("here", "2026-08-01T10:00:00Z", 1);
  // An earlier run gives the counts below something to protect: 1 run and 15 results have to
  // remain, no more and no fewer.
  Store(path, Store::Access::ReadWrite).Save(earlier);
  // The last row a session writes fails, as a full disk would make it.
  ASSERT_EQ(ExecSql(path, "CREATE TRIGGER refuse AFTER INSERT ON session_warning "
                          "BEGIN SELECT RAISE(ABORT, 'no room for it'); END"),
            SQLITE_OK);
  // Each attempt opens the store anew and closes it before the rows are counted. ABORT in a
  // trigger undoes only the failing statement and leaves the transaction open, so empty tables
  // show that the store itself rolled back the runs and rows written earlier in the same save.
  const auto refused = [&](const SessionReport& s, const std::string& says) {
    try {
      Store(path, Store::Access::ReadWrite).SaveSession(s);
      ADD_FAILURE() << "saved";
    } catch (const StoreError& error) {
      EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
    }
    for (const char* table : {"session", "session_configuration", "session_warning"})
      EXPECT_EQ(CountRows(path, table), 0) << table;
    EXPECT_EQ(CountRows(path, "run"), 1) << "a configuration's run saved without its session";
    EXPECT_EQ(CountRows(path, "test_result"), 15);
  };
  const SessionReport session = LostSession("here", "2026-09-01T10:00:00Z");
  refused(session, "no room for it");
  EXPECT_EQ(IntegrityCheck(path), "ok");
  // With the trigger gone, the next refusal can come only from the doubled run.
  ASSERT_EQ(ExecSql(path, "DROP TRIGGER refuse"), SQLITE_OK);
  // Two configurations with one run between them would read back as one.
  SessionReport twins = MadeStoredSession("here", "2026-09-02T10:00:00Z", {1.0, 1.1});
  twins.configurations[1].run = twins.configurations[0].run;
  refused(twins, "hold the same run");
  // The same session that failed before is saved now, so the failed attempt left nothing behind
  // that would block it or pass for a stored copy.
  const std::string id = Store(path, Store::Access::ReadWrite).SaveSession(session);
  ExpectSameSession(Store(path, Store::Access::ReadOnly).LoadSession(id), session);
}

TEST_F(StoreTest, AFourthVersionStoreIsMigratedAndThenKeepsSessions) {
  const std::string path = Path("old.sqlite").string();
  MakeStoreFrom(STORE_V4_SQL, path);
  const std::string before = ReadAll(path);
  EXPECT_EQ(Store(path, Store::Access::ReadOnly).History(0).size(), 1u);
  EXPECT_EQ(ReadAll(path), before);

  Store store(path, Store::Access::ReadWrite);
  EXPECT_EQ(store.schema_version(), kStoreSchemaVersion);
  // The old run as it was, the round its samples came from not known.
  const Report old = store.Load("00000000000000e5").report;
  ASSERT_EQ(old.results.size(), 1u);
  EXPECT_EQ(old.results[0].us, (std::vector<double>{5001, 5501.1, 6001.2, 5251.05, 5751.15}));
  EXPECT_EQ(old.results[0].excluded.rounds, std::vector<int>{1});
  EXPECT_EQ(old.results[0].excluded.us, std::vector<double>{7001.5});
  // Five samples kept and one left out make the six rounds. The excluded round is 1, which is also
  // where the factors hold their highest value, 1.25.
  EXPECT_EQ(old.rounds_run, 6);
  EXPECT_EQ(old.screen.factors, (std::vector<double>{1.0, 1.25, 0.995, 1.0, 1.0125, 0.99}));
  EXPECT_TRUE(old.results[0].rounds.empty());

  const SessionReport session = LostSession("v4host", "2026-12-01T10:00:00Z");
  const std::string id = store.SaveSession(session);
  ExpectSameSession(store.LoadSession(id), session);
  // The migrated run and the session: the three runs inside the session add no entries of their
  // own.
  EXPECT_EQ(store.History(0).size(), 2u);
  EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(StoreTest, AFifthVersionStoreIsMigratedAndThenKeepsWaylandRuns) {
  const std::string path = Path("old.sqlite").string();
  MakeStoreFrom(STORE_V5_SQL, path);
  const std::string before = ReadAll(path);
  EXPECT_EQ(Store(path, Store::Access::ReadOnly).Load("00000000000000f6").report.machine.display_server, "x11");
  EXPECT_EQ(ReadAll(path), before);

  Store store(path, Store::Access::ReadWrite);
  EXPECT_EQ(store.schema_version(), kStoreSchemaVersion);
  // The old run as it was, shown on an X server; an XWayland's compositor
  // was not kept.
  const Report old = store.Load("00000000000000f6").report;
  ASSERT_EQ(old.results.size(), 1u);
  EXPECT_EQ(old.results[0].us, (std::vector<double>{5001, 5501.1, 6001.2, 5251.05, 5751.15}));
  // Round 1 is absent, so five samples belong to rounds 0 and 2 to 5. The numbers cannot be
  // replaced by the positions of the samples.
  EXPECT_EQ(old.results[0].rounds, (std::vector<int>{0, 2, 3, 4, 5}));
  EXPECT_TRUE(old.machine.xwayland);
  EXPECT_EQ(old.machine.display_server, "x11");
  // A fact the old version did not record comes back as an empty optional, which differs from an
  // empty name or a process id of 0.
  EXPECT_EQ(old.machine.wayland_compositor, std::nullopt);
  EXPECT_EQ(old.machine.buffer_release, std::nullopt);
  EXPECT_EQ(old.conditions.placement.compositor_pid, std::nullopt);
  EXPECT_TRUE(old.results[0].release_waits.empty());

  // New runs come back whole, written as JSON the same document: one on
  // Wayland, one on an XWayland whose compositor was placed.
  Report xwayland = FullRun();
  xwayland.started = "2026-08-02T09:00:00Z";  // a run of its own, not the first one again
  xwayland.conditions.placement.compositor_pid = 777;
  xwayland.conditions.placement.compositor_command = "mutter";
  for (const Report& made : {WaylandRun(), xwayland}) {
    const std::string id = store.Save(made);
    std::ostringstream written, back;
    WriteJson(written, made);
    WriteJson(back, store.Load(id).report);
    EXPECT_EQ(json::diff(json::parse(written.str()), json::parse(back.str())), json::array());
  }
  EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST_F(StoreTest, HistoryShowsASessionAsOneLineInTimeOrderAmongTheRuns) {
  const std::string path = Path("s.sqlite").string();
  // Saved in a different order from their dates, two runs and two sessions have to end up in one
  // sequence: the later session, the later run, the earlier session, the earlier run.
  const Report first = Made("here", "2026-09-01T08:00:00Z", 1), later = Made("here", "2026-09-01T12:00:00Z", 1);
  const SessionReport lost = LostSession("here", "2026-09-01T10:00:00Z");
  const SessionReport alike = MadeStoredSession("here", "2026-09-02T10:00:00Z", {1.0, 1.0});
  {
    Store store(path, Store::Access::ReadWrite);
    store.Save(first);
    store.SaveSession(lost);
    store.Save(later);
    store.SaveSession(alike);
  }
  const std::vector<RunSummary> history = Store(path, Store::Access::ReadOnly).History(0);
  // The store holds seven runs, two of their own, three in one session and two in the other, but
  // the history has four entries.
  ASSERT_EQ(history.size(), 4u) << "a session's runs listed on their own";
  const std::string ids[] = {SessionId(alike), RunId(later), SessionId(lost), RunId(first)};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(history[i].id, ids[i]) << i;
  ASSERT_TRUE(history[2].session);
  EXPECT_EQ(history[2].session->names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(history[2].session->run_ids[1], RunId(lost.configurations[1].run));
  EXPECT_FALSE(history[2].session->complete);
  EXPECT_EQ(history[2].host, "here");
  EXPECT_EQ(history[2].tests, 15);
  EXPECT_EQ(history[2].rounds, 12);
  EXPECT_FALSE(history[1].session);
  const auto limited = Store(path, Store::Access::ReadOnly).History(2);
  // The limit counts entries after runs and sessions are merged: the newest session and the run
  // before it. A limit applied to the runs inside sessions would leave a different second entry.
  ASSERT_EQ(limited.size(), 2u);
  EXPECT_EQ(limited[1].id, RunId(later));

  // Through the program, in each format.
  const std::string store = " --store " + path;
  const Outcome table = Batch("history" + store);
  ASSERT_EQ(table.status, 0) << table.err;
  ASSERT_EQ(Lines(table.out), 5) << table.out;
  std::vector<std::string> rows;
  // emplace_back returns the new string and getline fills it. The call that finds no more text has
  // already added one, so `rows` ends with an empty string; rows[0] is the heading.
  for (std::istringstream lines(table.out); std::getline(lines, rows.emplace_back());) {
  }
  struct Row {
    size_t at;
    std::vector<std::string> holds, lacks;
  } expected[] = {
      {1, {ids[0], "session A, B ", "B against A: 0 faster, 0 slower, 15 unchanged"}, {"incomplete", "C against"}},
      {3,
       {ids[2], "session A, B, C", "  15      12  ", "B against A: 0 faster, 15 slower, 0 unchanged",
        "C against A: 15 faster, 0 slower, 0 unchanged", "incomplete"},
       {}},
      {4, {ids[3], "apart"}, {"session", "against"}},
  };
  for (const Row& row : expected) {
    const std::string& line = rows[row.at];
    for (const std::string& text : row.holds) EXPECT_NE(line.find(text), std::string::npos) << text << " in\n" << line;
    for (const std::string& text : row.lacks) EXPECT_EQ(line.find(text), std::string::npos) << text << " in\n" << line;
  }

  const json list = json::parse(Batch("history --format json" + store).out);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1]["kind"], "run");
  EXPECT_EQ(list[2]["kind"], "session");
  EXPECT_EQ(list[2]["id"], ids[2]);
  EXPECT_EQ(list[2]["complete"], false);
  EXPECT_EQ(list[0]["complete"], true);
  ASSERT_EQ(list[2]["configurations"].size(), 3u);
  // The first configuration has a name and a run but no counts, since it is the one the others are
  // measured against.
  EXPECT_EQ(list[2]["configurations"][0], (json{{"name", "A"}, {"run_id", RunId(lost.configurations[0].run)}}));
  EXPECT_EQ(list[2]["configurations"][1]["slower"], 15);
  EXPECT_EQ(list[2]["configurations"][2]["faster"], 15);
  EXPECT_EQ(list[0]["configurations"][1]["unchanged"], 15);

  const Outcome csv = Batch("history --format csv" + store);
  ASSERT_EQ(Lines(csv.out), 5) << csv.out;
  // The last column holds a group for B and one for C, joined by a semicolon. B's 15 slower tests
  // stand second in 0/15/0/0, C's 15 faster ones first in 15/0/0/0. The names are joined by
  // semicolons too, which keeps them in one CSV field without quoting.
  const std::string session_row = ",2026-09-01T10:00:00Z,here,,,15,0,12,,false,session,A;B;C,false,0/15/0/0;15/0/0/0\n";
  EXPECT_NE(csv.out.find(ids[2] + session_row), std::string::npos)
      << csv.out;
  EXPECT_NE(csv.out.find(ids[1] + ","), std::string::npos);
  // A plain run says "run" as its kind and leaves the three session columns empty, so both kinds
  // of row have the same number of fields.
  EXPECT_NE(csv.out.find(",false,run,,,\n"), std::string::npos) << csv.out;
}

TEST_F(StoreTest, AReferenceNamesARunOrASessionOrIsRefused) {
  const std::string path = Path("s.sqlite").string();
  Store store(path, Store::Access::ReadWrite);
  const std::string run = store.Save(Made("here", "2026-01-01T00:00:00Z", 1));
  SessionReport session = MadeStoredSession("here", "2026-01-02T00:00:00Z", {1.0, 1.1});
  const std::string id = store.SaveSession(session);
  // Another session whose id starts as this one's does, and a run too.
  std::string twin;
  // The seed is part of what the id is made from, so trying seeds gives new ids until one shares
  // the first four digits. With hexadecimal digits that is about one in 65,536, so the loop takes
  // many tries but finds the same seed whenever it runs.
  for (uint64_t seed = 1; twin.empty(); ++seed) {
    session.seed = seed;
    const std::string found = SessionId(session);
    if (found.substr(0, 4) == id.substr(0, 4) && found != id) twin = store.SaveSession(session);
  }
  const SessionReport other = MadeStoredSession("here", "2026-01-03T00:00:00Z", {1.0, 0.9});
  const std::string other_id = store.SaveSession(other);
  std::string kin;
  Report r = Made("there", "2026-01-04T00:00:00Z", 1);
  // The same search on a run's start text makes a run whose id begins like that of the session
  // `other`. A short reference then fits one of each kind, which a lookup that stops at the first
  // table would not notice.
  for (int n = 0; kin.empty(); ++n) {
    r.started = "2026-01-04 #" + std::to_string(n);
    if (RunId(r).substr(0, 4) == other_id.substr(0, 4)) kin = store.Save(r);
  }
  // If twin and id already differ in their fifth digit, `common` stays 4 and the reference below
  // takes five digits, the shortest that names one session. The search ends because the two ids
  // are known to differ.
  size_t common = 4;  // the first digit that tells twin from id
  while (twin[common] == id[common]) ++common;

  struct Case {
    // `session` tells which kind an accepted reference must turn out to be; it is not looked at
    // where the reference is refused.
    std::string reference, id;  // empty id: refused, with `says`
    bool session;
    std::string says;
  } cases[] = {
      {id, id, true, ""},
      {id.substr(0, common + 1), id, true, ""},
      {other_id.substr(0, 12), other_id, true, ""},
      {run, run, false, ""},
      {"last", kin, false, ""},  // there's newest run: runs only, never a session
      {id.substr(0, 4), "", false, "more than one"},
      {other_id.substr(0, 4), "", false, "more than one"},
      {"0123456789abcdef", "", false, "no stored run or session"},
      {"previous", "", false, "no previous run"},
      {"session", "", false, "neither"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    if (c.id.empty()) {
      try {
        // The host is "there", which has no session and a single run, so "last" gives that run and
        // "previous" fails, while ids of the sessions made on "here" resolve all the same.
        store.ResolveAny(c.reference, "there");
        ADD_FAILURE() << "resolved";
      } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
      }
    } else {
      const Named named = store.ResolveAny(c.reference, "there");
      EXPECT_EQ(named.id, c.id);
      EXPECT_EQ(named.session, c.session);
    }
  }
  // Where only a run will do (export, --compare), a session's id says what it is.
  try {
    // The id is complete and stored, so "not found" would mislead; the message has to say that it
    // belongs to a session.
    store.Resolve(other_id, "there");
    ADD_FAILURE() << "a session taken for a run";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("comparison session, not a run"), std::string::npos) << error.what();
  }
  const Outcome exported = Batch("export " + other_id + " --store " + path);
  EXPECT_EQ(exported.status, 2);
  EXPECT_EQ(Lines(exported.err), 1) << exported.err;
}

}  // namespace
}  // namespace batch
