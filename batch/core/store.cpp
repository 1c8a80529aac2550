/*
 * Keeps benchmark runs and comparison sessions in one SQLite file and reads them back into the
 * report structures they came from. Opening looks at the file's header, application id and schema
 * version before it changes an existing file; an older schema is then brought up to date, in the
 * file for a writer and in a memory copy for a reader. Saving turns a report into rows of named
 * values inside one transaction, under an id hashed from its content, so that the same run is
 * stored once. Loading reads columns by name, and a session's comparisons are worked out again
 * from its runs. SQLite's errors travel inside as SqlError and leave through Fail as StoreError.
 */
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

// Makes text fit for a one-line message: it is cut at 300 bytes, and control characters such as a
// newline in a path become spaces.
std::string OneLine(std::string_view text) {
  std::string line;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // count as below 0x20 and turn into a space.
  for (char c : text.substr(0, 300)) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  return line;
}

// ---- small owners of the C API's handles

// A parameter's value: null, an integer, a real, text or bytes.
struct Blob {
  // Bytes need a type of their own: as a plain std::string they would pick the text constructor of
  // Value and be bound as TEXT.
  std::string bytes;
};
// The constructors are implicit on purpose, so that a row can be written as a brace list of plain
// values. Bool, int and unsigned widen to int64_t, the one integer type the variant holds.
struct Value {
  Value(std::nullptr_t) {}
  Value(int64_t v) : v(v) {}
  Value(int v) : v(int64_t{v}) {}
  Value(unsigned v) : v(int64_t{v}) {}
  Value(bool v) : v(int64_t{v}) {}
  Value(double v) : v(v) {}
  Value(std::string text) : v(std::move(text)) {}
  // Without this overload a string literal would be stored as 1: the built-in conversion from
  // pointer to bool wins over a conversion to std::string.
  Value(const char* text) : v(std::string(text)) {}
  Value(std::string_view text) : v(std::string(text)) {}
  Value(Blob bytes) : v(std::move(bytes)) {}
  // An empty optional becomes null; a full one goes through the constructor for its content, so an
  // optional text and a plain text are bound alike.
  template <typename T>
  Value(const std::optional<T>& value) : Value(value ? Value(*value) : Value(nullptr)) {}
  std::variant<std::nullptr_t, int64_t, double, std::string, Blob> v;
};

// A prepared statement with its current row: bind the parameters, Step to a row, read its columns,
// Step again. It owns the statement handle but only borrows the connection, which has to outlive
// it. Copying is ruled out because two owners would finalize one handle twice.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // The -1 lets SQLite read up to the terminating zero, but it compiles only the first statement
    // of the text; Exec is there for several. On failure stmt_ is null, so nothing leaks although
    // a throwing constructor runs no destructor.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw Error();
    // One flag for each parameter, counted from 0, while SQLite numbers parameters from 1.
    bound_.assign(static_cast<size_t>(sqlite3_bind_parameter_count(stmt_)), false);
    for (int c = 0; c < sqlite3_column_count(stmt_); ++c) columns_.emplace_back(sqlite3_column_name(stmt_, c));
  }
  // Finalizing also ends a read still under way, so a caller may stop after the first row, as the
  // look-ups by id do.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters by name (":id"), so a value cannot slip to another column's
  // place. A name the SQL does not hold is a fault of this program.
  Statement& Bind(const char* name, const Value& value) {
    // The name includes its colon. SQLite answers 0 for a name it does not find, since real slots
    // start at 1.
    const int slot = sqlite3_bind_parameter_index(stmt_, name);
    if (slot == 0) throw SqlError(std::string("no parameter ") + name + " in " + sqlite3_sql(stmt_), SQLITE_MISUSE);
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the Value is often a
    // temporary that is gone before Step. The data() of an empty std::string is not null, so empty
    // bytes are stored as an empty blob and not as null, which the NOT NULL columns would refuse.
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
    // The position in bound_ plus one is SQLite's number for the parameter: if the second was
    // forgotten, the index is 1 and the name asked for is number 2.
    if (const auto unbound = std::find(bound_.begin(), bound_.end(), false); unbound != bound_.end())
      throw SqlError(std::string("parameter ") +
                         sqlite3_bind_parameter_name(stmt_, static_cast<int>(unbound - bound_.begin()) + 1) +
                         " not bound in " + sqlite3_sql(stmt_),
                     SQLITE_MISUSE);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Anything but a row or the end is thrown, including SQLITE_BUSY once the busy timeout has run
    // out.
    throw Error();
  }
  // Steps to the end and drops the rows; an INSERT or UPDATE does its work in the first Step,
  // which returns false.
  void Run() {
    while (Step()) {
    }
  }
  // For the next row of the same statement.
  void Reset() {
    // sqlite3_reset keeps the old bindings, hence the separate clearing. The flags are cleared
    // too, so a column forgotten in the next row is refused by Step instead of repeating the value
    // of the row before. The result of the reset is ignored because it only repeats an error that
    // Step has already thrown.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    std::fill(bound_.begin(), bound_.end(), false);
  }

  // The current row's columns, by the names the query gives them.
  bool Null(std::string_view c) const { return sqlite3_column_type(stmt_, At(c)) == SQLITE_NULL; }
  // SQLite reads a null as 0 here, so callers for whom the two differ ask Null first.
  int64_t Int(std::string_view c) const { return sqlite3_column_int64(stmt_, At(c)); }
  double Real(std::string_view c) const { return sqlite3_column_double(stmt_, At(c)); }
  std::string Text(std::string_view c) const {
    const int at = At(c);
    // The order counts: sqlite3_column_text may convert the value, and sqlite3_column_bytes then
    // gives the length of the converted form. Taking the length from SQLite also keeps text with a
    // zero byte in it whole.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, at));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, at))) : std::string();
  }
  // Keeps null and empty text apart, which Text alone reads alike.
  std::optional<std::string> OptText(std::string_view c) const {
    return Null(c) ? std::nullopt : std::optional(Text(c));
  }
  std::optional<double> OptReal(std::string_view c) const { return Null(c) ? std::nullopt : std::optional(Real(c)); }
  std::string Bytes(std::string_view c) const {
    const int at = At(c);
    // SQLite returns a null pointer for a blob of length zero as well as for null, so both give an
    // empty string.
    const void* data = sqlite3_column_blob(stmt_, at);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(sqlite3_column_bytes(stmt_, at)))
                : std::string();
  }

  // Used within the store only: the public methods turn it into a StoreError with a readable
  // cause. It is nested here because Statement throws it, and public so that the rest of the code
  // can catch it.
  struct SqlError : std::runtime_error {
    SqlError(std::string what, int code, int system_errno = 0)
        : std::runtime_error(std::move(what)), code(code), system_errno(system_errno) {}
    // SQLite's extended code. The low byte is the primary code, so callers compare code & 0xff:
    // SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR.
    int code;
    int system_errno;  // the operating system's error behind an I/O failure
  };

 private:
  // Reads the last error the connection recorded, so it has to be called before another SQLite
  // call on the same connection replaces it.
  SqlError Error() const {
    return SqlError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_), sqlite3_system_errno(db_));
  }
  void Check(int rc) {
    if (rc != SQLITE_OK) throw Error();
  }
  // Finds a column by the exact name the query gives it. An expression therefore needs an alias,
  // as in count(*) AS n, and a misspelt name throws instead of reading some other column.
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
  // The table's name is copied, the connection only pointed to. Nothing is prepared until the
  // first row shows which columns there are.
  Inserter(sqlite3* db, std::string_view table) : db_(db), table_(table) {}
  void Insert(const Row& row) {
    if (!statement_) {
      // A first row with id and name for table t gives INSERT INTO t (id, name) VALUES (:id,
      // :name).
      std::string columns, parameters;
      for (const auto& [column, value] : row) {
        columns += std::string(columns.empty() ? "" : ", ") + column;
        parameters += std::string(parameters.empty() ? ":" : ", :") + column;
      }
      statement_.emplace(db_, ("INSERT INTO " + table_ + " (" + columns + ") VALUES (" + parameters + ")").c_str());
    }
    // Reset before each row; before the first it has nothing to undo. A later row has to name the
    // same columns: Bind refuses one the statement lacks, and Step refuses to run when one is
    // missing.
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

// Runs each statement in the text, which the schema steps need, and drops any rows. If one fails,
// those before it have taken effect, so a caller that needs all or nothing holds a Transaction.
void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // Built before the message is freed, since it copies the text. SQLite may leave the message
    // null, and the general text for the code stands in.
    SqlError error(message ? message : sqlite3_errstr(rc), sqlite3_extended_errcode(db), sqlite3_system_errno(db));
    sqlite3_free(message);
    throw error;
  }
}

