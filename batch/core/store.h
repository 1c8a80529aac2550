// The results store: every finished batch run and comparison session in one
// SQLite file, so that a figure can be followed over time and machines set
// side by side.
//
// One run is saved in one transaction (WAL, a busy timeout), so a run killed
// while saving leaves the store as it was, and two runs saving at once both
// land. The schema version lives in PRAGMA user_version and older stores are
// migrated forward when opened for writing, and read as a migrated copy in
// memory when opened read-only. A file that is not a store, or is damaged,
// is refused with a one-line StoreError and never written to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"
#include "session_report.h"

struct sqlite3;

namespace batch {

// what() is one line naming the file.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The schema this version writes. 1: runs, tests with their samples,
// warnings. 2: each run also keeps its counts and summary figure, so that
// the history of thousands of runs is one indexed query. 3: the painted
// figure of each run of each test with how it was found, and the
// direct rendering the display offered. 4: the samples of the rounds left
// out as disturbed and each round's factor, so that a run's JSON report
// comes out of the store as it went in. 5: comparison sessions, each
// configuration's runs kept as a run of its own, and the counted round each
// sample of a test came from, so that a session's runs pair up again. 6:
// the display server (x11, wayland), on Wayland the compositor, when it gave
// the buffers back and each run's waits for one, and the compositor an
// XWayland run placed.
inline constexpr int kStoreSchemaVersion = 6;

// $XDG_DATA_HOME/drawbench/results.sqlite, or ~/.local/share/drawbench/...
// when XDG_DATA_HOME is unset, empty or not absolute; empty when neither
// that nor HOME is known.
std::string DefaultStorePath();

// The time now, UTC, as the reports and the store write it: 2026-12-16T13:05:00Z.
std::string NowUtc();

// A run's id: 16 hex digits from its host, times, tests and samples, so the
// same run has the same id wherever it was saved or imported from.
std::string RunId(const Report& report);

// A comparison session's id, in the style of a run's: 16 hex digits from
// its times, seed and configurations (names and their runs' ids).
std::string SessionId(const SessionReport& session);

// The one summary figure of a run: the geometric mean of its tests' median
// microseconds per cycle (tests without figures left out); nothing when no
// test has one.
std::optional<double> SummaryFigure(const Report& report);

// Whether `path` is the store at `store` or one of the files SQLite keeps
// beside it (-wal, -shm, -journal): by the files' identities where `path`
// exists, else by the paths, resolved as far as they exist.
bool IsStoreFile(const std::string& path, const std::string& store);

// What a history line of a comparison session adds to a run's.
struct SessionSummary {
  std::vector<std::string> names, run_ids;  // per configuration, [0] the reference
  // Per configuration 1..k-1 (index c - 1) against the reference, from
  // CompareEntries on the stored samples.
  std::vector<VerdictCounts> counts;
  std::vector<std::string> counts_lines;  // CountsLine of each of them
  bool complete = true;
};

// One line of the history: a run, or a session (its host its reference's,
// its tests and rounds its own; x_server, placement, problems, summary_us
// and imported are a run's only).
struct RunSummary {
  std::string id, started, host, x_server, placement;
  int tests = 0;     // tests run
  int problems = 0;  // of them with an error or no valid figure
  int rounds = 0;
  std::optional<double> summary_us;
  bool imported = false;
  std::optional<SessionSummary> session;  // set: the line is a comparison session
};

// What a reference on the command line names.
struct Named {
  std::string id;
  bool session = false;  // a comparison session, else a run
};

struct StoredRun {
  std::string id;
  bool imported = false;
  Report report;  // compared is false: comparisons are made when read
};

class Store {
 public:
  enum class Access {
    ReadWrite,  // creates the file (and its directory) when missing
    ReadOnly,   // never writes; a missing file is a StoreError; an older
                // schema is read through a migrated copy in memory
  };

  // Opens, checks and (ReadWrite) creates or migrates. Throws StoreError.
  Store(std::string path, Access access);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Reads every page (PRAGMA quick_check): damage anywhere becomes a
  // StoreError now, before a run, not at the end of it.
  void Check();

  // Saves a run in one transaction; returns its id. false in `added` when a
  // run with that id was already there (then nothing changes).
  std::string Save(const Report& report, bool imported = false, bool* added = nullptr);

  // Saves a comparison session in one transaction: each configuration's
  // run as Save keeps it (a run already stored stays as it is), and the
  // session over them. Returns the session's id; false in `added` when that
  // session was already there (then nothing changes). A failure leaves
  // nothing of it saved. Refused (StoreError) without configurations, or
  // when two of them hold the same run, which would read back as one.
  std::string SaveSession(const SessionReport& session, bool* added = nullptr);

  // The session as it was saved, its comparisons made again from the
  // stored samples (CompareEntries). Of its settings, those of the
  // measurement are kept: tests, cycle counts, rounds, warm-up,
  // --min-time, --cpu, retries and the figure; the others read as defaults.
  SessionReport LoadSession(const std::string& id) const;

  // Newest first, runs and sessions in one time order, a session's
  // configurations' runs not listed on their own; limit 0 means all.
  std::vector<RunSummary> History(size_t limit) const;

  // The id a reference names: a run id or a unique prefix of one (at least
  // 4 digits), "last" (this host's newest run) or "previous" (the one before
  // it). Throws StoreError when it names none or several.
  std::string Resolve(std::string_view reference, const std::string& this_host) const;

  // As Resolve, but the id or prefix may also name a comparison session
  // ("last" and "previous" name runs only); a prefix that fits a run and a
  // session, or several of either, is refused as ambiguous.
  Named ResolveAny(std::string_view reference, const std::string& this_host) const;

  StoredRun Load(const std::string& id) const;

  // Ids, newest first: every host's latest run; and one host's runs.
  std::vector<std::string> LatestPerHost() const;
  std::vector<std::string> RunsOf(const std::string& host, size_t limit) const;
  // Whether any run of `host` is stored.
  bool HasHost(const std::string& host) const;

  const std::string& path() const { return path_; }
  int schema_version() const { return version_; }

 private:
  void Open();  // the constructor's work: checks, opens and migrates the file
  void Migrate();
  void MigrateInMemory();  // for reading an older schema without writing the file
  // Save's writing, inside the caller's transaction; false when the run
  // was already there.
  bool Insert(const Report& report, const std::string& id, bool imported);
  // The ids a hex prefix fits in `table`, at most two.
  std::vector<std::string> Prefixed(const char* table, std::string_view prefix) const;
  [[noreturn]] void Fail(const std::string& what) const;

  std::string path_;
  sqlite3* db_ = nullptr;
  int version_ = 0;
  bool read_only_ = false;
};

}  // namespace batch
