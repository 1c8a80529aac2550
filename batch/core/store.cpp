#include "store.h"

#include "environment.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

namespace batch {
namespace {

// PRAGMA application_id: "draw". A SQLite file without it is someone else's.
constexpr int32_t kApplicationId = 0x64726177;

// A writer waits this long for another one to finish its transaction.
constexpr int kBusyTimeoutMs = 30000;

std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text.substr(0, 300)) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  return line;
}

// ---- small owners of the C API's handles

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw Error();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, in the order of the ?s.
  Statement& Bind(const std::string& v) { return Check(sqlite3_bind_text(stmt_, ++slot_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT)); }
  Statement& Bind(const char* v) { return Bind(std::string(v)); }
  Statement& Bind(std::string_view v) { return Bind(std::string(v)); }
  Statement& Bind(int64_t v) { return Check(sqlite3_bind_int64(stmt_, ++slot_, v)); }
  Statement& Bind(int v) { return Bind(static_cast<int64_t>(v)); }
  Statement& Bind(unsigned v) { return Bind(static_cast<int64_t>(v)); }
  Statement& Bind(bool v) { return Bind(static_cast<int64_t>(v)); }
  Statement& Bind(double v) { return Check(sqlite3_bind_double(stmt_, ++slot_, v)); }
  Statement& Bind(std::nullptr_t) { return Check(sqlite3_bind_null(stmt_, ++slot_)); }
  template <typename T>
  Statement& Bind(const std::optional<T>& v) {
    return v ? Bind(*v) : Bind(nullptr);
  }
  Statement& BindBlob(const std::string& bytes) {
    return Check(sqlite3_bind_blob(stmt_, ++slot_, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  }

  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw Error();
  }
  void Run() {
    while (Step()) {
    }
  }
  // For the next row of the same statement.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_ = 0;
  }

  bool Null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  int64_t Int(int c) const { return sqlite3_column_int64(stmt_, c); }
  double Real(int c) const { return sqlite3_column_double(stmt_, c); }
  std::string Text(int c) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
  }
  std::optional<std::string> OptText(int c) const { return Null(c) ? std::nullopt : std::optional(Text(c)); }
  std::optional<double> OptReal(int c) const { return Null(c) ? std::nullopt : std::optional(Real(c)); }
  std::string Blob(int c) const {
    const void* data = sqlite3_column_blob(stmt_, c);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(stmt_, c)))
                : std::string();
  }

  struct SqlError : std::runtime_error {
    SqlError(std::string what, int code, int system_errno = 0)
        : std::runtime_error(std::move(what)), code(code), system_errno(system_errno) {}
    int code;
    int system_errno;  // the operating system's error behind an I/O failure
  };

 private:
  SqlError Error() const {
    return SqlError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_), sqlite3_system_errno(db_));
  }
  Statement& Check(int rc) {
    if (rc != SQLITE_OK) throw Error();
    return *this;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int slot_ = 0;
};

using SqlError = Statement::SqlError;

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqlError error(message ? message : sqlite3_errstr(rc), sqlite3_extended_errcode(db), sqlite3_system_errno(db));
    sqlite3_free(message);
    throw error;
  }
}

// BEGIN IMMEDIATE takes the write lock at once, so two writers queue on the
// busy timeout instead of one failing half-way. Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(db_, "COMMIT");
    db_ = nullptr;
  }

 private:
  sqlite3* db_;
};

// Samples as little-endian IEEE doubles, whatever the machine.
std::string Pack(const std::vector<double>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 8);
  for (double v : values) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i, bits >>= 8) bytes += static_cast<char>(bits & 0xff);
  }
  return bytes;
}

std::vector<double> Unpack(const std::string& bytes) {
  std::vector<double> values;
  values.reserve(bytes.size() / 8);
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + i]);
    values.push_back(std::bit_cast<double>(bits));
  }
  return values;
}

std::string JoinCpus(const std::vector<int>& cpus) {
  std::string text;
  for (int c : cpus) {
    if (!text.empty()) text += ',';
    text += std::to_string(c);
  }
  return text;
}

