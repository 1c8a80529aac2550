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
#include <type_traits>
#include <variant>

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

// A parameter's value: null, an integer, a real, text or bytes.
struct Blob {
  std::string bytes;
};
struct Value {
  Value(std::nullptr_t) {}
  Value(int64_t v) : v(v) {}
  Value(int v) : v(int64_t{v}) {}
  Value(unsigned v) : v(int64_t{v}) {}
  Value(bool v) : v(int64_t{v}) {}
  Value(double v) : v(v) {}
  Value(std::string text) : v(std::move(text)) {}
  Value(const char* text) : v(std::string(text)) {}
  Value(std::string_view text) : v(std::string(text)) {}
  Value(Blob bytes) : v(std::move(bytes)) {}
  template <typename T>
  Value(const std::optional<T>& value) : Value(value ? Value(*value) : Value(nullptr)) {}
  std::variant<std::nullptr_t, int64_t, double, std::string, Blob> v;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw Error();
    bound_.assign(static_cast<size_t>(sqlite3_bind_parameter_count(stmt_)), false);
    for (int c = 0; c < sqlite3_column_count(stmt_); ++c) columns_.emplace_back(sqlite3_column_name(stmt_, c));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters by name (":id"), so a value cannot slip to another column's
  // place. A name the SQL does not hold is a fault of this program.
  Statement& Bind(const char* name, const Value& value) {
    const int slot = sqlite3_bind_parameter_index(stmt_, name);
    if (slot == 0) throw SqlError(std::string("no parameter ") + name + " in " + sqlite3_sql(stmt_), SQLITE_MISUSE);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>)
            Check(sqlite3_bind_null(stmt_, slot));
          else if constexpr (std::is_same_v<T, int64_t>)
            Check(sqlite3_bind_int64(stmt_, slot, v));
          else if constexpr (std::is_same_v<T, double>)
            Check(sqlite3_bind_double(stmt_, slot, v));
          else if constexpr (std::is_same_v<T, std::string>)
            Check(sqlite3_bind_text(stmt_, slot, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
          else
            Check(sqlite3_bind_blob(stmt_, slot, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT));
        },
        value.v);
    bound_[static_cast<size_t>(slot - 1)] = true;
    return *this;
  }

  // True while there is a row. SQLite reads a parameter never bound as null,
  // which would save a run with a field silently lost: that is refused.
  bool Step() {
    if (const auto unbound = std::find(bound_.begin(), bound_.end(), false); unbound != bound_.end())
      throw SqlError(std::string("parameter ") +
                         sqlite3_bind_parameter_name(stmt_, static_cast<int>(unbound - bound_.begin()) + 1) +
                         " not bound in " + sqlite3_sql(stmt_),
                     SQLITE_MISUSE);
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
    std::fill(bound_.begin(), bound_.end(), false);
  }

  // The current row's columns, by the names the query gives them.
  bool Null(std::string_view c) const { return sqlite3_column_type(stmt_, At(c)) == SQLITE_NULL; }
  int64_t Int(std::string_view c) const { return sqlite3_column_int64(stmt_, At(c)); }
  double Real(std::string_view c) const { return sqlite3_column_double(stmt_, At(c)); }
  std::string Text(std::string_view c) const {
    const int at = At(c);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, at));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, at))) : std::string();
  }
  std::optional<std::string> OptText(std::string_view c) const {
    return Null(c) ? std::nullopt : std::optional(Text(c));
  }
  std::optional<double> OptReal(std::string_view c) const { return Null(c) ? std::nullopt : std::optional(Real(c)); }
  std::string Bytes(std::string_view c) const {
    const int at = At(c);
    const void* data = sqlite3_column_blob(stmt_, at);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(stmt_, at)))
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
  void Check(int rc) {
    if (rc != SQLITE_OK) throw Error();
  }
  int At(std::string_view name) const {
    const auto found = std::find(columns_.begin(), columns_.end(), name);
    if (found == columns_.end())
      throw SqlError("no column " + std::string(name) + " in " + sqlite3_sql(stmt_), SQLITE_MISUSE);
    return static_cast<int>(found - columns_.begin());
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<bool> bound_;           // per parameter: given a value since the last Reset
  std::vector<std::string> columns_;  // the result's column names, in order
};

// A row to insert: each column with its value, so that the two are written
// side by side once.
using Row = std::vector<std::pair<const char*, Value>>;