// BEGIN IMMEDIATE takes the write lock at once, so two writers queue on the
// busy timeout instead of one failing half-way. Rolled back unless committed.
class Transaction {
 public:
  // If BEGIN fails, the constructor throws and the destructor does not run, so no ROLLBACK is sent
  // for a transaction that never started.
  explicit Transaction(sqlite3* db) : db_(db) { Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // The result is ignored: SQLite may already have rolled back by itself, as it can on a full
    // disk, and a destructor running because of one exception must not throw another.
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(db_, "COMMIT");
    // Cleared only once COMMIT has succeeded. A failed COMMIT throws with db_ still set, and the
    // destructor rolls back.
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
    // Lowest byte first: 1.0 has the bits 0x3FF0000000000000 and is written as six zero bytes,
    // then F0, then 3F. The bits are copied as they are, so a value comes back exactly, which the
    // ids hashed from the samples depend on.
    for (int i = 0; i < 8; ++i, bits >>= 8) bytes += static_cast<char>(bits & 0xff);
  }
  return bytes;
}

// The reverse of Pack. Bytes left over after the last full eight are ignored, so 20 bytes give two
// values.
std::vector<double> Unpack(const std::string& bytes) {
  std::vector<double> values;
  values.reserve(bytes.size() / 8);
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    uint64_t bits = 0;
    // Goes from the highest byte down. Without the cast a byte such as F0 would be a negative char
    // where char is signed, and its sign would fill the upper bits with ones.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[at + i]);
    values.push_back(std::bit_cast<double>(bits));
  }
  return values;
}

// Small lists of integers (CPUs, rounds, waits) as text: "0,2".
template <typename Integer>
std::string JoinNumbers(const std::vector<Integer>& numbers) {
  // An empty list gives empty text, which SplitNumbers reads back as an empty list.
  std::string text;
  for (int c : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(c);
  }
  return text;
}

template <typename Integer = int>
std::vector<Integer> SplitNumbers(const std::string& text) {
  std::vector<Integer> cpus;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(',', start);
    // The last number has no comma after it. In "0,2" the first piece ends at 1 and the second at
    // the text's size, 3; start then becomes 4 and the loop ends.
    if (end == std::string::npos) end = text.size();
    Integer cpu = 0;
    // A piece that does not start with a number is left out, so "0,,2" gives 0 and 2.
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
  // Asked with isnan because NaN compares unequal even to itself. The painted times 1.5, none and
  // 2.0 become 24 bytes and come back with the gap still in second place.
  for (double v : Unpack(bytes)) painted.push_back(std::isnan(v) ? std::nullopt : std::optional(v));
  return painted;
}

// Rounds as the reports count them, from 1: the store reads like the JSON.
std::string JoinRounds(const std::vector<int>& rounds) {
  std::vector<int> counted;
  // The reports' own count starts at 0 in memory, so rounds 0 and 2 are stored as "1,3".
  for (int r : rounds) counted.push_back(r + 1);
  return JoinNumbers(counted);
}
std::vector<int> SplitRounds(const std::string& text) {
  std::vector<int> rounds = SplitNumbers(text);
  // Back to counting from 0. A stored 0 would become -1, which is why Load checks the range before
  // it uses a disturbed round as an index.
  for (int& r : rounds) --r;
  return rounds;
}