std::vector<int> SplitCpus(const std::string& text) {
  std::vector<int> cpus;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    int cpu = 0;
    if (std::from_chars(text.data() + start, text.data() + end, cpu).ec == std::errc()) cpus.push_back(cpu);
    start = end + 1;
  }
  return cpus;
}

// Painted samples with the runs not painted within the bound kept in their
// place: as NaN, which no time is.
std::string PackPainted(const std::vector<std::optional<double>>& painted) {
  std::vector<double> values;
  for (const std::optional<double>& p : painted) values.push_back(p.value_or(std::nan("")));
  return Pack(values);
}

std::vector<std::optional<double>> UnpackPainted(const std::string& bytes) {
  std::vector<std::optional<double>> painted;
  for (double v : Unpack(bytes)) painted.push_back(std::isnan(v) ? std::nullopt : std::optional(v));
  return painted;
}

// A failure of the disk rather than of the file, said as such: a full disk
// is not a damaged store. Empty when the error is not one of those.
std::string DiskFailure(const SqlError& error) {
  const int code = error.code & 0xff;
  if (code == SQLITE_FULL || error.system_errno == ENOSPC || error.system_errno == EDQUOT)
    return "cannot write: no space left on the device (" + std::string(error.what()) + ")";
  if (code == SQLITE_IOERR)
    return "cannot read or write it: " +
           std::string(error.system_errno ? std::strerror(error.system_errno) : error.what());
  return {};
}

int CountProblems(const Report& r) {
  return static_cast<int>(std::count_if(r.results.begin(), r.results.end(),
                                        [](const TestResult& t) { return t.error || t.invalid; }));
}

// ---- the schema, one step per version. A step is never changed once
// released: stores in the field were made by it.

void CreateVersion1(sqlite3* db) {
  Exec(db, R"(
CREATE TABLE run (
  id TEXT PRIMARY KEY NOT NULL,
  started TEXT NOT NULL,
  finished TEXT NOT NULL,
  saved TEXT NOT NULL,
  imported INTEGER NOT NULL,
  tool_version TEXT NOT NULL,
  host TEXT NOT NULL,
  cpu TEXT NOT NULL,
  cpus INTEGER NOT NULL,
  display TEXT NOT NULL,
  x_server_vendor TEXT NOT NULL,
  x_server_release INTEGER NOT NULL,
  xwayland INTEGER NOT NULL,
  screen_width INTEGER NOT NULL,
  screen_height INTEGER NOT NULL,
  screen_depth INTEGER NOT NULL,
  window_manager TEXT,
  compositor TEXT,
  font_family TEXT NOT NULL,
  font_pixels REAL NOT NULL,
  fallback_font INTEGER NOT NULL,
  rendering TEXT NOT NULL,
  renderer TEXT NOT NULL,
  rendering_detected_by TEXT NOT NULL,
  placement_mode TEXT NOT NULL,
  placement_applied INTEGER NOT NULL,
  placement_reason TEXT NOT NULL,
  server_pid INTEGER,
  server_command TEXT NOT NULL,
  runner_cpus TEXT NOT NULL,
  server_cpus TEXT NOT NULL,
  governor TEXT,
  frequency_mhz REAL,
  load_start_1 REAL, load_start_5 REAL, load_start_15 REAL,
  load_end_1 REAL, load_end_5 REAL, load_end_15 REAL,
  counter INTEGER NOT NULL,
  growing INTEGER NOT NULL,
  bar INTEGER NOT NULL,
  min_time_ms INTEGER NOT NULL,
  rounds INTEGER NOT NULL,
  warmup INTEGER NOT NULL,
  retries INTEGER NOT NULL,
  compared_with TEXT NOT NULL
);
CREATE TABLE test_result (
  run_id TEXT NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  test_id TEXT NOT NULL,
  name TEXT NOT NULL,
  caption TEXT NOT NULL,
  cycles INTEGER NOT NULL,
  repeated INTEGER NOT NULL,
  invalid TEXT,
  error TEXT,
  ms BLOB NOT NULL,
  us BLOB NOT NULL,
  PRIMARY KEY (run_id, position)
) WITHOUT ROWID;
CREATE TABLE warning (
  run_id TEXT NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (run_id, position)
) WITHOUT ROWID;
PRAGMA application_id = 1685217655;
)");
}

}  // namespace