// INSERTs rows of one table, the statement made from the first row's column
// names (ours, never data; the values go in as parameters) and kept for the
// rows after it, which name the same columns.
class Inserter {
 public:
  Inserter(sqlite3* db, std::string_view table) : db_(db), table_(table) {}
  void Insert(const Row& row) {
    if (!statement_) {
      std::string columns, parameters;
      for (const auto& [column, value] : row) {
        columns += std::string(columns.empty() ? "" : ", ") + column;
        parameters += std::string(parameters.empty() ? ":" : ", :") + column;
      }
      statement_.emplace(db_, ("INSERT INTO " + table_ + " (" + columns + ") VALUES (" + parameters + ")").c_str());
    }
    statement_->Reset();
    for (const auto& [column, value] : row) statement_->Bind((std::string(":") + column).c_str(), value);
    statement_->Run();
  }

 private:
  sqlite3* db_;
  std::string table_;
  std::optional<Statement> statement_;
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

// Small lists of integers (CPUs, rounds) as text: "0,2".
std::string JoinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (int c : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(c);
  }
  return text;
}

std::vector<int> SplitNumbers(const std::string& text) {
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

// Rounds as the reports count them, from 1: the store reads like the JSON.
std::string JoinRounds(const std::vector<int>& rounds) {
  std::vector<int> counted;
  for (int r : rounds) counted.push_back(r + 1);
  return JoinNumbers(counted);
}
std::vector<int> SplitRounds(const std::string& text) {
  std::vector<int> rounds = SplitNumbers(text);
  for (int& r : rounds) --r;
  return rounds;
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
    application_id = static_cast<int32_t>(id.Int("application_id"));
    Statement version(db_, "PRAGMA user_version");
    version.Step();
    version_ = static_cast<int>(version.Int("user_version"));
    Statement count(db_, "SELECT count(*) AS n FROM sqlite_master");
    count.Step();
    tables = static_cast<int>(count.Int("n"));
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
  const int start = static_cast<int>(read.Int("user_version"));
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
      case 3:
        // Runs stored before lost the samples of the rounds left out and the
        // rounds' factors: they read as none, as their export gave them. The
        // limit was the one there has always been (null reads as it).
        Exec(db_, R"(
ALTER TABLE run ADD COLUMN rounds_run INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN rounds_judged INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN round_factors BLOB NOT NULL DEFAULT x'';
ALTER TABLE run ADD COLUMN rounds_disturbed TEXT NOT NULL DEFAULT '';
ALTER TABLE run ADD COLUMN rounds_limit REAL;
ALTER TABLE test_result ADD COLUMN excluded_rounds TEXT NOT NULL DEFAULT '';
ALTER TABLE test_result ADD COLUMN excluded_ms BLOB NOT NULL DEFAULT x'';
ALTER TABLE test_result ADD COLUMN excluded_us BLOB NOT NULL DEFAULT x'';
ALTER TABLE test_result ADD COLUMN excluded_painted BLOB NOT NULL DEFAULT x'';
)");
        break;
    }
  }
  // After the last step: Load reads the columns of the current version.
  if (summaries) {
    std::vector<std::string> ids;
    for (Statement all(db_, "SELECT id FROM run"); all.Step();) ids.push_back(all.Text("id"));
    Statement update(db_,
                     "UPDATE run SET tests = :tests, problems = :problems, summary_us = :summary_us WHERE id = :id");
    for (const std::string& id : ids) {
      const Report r = Load(id).report;
      update.Reset();
      update.Bind(":tests", static_cast<int64_t>(r.results.size()))
          .Bind(":problems", CountProblems(r))
          .Bind(":summary_us", SummaryFigure(r))
          .Bind(":id", id)
          .Run();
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
    const std::string verdict = check.Text("quick_check");
    if (verdict != "ok") Fail("damaged: " + verdict + "; it was left as it is");
  } catch (const SqlError& error) {
    Fail("damaged (" + std::string(error.what()) + "); it was left as it is");
  }
}