// A failure of the disk rather than of the file, said as such: a full disk
// is not a damaged store. Empty when the error is not one of those.
std::string DiskFailure(const SqlError& error) {
  const int code = error.code & 0xff;
  // Tested before the general I/O failure below, because a full disk or quota can also arrive as
  // an I/O error with the real reason only in the system's errno.
  if (code == SQLITE_FULL || error.system_errno == ENOSPC || error.system_errno == EDQUOT)
    return "cannot write: no space left on the device (" + std::string(error.what()) + ")";
  if (code == SQLITE_IOERR)
    return "cannot read or write it: " +
           std::string(error.system_errno ? std::strerror(error.system_errno) : error.what());
  return {};
}

// The ids of runs and sessions: FNV-1a over the fields that make the thing
// what it is, each followed by a separator no UTF-8 text holds; numbers in
// their shortest exact form, so a run read back from JSON hashes alike.
class IdHash {
 public:
  void Add(std::string_view text) {
    // The separator keeps the borders between fields in the hash: "ab" then "c" and "a" then "bc"
    // hold the same letters, but the byte 0xFF falls in another place.
    for (unsigned char c : text) hash_ = (hash_ ^ c) * 0x100000001b3ull;
    hash_ = (hash_ ^ 0xff) * 0x100000001b3ull;
  }
  void Add(const std::vector<double>& values) {
    for (double v : values) {
      char text[32];
      // to_chars does not depend on the locale and writes the fewest digits that read back to the
      // same double, at most 24 characters. It adds no terminating zero, so the text is taken up
      // to the pointer it returns.
      Add(std::string_view(text, std::to_chars(text, text + sizeof text, v).ptr));
    }
  }
  std::string Hex() const {
    char text[17];
    // Padded with zeros to 16 digits plus the terminating zero, so ids have one length. Resolve
    // counts on it: it takes at most 16 digits, in lower case as written here.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// This text is stored in a session and compared again by LoadSession; with "painted" renamed,
// sessions stored before would read back as Drawn.
std::string_view FigureName(Figure figure) { return figure == Figure::Painted ? "painted" : "drawn"; }

// A test that has both an error and a reason for being invalid counts once.
int CountProblems(const Report& r) {
  return static_cast<int>(std::count_if(r.results.begin(), r.results.end(),
                                        [](const TestResult& t) { return t.error || t.invalid; }));
}

// ---- the schema, one step per version. A step is never changed once
// released: stores in the field were made by it.

void CreateVersion1(sqlite3* db) {
  // A new store also starts with these tables and then goes through the later steps, so columns
  // added since belong in a step of their own and not here. The application id at the end is
  // kApplicationId in decimal; the two have to stay equal, or Open would refuse the stores made
  // here.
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
  // Fixed-width fields from year down to second, in UTC, so that comparing such texts compares the
  // times.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string DefaultStorePath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative XDG_DATA_HOME is passed over, as the XDG base directory rules ask, and the default
  // under HOME is used.
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    // An empty result means that there is no place to use; Open turns it into a message naming the
    // variables to set.
    if (!home || !*home) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/drawbench/results.sqlite";
}

// Hashes the host, the two times and each test with its samples. What is not hashed, such as
// warnings, captions or painted times, can differ without giving a new id, and Save then takes the
// report as already stored. Changing the fields or their order would give stored runs other ids,
// so saving one again would add it twice.
std::string RunId(const Report& r) {
  IdHash hash;
  hash.Add(r.machine.host);
  hash.Add(r.started);
  hash.Add(r.finished);
  for (const TestResult& t : r.results) {
    // The test's own id and not its index, so that the hash stays the same when the order of
    // kTests changes.
    hash.Add(kTests[t.test].id);
    hash.Add(std::to_string(t.cycles));
    hash.Add(t.us);
    hash.Add(t.ms);
  }
  return hash.Hex();
}

std::string SessionId(const SessionReport& session) {
  // "session" first: a session never takes the id its runs could.
  IdHash hash;
  hash.Add("session");
  hash.Add(session.started);
  hash.Add(session.finished);
  hash.Add(std::to_string(session.seed));
  // The order and names of the configurations count: the same runs listed another way make another
  // session.
  for (const SessionEntry& entry : session.configurations) {
    hash.Add(entry.name);
    hash.Add(RunId(entry.run));
  }
  return hash.Hex();
}

// The geometric mean of the tests' medians, taken through logarithms: medians of 2 and 8 give
// exp((ln 2 + ln 8) / 2) = 4. A slow test thus weighs no more than a fast one. Tests without an
// estimate or with a median of 0 or less are left out, and with none remaining there is no figure.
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
  // Existing files are compared by device and inode, so another spelling of the path, a symbolic
  // link or a hard link to the store is recognised too.
  const bool exists = stat(path.c_str(), &target) == 0;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database under
  // these suffixes; a report written over one of them would harm the store as much as one written
  // over the file itself.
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
    // Closing a null handle does nothing, which covers a failure before the connection was opened.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

// Goes from checks that need no SQLite to those that do: the path and kind of file, the header
// bytes, the connection, then application id and version. The journal mode is set and the schema
// migrated only after these have passed, so a file that turns out to be something else keeps its
// content.
void Store::Open() {
  if (path_.empty()) Fail("no store path: set XDG_DATA_HOME or HOME, or give --store");
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::status(path_, ec);
  const bool exists = fs::exists(status);
  if (exists && fs::is_directory(status)) Fail("is a directory, not a results store");
  // SQLite would keep its journal beside a device (/dev/null-journal).
  if (exists && !fs::is_regular_file(status)) Fail("not a regular file, so not a results store");
  // Only a writer goes on to create a store; a reader asked for a missing one should not leave an
  // empty file behind.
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
    // To SQLite an empty file is a new database. A writer may fill it, but a reader has nothing to
    // show.
    if (got == 0 && read_only_) Fail("empty file, no runs stored");
    // The literal has 15 characters, and its terminating zero is the 16th byte of SQLite's header,
    // so comparing 16 is right.
    if (got > 0 && (got < 16 || std::memcmp(header, "SQLite format 3", 16) != 0))
      Fail("not a drawbench results store (not an SQLite database); it was left as it is");
  } else {
    // A bare file name has an empty parent path, for which the current directory stands in.
    // Directories that already exist are no error.
    fs::create_directories(fs::path(path_).parent_path().empty() ? fs::path(".") : fs::path(path_).parent_path(), ec);
    if (ec) Fail("cannot create its directory: " + ec.message());
  }

  const int flags = read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // NOMUTEX leaves out SQLite's own locking of the connection, so a Store must not be used by two
  // threads at once. A failed open usually still gives a handle, which holds the error text and
  // which the constructor closes after Fail has thrown.
  if (sqlite3_open_v2(path_.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    Fail(std::string("cannot open: ") + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);

  int32_t application_id = 0;
  int tables = 0;
  // sqlite3_open_v2 does not yet read the database, so a damaged or locked file first shows itself
  // in these queries. They are kept in a lambda because the second way of opening below has to
  // repeat them.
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
    // The inner try handles one case and throws the rest on. The outer one therefore also catches
    // errors from the second reading, while the StoreError from Fail passes through both.
    try {
      read_header();
    } catch (const SqlError& error) {
      // A WAL store in a directory we cannot write: SQLite cannot make the
      // shared-memory file beside it. Nobody can write it either, so
      // reading it as an unchanging file is safe.
      const int code = error.code & 0xff;
      if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY) throw;
      if (!read_only_) Fail("cannot write: " + std::string(error.what()));
      // The statements of the failed reading are gone by now, so the connection can close. The
      // handle is set to null at once, or a failure before the next open would have the
      // constructor close it a second time.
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

  // Fresh means that nothing has been put there: a file just created or an empty one. A database
  // of another program may also have no application id and version 0, but its tables keep it from
  // being taken for a new store.
  const bool fresh = application_id == 0 && version_ == 0 && tables == 0;
  if (!fresh && application_id != kApplicationId)
    Fail("not a drawbench results store (another SQLite database); it was left as it is");
  // A newer schema may hold columns with a meaning unknown here, so it is refused for reading as
  // well as for writing.
  if (version_ > kStoreSchemaVersion)
    Fail("made by a newer drawbench (store schema " + std::to_string(version_) + ", this one knows up to " +
         std::to_string(kStoreSchemaVersion) + ")");
  // A reader leaves here, before the statements below that write to the file.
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
    // A failed open can still leave a handle to free; memory is not yet in db_, so nobody else
    // would close it.
    sqlite3_close_v2(memory);
    Fail("cannot read: out of memory");
  }
  sqlite3_backup* copy = sqlite3_backup_init(memory, "main", db_, "main");
  // The -1 copies the whole database in one call, so success is SQLITE_DONE; any other result is a
  // failure. Without a backup object, the reason is found on the target connection.
  const int rc = copy ? sqlite3_backup_step(copy, -1) : sqlite3_errcode(memory);
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) {
    const std::string why = sqlite3_errstr(rc);
    sqlite3_close_v2(memory);
    Fail("cannot read: " + why);
  }
  // From here on the store answers from the copy: db_ owns it, the destructor closes it, and runs
  // saved to the file later are not seen.
  sqlite3_close_v2(db_);
  db_ = memory;
  try {
    Migrate();
  } catch (const SqlError& error) {
    Fail("damaged or not a results store (" + std::string(error.what()) + "); it was left as it is");
  }
}

Store::~Store() { sqlite3_close_v2(db_); }

// Throws in any case, and callers count on that: code after a failed check, and the end of
// functions such as Resolve, is not reached once Fail has been called.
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
  // Case n takes a store from version n to n + 1. A store at 4 starts with case 4 and goes on to
  // case 5, and a new one starts at 0, so new and old stores end with the same tables. A new
  // version needs its case here together with a higher kStoreSchemaVersion.
  for (; version < kStoreSchemaVersion; ++version) {
    switch (version) {
      case 0: CreateVersion1(db_); break;
      case 1:
        // SQLite adds a NOT NULL column only with a default that is not null; existing rows then
        // read that default.
        Exec(db_, R"(
ALTER TABLE run ADD COLUMN tests INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN problems INTEGER NOT NULL DEFAULT 0;
ALTER TABLE run ADD COLUMN summary_us REAL;
CREATE INDEX run_by_time ON run (started DESC, id DESC);
CREATE INDEX run_by_host ON run (host, started DESC);
)");
        // Only noted here, since SQL alone cannot work the figures out of the packed samples. In a
        // new store there are no runs yet and the filling does nothing.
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
      case 4:
        // Runs stored before kept no round per sample: they read as none,
        // which no session of them needs. A session's configuration points
        // to its run without cascading, so no run a session holds can go.
        Exec(db_, R"(
ALTER TABLE test_result ADD COLUMN rounds TEXT NOT NULL DEFAULT '';
CREATE TABLE session (
  id TEXT PRIMARY KEY NOT NULL,
  started TEXT NOT NULL,
  finished TEXT NOT NULL,
  saved TEXT NOT NULL,
  tool_version TEXT NOT NULL,
  ordering TEXT NOT NULL,
  seed TEXT NOT NULL,
  figure TEXT NOT NULL,
  tests TEXT NOT NULL,
  counter INTEGER NOT NULL,
  growing INTEGER NOT NULL,
  bar INTEGER NOT NULL,
  min_time_ms INTEGER NOT NULL,
  cpu TEXT NOT NULL,
  rounds INTEGER NOT NULL,
  warmup INTEGER NOT NULL,
  retries INTEGER NOT NULL,
  rounds_run INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  lost_configuration INTEGER,
  lost_round INTEGER,
  lost_why TEXT
);
CREATE INDEX session_by_time ON session (started DESC, id DESC);
CREATE TABLE session_configuration (
  session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  display TEXT NOT NULL,
  build TEXT NOT NULL,
  backend TEXT NOT NULL,
  run_id TEXT NOT NULL REFERENCES run(id),
  PRIMARY KEY (session_id, position)
) WITHOUT ROWID;
CREATE INDEX session_configuration_by_run ON session_configuration (run_id);
CREATE TABLE session_warning (
  session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (session_id, position)
) WITHOUT ROWID;
)");
        break;
      case 5:
        // Runs stored before were all shown on an X server; an XWayland's
        // compositor they placed was not kept and reads as none.
        Exec(db_, R"(
ALTER TABLE run ADD COLUMN display_server TEXT NOT NULL DEFAULT 'x11';
ALTER TABLE run ADD COLUMN wayland_compositor TEXT;
ALTER TABLE run ADD COLUMN buffer_release TEXT;
ALTER TABLE run ADD COLUMN compositor_pid INTEGER;
ALTER TABLE run ADD COLUMN compositor_command TEXT NOT NULL DEFAULT '';
ALTER TABLE test_result ADD COLUMN release_waits TEXT NOT NULL DEFAULT '';
ALTER TABLE test_result ADD COLUMN excluded_release_waits TEXT NOT NULL DEFAULT '';
)");
        break;
    }
  }
  // After the last step: Load reads the columns of the current version.
  if (summaries) {
    std::vector<std::string> ids;
    // The ids are collected first, so that no reading of the table is under way while its rows are
    // updated; the statement ends with the loop.
    for (Statement all(db_, "SELECT id FROM run"); all.Step();) ids.push_back(all.Text("id"));
    Statement update(db_,
                     "UPDATE run SET tests = :tests, problems = :problems, summary_us = :summary_us WHERE id = :id");
    for (const std::string& id : ids) {
      // A run that cannot be loaded makes Load throw, and the whole migration rolls back.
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
  // The version number lives in the database itself, so it is committed together with the changes
  // it stands for.
  transaction.Commit();
}

void Store::Check() {
  try {
    // quick_check looks through the pages without comparing the indexes with their tables, which
    // makes it faster than a full integrity check. It gives one row "ok", or a row for each
    // problem, of which the first is reported.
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
  // Picks one of the three averages through a member pointer, or gives null when the load was not
  // measured. The three columns are thus null together, and Load needs to test only the first.
  const auto load = [](const std::optional<LoadAverage>& l, double LoadAverage::*f) {
    return l ? std::optional<double>((*l).*f) : std::nullopt;
  };
  const auto& ls = r.conditions.load_start;
  const auto& le = r.conditions.load_end;
  std::vector<int> disturbed;
  // Turns flags into a list of rounds: false, true, false, true gives 1 and 3, stored as "2,4".
  for (size_t i = 0; i < r.screen.disturbed.size(); ++i)
    if (r.screen.disturbed[i]) disturbed.push_back(static_cast<int>(i));
  // The names have to match the columns of the schema steps. A new column needs a step in Migrate,
  // an entry here and a line in Load. The saved time is taken now and is not part of the id, so
  // saving a run later does not make it a new one.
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
      {"display_server", m.display_server},
      {"wayland_compositor", m.wayland_compositor},
      {"buffer_release", m.buffer_release},
      {"compositor_pid", p.compositor_pid ? std::optional<int64_t>(*p.compositor_pid) : std::nullopt},
      {"compositor_command", p.compositor_command},
  };
}

// A test's row: every column of the test_result table, by name.
Row TestRow(const std::string& id, size_t position, const TestResult& t) {
  // Load finds the test by test_id alone; the name is there for those who query the file directly.
  // The position keeps the order of the results, which the run's id depends on.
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
      {"rounds", JoinRounds(t.rounds)},
      {"release_waits", JoinNumbers(t.release_waits)},
      {"excluded_release_waits", JoinNumbers(t.excluded.release_waits)},
  };
}

}  // namespace