// ---- free functions

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string DefaultStorePath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/drawbench/results.sqlite";
}

std::string RunId(const Report& r) {
  // FNV-1a over the fields that make a run what it is; doubles in their
  // shortest exact form, so a run read back from JSON hashes alike.
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto add = [&](std::string_view text) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    hash = (hash ^ 0xff) * 0x100000001b3ull;  // a separator no UTF-8 text holds
  };
  const auto add_numbers = [&](const std::vector<double>& values) {
    for (double v : values) {
      char text[32];
      add(std::string_view(text, std::to_chars(text, text + sizeof text, v).ptr));
    }
  };
  add(r.machine.host);
  add(r.started);
  add(r.finished);
  for (const TestResult& t : r.results) {
    add(kTests[t.test].id);
    add(std::to_string(t.cycles));
    add_numbers(t.us);
    add_numbers(t.ms);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::optional<double> SummaryFigure(const Report& r) {
  double log_sum = 0;
  int n = 0;
  for (const TestResult& t : r.results)
    if (const auto e = t.UsPerCycleEstimate(); e && e->median > 0) {
      log_sum += std::log(e->median);
      ++n;
    }
  if (n == 0) return std::nullopt;
  return std::exp(log_sum / n);
}

bool IsStoreFile(const std::string& path, const std::string& store) {
  if (path.empty() || store.empty()) return false;
  namespace fs = std::filesystem;
  struct stat target {};
  const bool exists = stat(path.c_str(), &target) == 0;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string part = store + suffix;
    struct stat st {};
    if (exists) {
      if (stat(part.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
    } else {
      // Neither may exist yet: a run would make the store and then write its report over it.
      std::error_code part_ec;
      if (resolved == fs::weakly_canonical(fs::absolute(part, part_ec), part_ec)) return true;
    }
  }
  return false;
}

// ---- the store

Store::Store(std::string path, Access access) : path_(std::move(path)), read_only_(access == Access::ReadOnly) {
  // A constructor that throws runs no destructor: close the connection here.
  try {
    Open();
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

void Store::Open() {
  if (path_.empty()) Fail("no store path: set XDG_DATA_HOME or HOME, or give --store");
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::status(path_, ec);
  const bool exists = fs::exists(status);
  if (exists && fs::is_directory(status)) Fail("is a directory, not a results store");
  // SQLite would keep its journal beside a device (/dev/null-journal).
  if (exists && !fs::is_regular_file(status)) Fail("not a regular file, so not a results store");
  if (!exists && read_only_) Fail("no results store there (nothing has been saved yet)");

  // SQLite would take an unknown file for a damaged database on first use,
  // and an empty one for a new database: look at the header first, so a
  // file of another kind is named as such and never touched.
  if (exists) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) Fail("cannot read: " + std::string(std::strerror(errno)));
    char header[16] = {};
    in.read(header, sizeof header);
    const auto got = in.gcount();
    if (got == 0 && read_only_) Fail("empty file, no runs stored");
    if (got > 0 && (got < 16 || std::memcmp(header, "SQLite format 3", 16) != 0))
      Fail("not a drawbench results store (not an SQLite database); it was left as it is");
  } else {
    fs::create_directories(fs::path(path_).parent_path().empty() ? fs::path(".") : fs::path(path_).parent_path(), ec);
    if (ec) Fail("cannot create its directory: " + ec.message());
  }

  const int flags = read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    Fail(std::string("cannot open: ") + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);

  int32_t application_id = 0;
  int tables = 0;
  const auto read_header = [&] {
    Statement id(db_, "PRAGMA application_id");
    id.Step();
    application_id = static_cast<int32_t>(id.Int(0));
    Statement version(db_, "PRAGMA user_version");
    version.Step();
    version_ = static_cast<int>(version.Int(0));
    Statement count(db_, "SELECT count(*) FROM sqlite_master");
    count.Step();
    tables = static_cast<int>(count.Int(0));
  };
  try {
    try {
      read_header();
    } catch (const SqlError& error) {
      // A WAL store in a directory we cannot write: SQLite cannot make the
      // shared-memory file beside it. Nobody can write it either, so
      // reading it as an unchanging file is safe.
      const int code = error.code & 0xff;
      if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY) throw;
      if (!read_only_) Fail("cannot write: " + std::string(error.what()));
      sqlite3_close_v2(db_);
      db_ = nullptr;
      char* uri = sqlite3_mprintf("file:%q?immutable=1", path_.c_str());
      const int rc = sqlite3_open_v2(uri, &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      sqlite3_free(uri);
      if (rc != SQLITE_OK) Fail(std::string("cannot open: ") + sqlite3_errmsg(db_));
      read_header();
    }
  } catch (const SqlError& error) {
    if ((error.code & 0xff) == SQLITE_BUSY) Fail("another program held it too long: " + std::string(error.what()));
    if (const std::string disk = DiskFailure(error); !disk.empty()) Fail(disk);
    Fail("damaged or not a results store (" + std::string(error.what()) + "); it was left as it is");
  }

  const bool fresh = application_id == 0 && version_ == 0 && tables == 0;
  if (!fresh && application_id != kApplicationId)
    Fail("not a drawbench results store (another SQLite database); it was left as it is");
  if (version_ > kStoreSchemaVersion)
    Fail("made by a newer drawbench (store schema " + std::to_string(version_) + ", this one knows up to " +
         std::to_string(kStoreSchemaVersion) + ")");
  if (read_only_) {
    if (fresh) Fail("empty store, no runs stored");
    if (version_ < kStoreSchemaVersion) MigrateInMemory();
    return;
  }
  try {
    // WAL: readers never wait for a saving run, and a killed writer leaves
    // nothing a reader sees. NORMAL syncs at checkpoints: a power cut may
    // lose the last run, a killed process never.
    Exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    if (version_ < kStoreSchemaVersion) Migrate();
  } catch (const SqlError& error) {
    if ((error.code & 0xff) == SQLITE_READONLY || (error.code & 0xff) == SQLITE_CANTOPEN)
      Fail("cannot write: " + std::string(error.what()));
    if ((error.code & 0xff) == SQLITE_BUSY) Fail("another program held it too long: " + std::string(error.what()));
    if (const std::string disk = DiskFailure(error); !disk.empty()) Fail(disk);
    Fail("damaged or not a results store (" + std::string(error.what()) + "); it was left as it is");
  }
}

void Store::MigrateInMemory() {
  // Reading must not change the file (an older drawbench may still use it,
  // or nobody may write it): the runs are copied into memory and the copy
  // brought up to date. The next run that saves migrates the file itself.
  sqlite3* memory = nullptr;
  if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(memory);
    Fail("cannot read: out of memory");
  }
  sqlite3_backup* copy = sqlite3_backup_init(memory, "main", db_, "main");
  const int rc = copy ? sqlite3_backup_step(copy, -1) : sqlite3_errcode(memory);
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) {
    const std::string why = sqlite3_errstr(rc);
    sqlite3_close_v2(memory);
    Fail("cannot read: " + why);
  }
  sqlite3_close_v2(db_);
  db_ = memory;
  try {
    Migrate();
  } catch (const SqlError& error) {
    Fail("damaged or not a results store (" + std::string(error.what()) + "); it was left as it is");
  }
}