namespace {

// The run's row: every column of the run table, by name.
Row RunRow(const Report& r, const std::string& id, bool imported) {
  const MachineInfo& m = r.machine;
  const Placement& p = r.conditions.placement;
  const Settings& s = r.settings;
  const auto load = [](const std::optional<LoadAverage>& l, double LoadAverage::*f) {
    return l ? std::optional<double>((*l).*f) : std::nullopt;
  };
  const auto& ls = r.conditions.load_start;
  const auto& le = r.conditions.load_end;
  std::vector<int> disturbed;
  for (size_t i = 0; i < r.screen.disturbed.size(); ++i)
    if (r.screen.disturbed[i]) disturbed.push_back(static_cast<int>(i));
  return {
      {"id", id},
      {"started", r.started},
      {"finished", r.finished},
      {"saved", NowUtc()},
      {"imported", imported},
      {"tool_version", r.version},
      {"host", m.host},
      {"cpu", m.cpu},
      {"cpus", m.cpus},
      {"display", m.display},
      {"x_server_vendor", m.vendor},
      {"x_server_release", m.release},
      {"xwayland", m.xwayland},
      {"screen_width", m.screen_width},
      {"screen_height", m.screen_height},
      {"screen_depth", m.depth},
      {"window_manager", m.window_manager},
      {"compositor", m.compositor},
      {"font_family", m.font_family},
      {"font_pixels", m.font_pixels},
      {"fallback_font", m.fallback_font},
      {"rendering", RenderingName(m.renderer.rendering)},
      {"renderer", m.renderer.renderer},
      {"rendering_detected_by", m.renderer.how},
      {"dri", m.dri},
      {"placement_mode", CpuModeName(p.mode)},
      {"placement_applied", p.applied},
      {"placement_reason", p.not_applied_reason},
      {"server_pid", p.server_pid ? std::optional<int64_t>(*p.server_pid) : std::nullopt},
      {"server_command", p.server_command},
      {"runner_cpus", JoinNumbers(p.runner_cpus)},
      {"server_cpus", JoinNumbers(p.server_cpus)},
      {"governor", r.conditions.clock.governor},
      {"frequency_mhz", r.conditions.clock.mhz},
      {"load_start_1", load(ls, &LoadAverage::one)},
      {"load_start_5", load(ls, &LoadAverage::five)},
      {"load_start_15", load(ls, &LoadAverage::fifteen)},
      {"load_end_1", load(le, &LoadAverage::one)},
      {"load_end_5", load(le, &LoadAverage::five)},
      {"load_end_15", load(le, &LoadAverage::fifteen)},
      {"counter", s.counter},
      {"growing", s.growing},
      {"bar", s.bar},
      {"min_time_ms", s.min_time_ms},
      {"rounds", s.repeat},
      {"warmup", s.warmup},
      {"retries", s.retries},
      {"compared_with", r.compared ? r.compared_with : std::string()},
      {"tests", static_cast<int64_t>(r.results.size())},
      {"problems", CountProblems(r)},
      {"summary_us", SummaryFigure(r)},
      {"rounds_run", r.rounds_run},
      {"rounds_judged", r.screen.judged},
      {"round_factors", Blob{Pack(r.screen.factors)}},
      {"rounds_disturbed", JoinRounds(disturbed)},
      {"rounds_limit", r.rounds_limit},
  };
}

// A test's row: every column of the test_result table, by name.
Row TestRow(const std::string& id, size_t position, const TestResult& t) {
  return {
      {"run_id", id},
      {"position", static_cast<int64_t>(position)},
      {"test_id", kTests[t.test].id},
      {"name", kTests[t.test].name},
      {"caption", t.caption},
      {"cycles", t.cycles},
      {"repeated", t.repeated},
      {"invalid", t.invalid},
      {"error", t.error},
      {"ms", Blob{Pack(t.ms)}},
      {"us", Blob{Pack(t.us)}},
      {"painted_method", PaintMethodName(t.painted_method)},
      {"painted", Blob{PackPainted(t.painted)}},
      {"excluded_rounds", JoinRounds(t.excluded.rounds)},
      {"excluded_ms", Blob{Pack(t.excluded.ms)}},
      {"excluded_us", Blob{Pack(t.excluded.us)}},
      {"excluded_painted", Blob{PackPainted(t.excluded.painted)}},
  };
}

}  // namespace