// Saving the same report again changes nothing and returns the same id, with *added set to false;
// added may be null. The id does not need the database, so it is made before the write lock is
// taken.
std::string Store::Save(const Report& r, bool imported, bool* added) {
  if (read_only_) Fail("opened read-only");
  const std::string id = RunId(r);
  bool inserted = false;
  try {
    // The write lock is held from the look-up to the commit. Of two processes saving one run, the
    // second waits and then finds it stored.
    Transaction transaction(db_);
    inserted = Insert(r, id, imported);
    // Nothing inserted: the transaction rolls back, nothing was written.
    if (inserted) transaction.Commit();
  } catch (const SqlError& error) {
    const std::string disk = DiskFailure(error);
    Fail("cannot save the run: " + (disk.empty() ? std::string(error.what()) : disk));
  }
  if (added) *added = inserted;
  return id;
}

// To be called inside a transaction of the caller; otherwise a failure half-way would leave a run
// with some of its tests. Returns false and writes nothing when the id is there already.
bool Store::Insert(const Report& r, const std::string& id, bool imported) {
  Statement exists(db_, "SELECT 1 FROM run WHERE id = :id");
  exists.Bind(":id", id);
  if (exists.Step()) return false;
  // The run goes first: with foreign keys on, SQLite refuses a test or warning whose run does not
  // exist yet.
  Inserter(db_, "run").Insert(RunRow(r, id, imported));
  Inserter tests(db_, "test_result");
  for (size_t i = 0; i < r.results.size(); ++i) tests.Insert(TestRow(id, i, r.results[i]));
  Inserter warnings(db_, "warning");
  for (size_t i = 0; i < r.warnings.size(); ++i)
    warnings.Insert({{"run_id", id}, {"position", static_cast<int64_t>(i)}, {"text", r.warnings[i]}});
  return true;
}