Store::~Store() { sqlite3_close_v2(db_); }

void Store::Fail(const std::string& what) const { throw StoreError("store " + OneLine(path_) + ": " + OneLine(what)); }

void Store::Migrate() {
  // All steps in one transaction, so a store is never left between two
  // versions; the version is read under the write lock, so two processes
  // opening an old store migrate it once.
  Transaction transaction(db_);
  Statement read(db_, "PRAGMA user_version");
  read.Step();
  const int start = static_cast<int>(read.Int(0));
  int version = start;
  bool summaries = false;  // the runs' counts and summary figures are to be filled in
  for (; version < kStoreSchemaVersion; ++version) {
    switch (version) {
      case 0: CreateVersion1(db_); break;
      case 1:
        Exec(db_, R"(
ALTER TABLE run ADD COLUMN tests INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN problems INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN summary_us REAL;
CREATE INDEX run_by_time ON run (started DESC, id DESC);
CREATE INDEX run_by_host ON run (host, started DESC);
)");
        summaries = true;
        break;
      case 2:
        // Runs stored before had no painted figure to keep, and their DRI is unknown.
        Exec(db_, R"(
ALTER TABLE run ADD COLUMN dri TEXT NOT NULL DEFAULT '';
ALTER TABLE test_result ADD COLUMN painted_method TEXT NOT NULL DEFAULT 'none';
ALTER TABLE test_result ADD COLUMN painted BLOB NOT NULL DEFAULT x'';
)");
        break;
    }
  }
  // After the last step: Load reads the columns of the current version.
  if (summaries) {
    std::vector<std::string> ids;
    for (Statement all(db_, "SELECT id FROM run"); all.Step();) ids.push_back(all.Text(0));
    Statement update(db_, "UPDATE run SET tests = ?, problems = ?, summary_us = ? WHERE id = ?");
    for (const std::string& id : ids) {
      const Report r = Load(id).report;
      update.Reset();
      update.Bind(static_cast<int64_t>(r.results.size())).Bind(CountProblems(r)).Bind(SummaryFigure(r)).Bind(id).Run();
    }
  }
  version_ = version;
  if (version == start) return;  // up to date: nothing written, the transaction rolls back
  // PRAGMA takes no parameters; the value is our own constant.
  Exec(db_, ("PRAGMA user_version = " + std::to_string(version)).c_str());
  transaction.Commit();
}