std::string Store::Save(const Report& r, bool imported, bool* added) {
  if (read_only_) Fail("opened read-only");
  const std::string id = RunId(r);
  try {
    Transaction transaction(db_);
    Statement exists(db_, "SELECT 1 FROM run WHERE id = :id");
    exists.Bind(":id", id);
    if (exists.Step()) {
      if (added) *added = false;
      return id;  // the transaction rolls back: nothing was written
    }
    Inserter(db_, "run").Insert(RunRow(r, id, imported));
    Inserter tests(db_, "test_result");
    for (size_t i = 0; i < r.results.size(); ++i) tests.Insert(TestRow(id, i, r.results[i]));
    Inserter warnings(db_, "warning");
    for (size_t i = 0; i < r.warnings.size(); ++i)
      warnings.Insert({{"run_id", id}, {"position", static_cast<int64_t>(i)}, {"text", r.warnings[i]}});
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
FROM run ORDER BY started DESC, id DESC LIMIT :limit)");
    q.Bind(":limit", limit == 0 ? int64_t{-1} : static_cast<int64_t>(limit));
    while (q.Step()) {
      RunSummary s;
      s.id = q.Text("id");
      s.started = q.Text("started");
      s.host = q.Text("host");
      s.x_server = XServerName(q.Text("x_server_vendor"), static_cast<int>(q.Int("x_server_release")));
      const std::string mode = q.Text("placement_mode");
      s.placement = mode + (q.Int("placement_applied") || mode == "free" ? "" : " (not applied)");
      s.tests = static_cast<int>(q.Int("tests"));
      s.problems = static_cast<int>(q.Int("problems"));
      s.rounds = static_cast<int>(q.Int("rounds"));
      s.summary_us = q.OptReal("summary_us");
      s.imported = q.Int("imported") != 0;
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
      Statement q(db_, "SELECT id FROM run WHERE host = :host ORDER BY started DESC, id DESC LIMIT 1 OFFSET :skip");
      q.Bind(":host", this_host).Bind(":skip", reference == "last" ? 0 : 1);
      if (q.Step()) return q.Text("id");
      Fail("no " + std::string(reference == "last" ? "run" : "previous run") + " of this host (" + this_host +
           ") is stored");
    }
    const bool hex = reference.size() >= 4 && reference.size() <= 16 &&
                     reference.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!hex)
      Fail("'" + std::string(reference) + "' is neither a file, nor a run id (4 to 16 hex digits), last or previous");
    // Hex digits only, so the pattern holds no wildcard of its own.
    Statement q(db_, "SELECT id FROM run WHERE id LIKE :prefix || '%' ORDER BY id LIMIT 2");
    q.Bind(":prefix", reference);
    if (!q.Step()) Fail("no stored run has the id " + std::string(reference));
    std::string id = q.Text("id");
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
    Statement q(db_, "SELECT * FROM run WHERE id = :id");
    q.Bind(":id", id);
    if (!q.Step()) Fail("no stored run has the id " + id);
    r.started = q.Text("started");
    r.finished = q.Text("finished");
    stored.imported = q.Int("imported") != 0;
    r.version = q.Text("tool_version");
    MachineInfo& m = r.machine;
    m.host = q.Text("host");
    m.cpu = q.Text("cpu");
    m.cpus = static_cast<unsigned>(q.Int("cpus"));
    m.display = q.Text("display");
    m.vendor = q.Text("x_server_vendor");
    m.release = static_cast<int>(q.Int("x_server_release"));
    m.xwayland = q.Int("xwayland") != 0;
    m.screen_width = static_cast<int>(q.Int("screen_width"));
    m.screen_height = static_cast<int>(q.Int("screen_height"));
    m.depth = static_cast<int>(q.Int("screen_depth"));
    m.window_manager = q.OptText("window_manager");
    m.compositor = q.OptText("compositor");
    m.font_family = q.Text("font_family");
    m.font_pixels = q.Real("font_pixels");
    m.fallback_font = q.Int("fallback_font") != 0;
    const std::string rendering = q.Text("rendering");
    m.renderer.rendering = rendering == "hardware"   ? Rendering::Hardware
                           : rendering == "software" ? Rendering::Software
                                                     : Rendering::Unknown;
    m.renderer.renderer = q.Text("renderer");
    m.renderer.how = q.Text("rendering_detected_by");
    m.dri = q.Text("dri");
    Placement& p = r.conditions.placement;
    p.mode = ParseCpuMode(q.Text("placement_mode")).value_or(CpuMode::Free);
    p.applied = q.Int("placement_applied") != 0;
    p.not_applied_reason = q.Text("placement_reason");
    if (!q.Null("server_pid")) p.server_pid = static_cast<pid_t>(q.Int("server_pid"));
    p.server_command = q.Text("server_command");
    p.runner_cpus = SplitNumbers(q.Text("runner_cpus"));
    p.server_cpus = SplitNumbers(q.Text("server_cpus"));
    r.conditions.clock.governor = q.OptText("governor");
    r.conditions.clock.mhz = q.OptReal("frequency_mhz");
    for (const auto& [load, at] : {std::pair{&r.conditions.load_start, "load_start_"},
                                   std::pair{&r.conditions.load_end, "load_end_"}}) {
      const std::string prefix = at;
      if (!q.Null(prefix + "1"))
        *load = LoadAverage{q.Real(prefix + "1"), q.Real(prefix + "5"), q.Real(prefix + "15")};
    }
    Settings& s = r.settings;
    s.counter = static_cast<int32_t>(q.Int("counter"));
    s.growing = static_cast<int32_t>(q.Int("growing"));
    s.bar = static_cast<int32_t>(q.Int("bar"));
    s.min_time_ms = static_cast<int>(q.Int("min_time_ms"));
    s.repeat = static_cast<int>(q.Int("rounds"));
    s.warmup = static_cast<int>(q.Int("warmup"));
    s.retries = static_cast<int>(q.Int("retries"));
    s.cpu = std::string(CpuModeName(p.mode));
    r.compared_with = q.Text("compared_with");
    r.rounds_run = static_cast<int>(q.Int("rounds_run"));
    r.screen.judged = q.Int("rounds_judged") != 0;
    r.screen.factors = Unpack(q.Bytes("round_factors"));
    r.screen.disturbed.assign(r.screen.factors.size(), false);
    for (int round : SplitRounds(q.Text("rounds_disturbed")))
      if (round >= 0 && static_cast<size_t>(round) < r.screen.disturbed.size()) r.screen.disturbed[round] = true;
    r.rounds_limit = q.OptReal("rounds_limit").value_or(kDisturbedFactor);
    s.tests.clear();

    Statement tests(db_, "SELECT * FROM test_result WHERE run_id = :id ORDER BY position");
    tests.Bind(":id", id);
    while (tests.Step()) {
      TestResult t;
      const std::string test_id = tests.Text("test_id");
      const auto known = std::find_if(kTests.begin(), kTests.end(), [&](const TestInfo& i) { return i.id == test_id; });
      if (known == kTests.end()) Fail("run " + id + " holds a test this version does not know: " + test_id);
      t.test = static_cast<size_t>(known - kTests.begin());
      t.caption = tests.Text("caption");
      t.cycles = static_cast<int32_t>(tests.Int("cycles"));
      t.repeated = static_cast<int>(tests.Int("repeated"));
      t.invalid = tests.OptText("invalid");
      t.error = tests.OptText("error");
      t.ms = Unpack(tests.Bytes("ms"));
      t.us = Unpack(tests.Bytes("us"));
      t.painted_method = ParsePaintMethod(tests.Text("painted_method")).value_or(PaintMethod::NoCompositor);
      if (t.painted_method != PaintMethod::NoCompositor) t.painted = UnpackPainted(tests.Bytes("painted"));
      t.excluded.rounds = SplitRounds(tests.Text("excluded_rounds"));
      t.excluded.ms = Unpack(tests.Bytes("excluded_ms"));
      t.excluded.us = Unpack(tests.Bytes("excluded_us"));
      t.excluded.painted = UnpackPainted(tests.Bytes("excluded_painted"));
      s.tests.push_back(t.test);
      r.results.push_back(std::move(t));
    }
    Statement warnings(db_, "SELECT text FROM warning WHERE run_id = :id ORDER BY position");
    warnings.Bind(":id", id);
    while (warnings.Step()) r.warnings.push_back(warnings.Text("text"));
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
    while (q.Step()) ids.push_back(q.Text("id"));
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
  return ids;
}

std::vector<std::string> Store::RunsOf(const std::string& host, size_t limit) const {
  std::vector<std::string> ids;
  try {
    Statement q(db_, "SELECT id FROM run WHERE host = :host ORDER BY started DESC, id DESC LIMIT :limit");
    q.Bind(":host", host).Bind(":limit", limit == 0 ? int64_t{-1} : static_cast<int64_t>(limit));
    while (q.Step()) ids.push_back(q.Text("id"));
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
  return ids;
}

bool Store::HasHost(const std::string& host) const { return !RunsOf(host, 1).empty(); }

}  // namespace batch