// Stores the runs, the session and the links between them as one unit, so that a failure leaves
// none of them behind. The checks before the transaction need only the report itself.
std::string Store::SaveSession(const SessionReport& session, bool* added) {
  if (read_only_) Fail("opened read-only");
  if (session.configurations.empty()) Fail("cannot save a session without configurations");
  const std::string id = SessionId(session);
  std::vector<std::string> run_ids;
  for (const SessionEntry& entry : session.configurations) {
    run_ids.push_back(RunId(entry.run));
    // Two configurations cannot share one stored run: the second would
    // read back as the first.
    if (std::count(run_ids.begin(), run_ids.end(), run_ids.back()) > 1)
      Fail("cannot save the session: configurations " + session.configurations.front().name + " and " + entry.name +
           " hold the same run " + run_ids.back());
  }
  bool inserted = false;
  try {
    Transaction transaction(db_);
    Statement exists(db_, "SELECT 1 FROM session WHERE id = :id");
    exists.Bind(":id", id);
    if (!exists.Step()) {
      // The result is ignored on purpose: a run stored earlier by itself stays as it is, and the
      // session points to it. The runs come first because session_configuration refers to them.
      for (size_t c = 0; c < session.configurations.size(); ++c)
        Insert(session.configurations[c].run, run_ids[c], false);
      const Settings& s = session.settings;
      std::string tests;
      for (size_t t : s.tests) tests += std::string(tests.empty() ? "" : ",") + std::string(kTests[t].id);
      const auto& lost = session.lost;
      Inserter(db_, "session")
          .Insert({
              {"id", id},
              {"started", session.started},
              {"finished", session.finished},
              {"saved", NowUtc()},
              {"tool_version", session.version},
              {"ordering", SessionOrderName(session.order)},
              {"seed", std::to_string(session.seed)},  // as text: SQLite's integers stop at 2^63
              {"figure", FigureName(session.figure)},
              {"tests", tests},
              {"counter", s.counter},
              {"growing", s.growing},
              {"bar", s.bar},
              {"min_time_ms", s.min_time_ms},
              {"cpu", s.cpu},
              {"rounds", s.repeat},
              {"warmup", s.warmup},
              {"retries", s.retries},
              {"rounds_run", session.rounds_run},
              {"complete", session.Complete()},
              {"lost_configuration", lost ? std::optional<int64_t>(lost->configuration) : std::nullopt},
              {"lost_round", lost ? std::optional<int64_t>(lost->round) : std::nullopt},
              {"lost_why", lost ? std::optional<std::string>(lost->why) : std::nullopt},
          });
      // Positions keep the configurations in the order given, which the session's id also depends
      // on.
      Inserter configurations(db_, "session_configuration");
      for (size_t c = 0; c < session.configurations.size(); ++c) {
        const SessionEntry& entry = session.configurations[c];
        configurations.Insert({{"session_id", id},
                               {"position", static_cast<int64_t>(c)},
                               {"name", entry.name},
                               {"display", entry.display},
                               {"build", entry.build},
                               {"backend", entry.backend},
                               {"run_id", run_ids[c]}});
      }
      Inserter warnings(db_, "session_warning");
      for (size_t i = 0; i < session.warnings.size(); ++i)
        warnings.Insert({{"session_id", id}, {"position", static_cast<int64_t>(i)}, {"text", session.warnings[i]}});
      transaction.Commit();
      inserted = true;
    }
  } catch (const SqlError& error) {
    const std::string disk = DiskFailure(error);
    Fail("cannot save the session: " + (disk.empty() ? std::string(error.what()) : disk));
  }
  if (added) *added = inserted;
  return id;
}