void Store::Check() {
  try {
    Statement check(db_, "PRAGMA quick_check");
    check.Step();
    const std::string verdict = check.Text(0);
    if (verdict != "ok") Fail("damaged: " + verdict + "; it was left as it is");
  } catch (const SqlError& error) {
    Fail("damaged (" + std::string(error.what()) + "); it was left as it is");
  }
}

std::string Store::Save(const Report& r, bool imported, bool* added) {
  if (read_only_) Fail("opened read-only");
  const std::string id = RunId(r);
  try {
    Transaction transaction(db_);
    Statement exists(db_, "SELECT 1 FROM run WHERE id = ?");
    exists.Bind(id);
    if (exists.Step()) {
      if (added) *added = false;
      return id;  // the transaction rolls back: nothing was written
    }
    const MachineInfo& m = r.machine;
    const Placement& p = r.conditions.placement;
    const auto& ls = r.conditions.load_start;
    const auto& le = r.conditions.load_end;
    const auto load = [](const std::optional<LoadAverage>& l, double LoadAverage::*f) {
      return l ? std::optional<double>((*l).*f) : std::nullopt;
    };
    Statement run(db_, R"(INSERT INTO run (
  id, started, finished, saved, imported, tool_version, host, cpu, cpus, display, x_server_vendor, x_server_release,
  xwayland, screen_width, screen_height, screen_depth, window_manager, compositor, font_family, font_pixels,
  fallback_font, rendering, renderer, rendering_detected_by, placement_mode, placement_applied, placement_reason,
  server_pid, server_command, runner_cpus, server_cpus, governor, frequency_mhz,
  load_start_1, load_start_5, load_start_15, load_end_1, load_end_5, load_end_15,
  counter, growing, bar, min_time_ms, rounds, warmup, retries, compared_with, tests, problems, summary_us, dri)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,
        ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    run.Bind(id).Bind(r.started).Bind(r.finished).Bind(NowUtc()).Bind(imported).Bind(r.version).Bind(m.host)
        .Bind(m.cpu).Bind(m.cpus).Bind(m.display).Bind(m.vendor).Bind(m.release).Bind(m.xwayland)
        .Bind(m.screen_width).Bind(m.screen_height).Bind(m.depth).Bind(m.window_manager).Bind(m.compositor)
        .Bind(m.font_family).Bind(m.font_pixels).Bind(m.fallback_font).Bind(RenderingName(m.renderer.rendering))
        .Bind(m.renderer.renderer).Bind(m.renderer.how).Bind(CpuModeName(p.mode)).Bind(p.applied)
        .Bind(p.not_applied_reason).Bind(p.server_pid ? std::optional<int64_t>(*p.server_pid) : std::nullopt)
        .Bind(p.server_command).Bind(JoinCpus(p.runner_cpus)).Bind(JoinCpus(p.server_cpus))
        .Bind(r.conditions.clock.governor).Bind(r.conditions.clock.mhz)
        .Bind(load(ls, &LoadAverage::one)).Bind(load(ls, &LoadAverage::five)).Bind(load(ls, &LoadAverage::fifteen))
        .Bind(load(le, &LoadAverage::one)).Bind(load(le, &LoadAverage::five)).Bind(load(le, &LoadAverage::fifteen))
        .Bind(r.settings.counter).Bind(r.settings.growing).Bind(r.settings.bar).Bind(r.settings.min_time_ms)
        .Bind(r.settings.repeat).Bind(r.settings.warmup).Bind(r.settings.retries)
        .Bind(r.compared ? r.compared_with : std::string())
        .Bind(static_cast<int64_t>(r.results.size())).Bind(CountProblems(r)).Bind(SummaryFigure(r)).Bind(m.dri);
    run.Run();

    Statement test(db_, R"(INSERT INTO test_result
  (run_id, position, test_id, name, caption, cycles, repeated, invalid, error, ms, us, painted_method, painted)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    for (size_t i = 0; i < r.results.size(); ++i) {
      const TestResult& t = r.results[i];
      test.Reset();
      test.Bind(id).Bind(static_cast<int64_t>(i)).Bind(kTests[t.test].id).Bind(kTests[t.test].name).Bind(t.caption)
          .Bind(t.cycles).Bind(t.repeated).Bind(t.invalid).Bind(t.error).BindBlob(Pack(t.ms)).BindBlob(Pack(t.us))
          .Bind(PaintMethodName(t.painted_method)).BindBlob(PackPainted(t.painted));
      test.Run();
    }
    Statement warning(db_, "INSERT INTO warning (run_id, position, text) VALUES (?, ?, ?)");
    for (size_t i = 0; i < r.warnings.size(); ++i) {
      warning.Reset();
      warning.Bind(id).Bind(static_cast<int64_t>(i)).Bind(r.warnings[i]).Run();
    }
    transaction.Commit();
  } catch (const SqlError& error) {
    const std::string disk = DiskFailure(error);
    Fail("cannot save the run: " + (disk.empty() ? std::string(error.what()) : disk));
  }
  if (added) *added = true;
  return id;
}

std::vector<RunSummary> Store::History(size_t limit) const {
  std::vector<RunSummary> runs;
  try {
    Statement q(db_, R"(SELECT id, started, host, x_server_vendor, x_server_release, placement_mode,
  placement_applied, tests, problems, rounds, summary_us, imported
FROM run ORDER BY started DESC, id DESC LIMIT ?)");
    q.Bind(limit == 0 ? int64_t{-1} : static_cast<int64_t>(limit));
    while (q.Step()) {
      RunSummary s;
      s.id = q.Text(0);
      s.started = q.Text(1);
      s.host = q.Text(2);
      s.x_server = XServerName(q.Text(3), static_cast<int>(q.Int(4)));
      s.placement = q.Text(5) + (q.Int(6) || q.Text(5) == "free" ? "" : " (not applied)");
      s.tests = static_cast<int>(q.Int(7));
      s.problems = static_cast<int>(q.Int(8));
      s.rounds = static_cast<int>(q.Int(9));
      s.summary_us = q.OptReal(10);
      s.imported = q.Int(11) != 0;
      runs.push_back(std::move(s));
    }
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
  return runs;
}

std::string Store::Resolve(std::string_view reference, const std::string& this_host) const {
  try {
    if (reference == "last" || reference == "previous") {
      Statement q(db_, "SELECT id FROM run WHERE host = ? ORDER BY started DESC, id DESC LIMIT 1 OFFSET ?");
      q.Bind(this_host).Bind(reference == "last" ? 0 : 1);
      if (q.Step()) return q.Text(0);
      Fail("no " + std::string(reference == "last" ? "run" : "previous run") + " of this host (" + this_host +
           ") is stored");
    }
    const bool hex = reference.size() >= 4 && reference.size() <= 16 &&
                     reference.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!hex)
      Fail("'" + std::string(reference) + "' is neither a file, nor a run id (4 to 16 hex digits), last or previous");
    // Hex digits only, so the pattern holds no wildcard of its own.
    Statement q(db_, "SELECT id FROM run WHERE id LIKE ? || '%' ORDER BY id LIMIT 2");
    q.Bind(std::string(reference));
    if (!q.Step()) Fail("no stored run has the id " + std::string(reference));
    std::string id = q.Text(0);
    if (q.Step()) Fail("the id " + std::string(reference) + " names more than one run: give more digits");
    return id;
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
}

StoredRun Store::Load(const std::string& id) const {
  StoredRun stored;
  stored.id = id;
  Report& r = stored.report;
  try {
    Statement q(db_, R"(SELECT started, finished, imported, tool_version, host, cpu, cpus, display, x_server_vendor,
  x_server_release, xwayland, screen_width, screen_height, screen_depth, window_manager, compositor, font_family,
  font_pixels, fallback_font, rendering, renderer, rendering_detected_by, placement_mode, placement_applied,
  placement_reason, server_pid, server_command, runner_cpus, server_cpus, governor, frequency_mhz,
  load_start_1, load_start_5, load_start_15, load_end_1, load_end_5, load_end_15,
  counter, growing, bar, min_time_ms, rounds, warmup, retries, compared_with, dri
FROM run WHERE id = ?)");
    q.Bind(id);
    if (!q.Step()) Fail("no stored run has the id " + id);
    int c = 0;
    r.started = q.Text(c++);
    r.finished = q.Text(c++);
    stored.imported = q.Int(c++) != 0;
    r.version = q.Text(c++);
    MachineInfo& m = r.machine;
    m.host = q.Text(c++);
    m.cpu = q.Text(c++);
    m.cpus = static_cast<unsigned>(q.Int(c++));
    m.display = q.Text(c++);
    m.vendor = q.Text(c++);
    m.release = static_cast<int>(q.Int(c++));
    m.xwayland = q.Int(c++) != 0;
    m.screen_width = static_cast<int>(q.Int(c++));
    m.screen_height = static_cast<int>(q.Int(c++));
    m.depth = static_cast<int>(q.Int(c++));
    m.window_manager = q.OptText(c++);
    m.compositor = q.OptText(c++);
    m.font_family = q.Text(c++);
    m.font_pixels = q.Real(c++);
    m.fallback_font = q.Int(c++) != 0;
    const std::string rendering = q.Text(c++);
    m.renderer.rendering = rendering == "hardware"   ? Rendering::Hardware
                           : rendering == "software" ? Rendering::Software
                                                     : Rendering::Unknown;
    m.renderer.renderer = q.Text(c++);
    m.renderer.how = q.Text(c++);
    Placement& p = r.conditions.placement;
    p.mode = ParseCpuMode(q.Text(c++)).value_or(CpuMode::Free);
    p.applied = q.Int(c++) != 0;
    p.not_applied_reason = q.Text(c++);
    if (!q.Null(c)) p.server_pid = static_cast<pid_t>(q.Int(c));
    ++c;
    p.server_command = q.Text(c++);
    p.runner_cpus = SplitCpus(q.Text(c++));
    p.server_cpus = SplitCpus(q.Text(c++));
    r.conditions.clock.governor = q.OptText(c++);
    r.conditions.clock.mhz = q.OptReal(c++);
    for (auto* load : {&r.conditions.load_start, &r.conditions.load_end}) {
      if (!q.Null(c)) *load = LoadAverage{q.Real(c), q.Real(c + 1), q.Real(c + 2)};
      c += 3;
    }
    Settings& s = r.settings;
    s.counter = static_cast<int32_t>(q.Int(c++));
    s.growing = static_cast<int32_t>(q.Int(c++));
    s.bar = static_cast<int32_t>(q.Int(c++));
    s.min_time_ms = static_cast<int>(q.Int(c++));
    s.repeat = static_cast<int>(q.Int(c++));
    s.warmup = static_cast<int>(q.Int(c++));
    s.retries = static_cast<int>(q.Int(c++));
    s.cpu = std::string(CpuModeName(p.mode));
    r.compared_with = q.Text(c++);
    m.dri = q.Text(c++);
    s.tests.clear();

    Statement tests(db_, R"(SELECT test_id, caption, cycles, repeated, invalid, error, ms, us, painted_method, painted
FROM test_result WHERE run_id = ? ORDER BY position)");
    tests.Bind(id);
    while (tests.Step()) {
      TestResult t;
      const std::string test_id = tests.Text(0);
      const auto known = std::find_if(kTests.begin(), kTests.end(), [&](const TestInfo& i) { return i.id == test_id; });
      if (known == kTests.end()) Fail("run " + id + " holds a test this version does not know: " + test_id);
      t.test = static_cast<size_t>(known - kTests.begin());
      t.caption = tests.Text(1);
      t.cycles = static_cast<int32_t>(tests.Int(2));
      t.repeated = static_cast<int>(tests.Int(3));
      t.invalid = tests.OptText(4);
      t.error = tests.OptText(5);
      t.ms = Unpack(tests.Blob(6));
      t.us = Unpack(tests.Blob(7));
      t.painted_method = ParsePaintMethod(tests.Text(8)).value_or(PaintMethod::NoCompositor);
      if (t.painted_method != PaintMethod::NoCompositor) t.painted = UnpackPainted(tests.Blob(9));
      s.tests.push_back(t.test);
      r.results.push_back(std::move(t));
    }
    Statement warnings(db_, "SELECT text FROM warning WHERE run_id = ? ORDER BY position");
    warnings.Bind(id);
    while (warnings.Step()) r.warnings.push_back(warnings.Text(0));
  } catch (const SqlError& error) {
    Fail("cannot read run " + id + ": " + error.what());
  }
  return stored;
}

std::vector<std::string> Store::LatestPerHost() const {
  std::vector<std::string> ids;
  try {
    // The newest run of each host: no later run of the same host exists.
    Statement q(db_, R"(SELECT id FROM run AS r WHERE NOT EXISTS (
  SELECT 1 FROM run AS later WHERE later.host = r.host AND (later.started > r.started OR
    (later.started = r.started AND later.id > r.id)))
ORDER BY started DESC, id DESC)");
    while (q.Step()) ids.push_back(q.Text(0));
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
  return ids;
}

std::vector<std::string> Store::RunsOf(const std::string& host, size_t limit) const {
  std::vector<std::string> ids;
  try {
    Statement q(db_, "SELECT id FROM run WHERE host = ? ORDER BY started DESC, id DESC LIMIT ?");
    q.Bind(host).Bind(limit == 0 ? int64_t{-1} : static_cast<int64_t>(limit));
    while (q.Step()) ids.push_back(q.Text(0));
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
  return ids;
}

bool Store::HasHost(const std::string& host) const { return !RunsOf(host, 1).empty(); }

}  // namespace batch