// Reads the session's own rows first and its runs afterwards through Load. Names of an ordering
// that are not known read as Random, while an unknown test stops the loading, since its results
// could not be told from another's.
SessionReport Store::LoadSession(const std::string& id) const {
  SessionReport session;
  std::vector<std::string> run_ids;
  try {
    Statement q(db_, "SELECT * FROM session WHERE id = :id");
    q.Bind(":id", id);
    if (!q.Step()) Fail("no stored session has the id " + id);
    session.started = q.Text("started");
    session.finished = q.Text("finished");
    session.version = q.Text("tool_version");
    session.order = ParseSessionOrder(q.Text("ordering")).value_or(SessionOrder::Random);
    const std::string seed = q.Text("seed");
    std::from_chars(seed.data(), seed.data() + seed.size(), session.seed);
    session.figure = q.Text("figure") == FigureName(Figure::Painted) ? Figure::Painted : Figure::Drawn;
    Settings& s = session.settings;
    const std::string tests = q.Text("tests");
    for (size_t start = 0, end = 0; start < tests.size(); start = end + 1) {
      // The last id has no comma after it: find then gives npos, and min turns that into the
      // text's size. For "a,b" the pieces are 0 to 1 and 2 to 3.
      end = std::min(tests.find(',', start), tests.size());
      const std::string_view test_id(tests.data() + start, end - start);
      const auto known = std::find_if(kTests.begin(), kTests.end(), [&](const TestInfo& i) { return i.id == test_id; });
      if (known == kTests.end())
        Fail("session " + id + " holds a test this version does not know: " + std::string(test_id));
      // The index is looked up anew from the id, as the place of a test in kTests may differ from
      // the one it had when the session was saved.
      s.tests.push_back(static_cast<size_t>(known - kTests.begin()));
    }
    s.counter = static_cast<int32_t>(q.Int("counter"));
    s.growing = static_cast<int32_t>(q.Int("growing"));
    s.bar = static_cast<int32_t>(q.Int("bar"));
    s.min_time_ms = static_cast<int>(q.Int("min_time_ms"));
    s.cpu = q.Text("cpu");
    s.repeat = static_cast<int>(q.Int("rounds"));
    s.warmup = static_cast<int>(q.Int("warmup"));
    s.retries = static_cast<int>(q.Int("retries"));
    s.figure = session.figure;
    session.rounds_run = static_cast<int>(q.Int("rounds_run"));
    // Read only for a session that is not complete: the columns may be null, and Int would show
    // that as configuration 0 and round 0.
    if (!q.Int("complete"))
      session.lost = SessionResult::Lost{static_cast<size_t>(q.Int("lost_configuration")),
                                         static_cast<int>(q.Int("lost_round")), q.Text("lost_why")};

    Statement configurations(db_, "SELECT * FROM session_configuration WHERE session_id = :id ORDER BY position");
    configurations.Bind(":id", id);
    while (configurations.Step()) {
      SessionEntry entry;
      entry.name = configurations.Text("name");
      entry.display = configurations.Text("display");
      entry.build = configurations.Text("build");
      entry.backend = configurations.Text("backend");
      run_ids.push_back(configurations.Text("run_id"));
      session.configurations.push_back(std::move(entry));
    }
    Statement warnings(db_, "SELECT text FROM session_warning WHERE session_id = :id ORDER BY position");
    warnings.Bind(":id", id);
    while (warnings.Step()) session.warnings.push_back(warnings.Text("text"));
  } catch (const SqlError& error) {
    Fail("cannot read session " + id + ": " + error.what());
  }
  // Done after the statements above have ended. The two lists grew by one in the same loop, so
  // index c fits both.
  for (size_t c = 0; c < run_ids.size(); ++c) session.configurations[c].run = Load(run_ids[c]).report;
  // Comparisons are not stored. They are worked out from the loaded runs, so a session saved long
  // ago is judged by the present rules.
  session.comparisons = CompareEntries(session.configurations, session.figure);
  return session;
}

std::vector<RunSummary> Store::History(size_t limit) const {
  std::vector<RunSummary> runs;
  std::vector<std::string> sessions;
  // For SQLite a negative LIMIT means no limit, while the callers say 0.
  const int64_t rows = limit == 0 ? int64_t{-1} : static_cast<int64_t>(limit);
  try {
    // Runs that belong to a session are left out, because the session's own line lists them. The
    // index on session_configuration's run_id keeps this look-up cheap for each run.
    Statement q(db_, R"(SELECT id, started, host, x_server_vendor, x_server_release, placement_mode,
  placement_applied, tests, problems, rounds, summary_us, imported
FROM run WHERE NOT EXISTS (SELECT 1 FROM session_configuration WHERE run_id = run.id)
ORDER BY started DESC, id DESC LIMIT :limit)");
    q.Bind(":limit", rows);
    while (q.Step()) {
      RunSummary s;
      s.id = q.Text("id");
      s.started = q.Text("started");
      s.host = q.Text("host");
      s.x_server = XServerName(q.Text("x_server_vendor"), static_cast<int>(q.Int("x_server_release")));
      const std::string mode = q.Text("placement_mode");
      // "free" asks for no placement, so only for the other modes is it worth saying that it was
      // not applied.
      s.placement = mode + (q.Int("placement_applied") || mode == "free" ? "" : " (not applied)");
      s.tests = static_cast<int>(q.Int("tests"));
      s.problems = static_cast<int>(q.Int("problems"));
      s.rounds = static_cast<int>(q.Int("rounds"));
      s.summary_us = q.OptReal("summary_us");
      s.imported = q.Int("imported") != 0;
      runs.push_back(std::move(s));
    }
    Statement q_sessions(db_, "SELECT id FROM session ORDER BY started DESC, id DESC LIMIT :limit");
    q_sessions.Bind(":limit", rows);
    while (q_sessions.Step()) sessions.push_back(q_sessions.Text("id"));
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
  // Sessions are loaded in full because their counts come from the comparisons, which are not
  // stored; this costs far more than the plain runs above, whose figures are columns.
  for (const std::string& id : sessions) {
    const SessionReport session = LoadSession(id);
    RunSummary line;
    line.id = id;
    line.started = session.started;
    // Relies on there being a first configuration, which SaveSession demands. Its host stands for
    // the whole session.
    line.host = session.configurations.front().run.machine.host;
    line.tests = static_cast<int>(session.settings.tests.size());
    line.rounds = session.settings.repeat;
    SessionSummary& summary = line.session.emplace();
    for (const SessionEntry& entry : session.configurations) {
      summary.names.push_back(entry.name);
      summary.run_ids.push_back(RunId(entry.run));
    }
    summary.counts = session.Counts();
    for (size_t c = 1; c < session.configurations.size(); ++c) summary.counts_lines.push_back(CountsLine(session, c));
    summary.complete = session.Complete();
    runs.push_back(std::move(line));
  }
  // The same order as in the two queries, newest first and then by id. Each query gave up to limit
  // rows, so the newest of both kinds are among them: with a limit of 5, up to 10 lines are sorted
  // and the first 5 kept.
  std::stable_sort(runs.begin(), runs.end(), [](const RunSummary& a, const RunSummary& b) {
    return a.started != b.started ? a.started > b.started : a.id > b.id;
  });
  if (limit != 0 && runs.size() > limit) runs.resize(limit);
  return runs;
}

// Turns what a user typed into the full id of one run: last or previous for this host, or the
// first digits of an id. It returns one id or throws.
std::string Store::Resolve(std::string_view reference, const std::string& this_host) const {
  try {
    if (reference == "last" || reference == "previous") {
      // Newest first, skipping none for last and one for previous. Unlike History, this also finds
      // runs that belong to a session.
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
    const std::vector<std::string> ids = Prefixed("run", reference);
    // Looks among the sessions only to give a better message. When a run matches, a session with
    // the same first digits does not matter here, as it does in ResolveAny.
    if (ids.empty() && !Prefixed("session", reference).empty())
      Fail("the id " + std::string(reference) + " names a comparison session, not a run");
    if (ids.empty()) Fail("no stored run has the id " + std::string(reference));
    if (ids.size() > 1) Fail("the id " + std::string(reference) + " names more than one run: give more digits");
    return ids.front();
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
}

// Two ids are enough to tell none, one and several apart, so the query stops there. It throws
// SqlError as it comes; the callers add the message.
std::vector<std::string> Store::Prefixed(const char* table, std::string_view prefix) const {
  // The table's name is ours, never data. Hex digits only, so the pattern
  // holds no wildcard of its own.
  const std::string sql = "SELECT id FROM " + std::string(table) + " WHERE id LIKE :prefix || '%' ORDER BY id LIMIT 2";
  Statement q(db_, sql.c_str());
  q.Bind(":prefix", prefix);
  std::vector<std::string> ids;
  while (q.Step()) ids.push_back(q.Text("id"));
  return ids;
}

// Like Resolve, but sessions are found too; the flag in the result says whether the id is a
// session's.
Named Store::ResolveAny(std::string_view reference, const std::string& this_host) const {
  const bool hex = reference.size() >= 4 && reference.size() <= 16 &&
                   reference.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  // Words such as last and previous go to Resolve and so name a run; anything else that is not hex
  // gets its error message there.
  if (!hex) return {Resolve(reference, this_host), false};
  try {
    const std::vector<std::string> runs = Prefixed("run", reference), sessions = Prefixed("session", reference);
    // Counts both kinds together, so digits shared by one run and one session are refused rather
    // than settled in favour of either.
    if (runs.size() + sessions.size() > 1)
      Fail("the id " + std::string(reference) + " names more than one run or session: give more digits");
    if (!runs.empty()) return {runs.front(), false};
    if (!sessions.empty()) return {sessions.front(), true};
    Fail("no stored run or session has the id " + std::string(reference));
  } catch (const SqlError& error) {
    Fail("cannot read: " + std::string(error.what()));
  }
}

// The reverse of RunRow and TestRow. Columns are read by name, so the order in which the schema
// steps added them does not matter, but all of them have to exist: an older store is migrated
// before it gets here.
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
    // Any text but the two known ones reads as Unknown, so an unexpected value does not stop the
    // loading.
    m.renderer.rendering = rendering == "hardware"   ? Rendering::Hardware
                           : rendering == "software" ? Rendering::Software
                                                     : Rendering::Unknown;
    m.renderer.renderer = q.Text("renderer");
    m.renderer.how = q.Text("rendering_detected_by");
    m.dri = q.Text("dri");
    m.display_server = q.Text("display_server");
    m.wayland_compositor = q.OptText("wayland_compositor");
    m.buffer_release = q.OptText("buffer_release");
    Placement& p = r.conditions.placement;
    p.mode = ParseCpuMode(q.Text("placement_mode")).value_or(CpuMode::Free);
    p.applied = q.Int("placement_applied") != 0;
    p.not_applied_reason = q.Text("placement_reason");
    // Null means that no process was recorded; reading it without the test would give process id
    // 0.
    if (!q.Null("server_pid")) p.server_pid = static_cast<pid_t>(q.Int("server_pid"));
    p.server_command = q.Text("server_command");
    if (!q.Null("compositor_pid")) p.compositor_pid = static_cast<pid_t>(q.Int("compositor_pid"));
    p.compositor_command = q.Text("compositor_command");
    p.runner_cpus = SplitNumbers(q.Text("runner_cpus"));
    p.server_cpus = SplitNumbers(q.Text("server_cpus"));
    r.conditions.clock.governor = q.OptText("governor");
    r.conditions.clock.mhz = q.OptReal("frequency_mhz");
    // Treats the load before and after the run alike: the prefix "load_start_" plus "1", "5" and
    // "15" gives the three column names. The first stands for all three, since RunRow writes them
    // together.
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
    // The run table has no column for this setting, so it is taken from the placement mode.
    s.cpu = std::string(CpuModeName(p.mode));
    r.compared_with = q.Text("compared_with");
    r.rounds_run = static_cast<int>(q.Int("rounds_run"));
    r.screen.judged = q.Int("rounds_judged") != 0;
    r.screen.factors = Unpack(q.Bytes("round_factors"));
    // One flag for each factor, all false, before the stored rounds are marked: with four factors,
    // "2,4" sets the flags 1 and 3. A round beyond the factors is ignored instead of written
    // outside the vector.
    r.screen.disturbed.assign(r.screen.factors.size(), false);
    for (int round : SplitRounds(q.Text("rounds_disturbed")))
      if (round >= 0 && static_cast<size_t>(round) < r.screen.disturbed.size()) r.screen.disturbed[round] = true;
    r.rounds_limit = q.OptReal("rounds_limit").value_or(kDisturbedFactor);
    // Whatever the settings start with is dropped; the list is filled below with the tests found,
    // in the order of their results.
    s.tests.clear();

    Statement tests(db_, "SELECT * FROM test_result WHERE run_id = :id ORDER BY position");
    tests.Bind(":id", id);
    while (tests.Step()) {
      TestResult t;
      const std::string test_id = tests.Text("test_id");
      const auto known = std::find_if(kTests.begin(), kTests.end(), [&](const TestInfo& i) { return i.id == test_id; });
      // Fails the whole run rather than leave a test out: the report would otherwise look
      // complete, and its id, hashed again, would no longer match.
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
      // Without a method the painted samples stay empty, and so they do when the stored name is
      // one that is not known here.
      if (t.painted_method != PaintMethod::NoCompositor) t.painted = UnpackPainted(tests.Bytes("painted"));
      t.excluded.rounds = SplitRounds(tests.Text("excluded_rounds"));
      t.excluded.ms = Unpack(tests.Bytes("excluded_ms"));
      t.excluded.us = Unpack(tests.Bytes("excluded_us"));
      t.excluded.painted = UnpackPainted(tests.Bytes("excluded_painted"));
      t.rounds = SplitRounds(tests.Text("rounds"));
      t.release_waits = SplitNumbers<int64_t>(tests.Text("release_waits"));
      t.excluded.release_waits = SplitNumbers<int64_t>(tests.Text("excluded_release_waits"));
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

// Gives one id for each host, newest first. Of two runs of a host that started at the same time
// the one with the greater id counts, so a tie does not give the host two entries.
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

// Newest first, and with a limit of 0 all of them. Runs that belong to a session are included.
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

// Asks for a single row, which is enough to know.
bool Store::HasHost(const std::string& host) const { return !RunsOf(host, 1).empty(); }

}  // namespace batch
