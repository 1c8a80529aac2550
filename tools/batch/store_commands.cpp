/*
 * Carries out the commands that work on saved runs: listing them, exporting one, importing report
 * files and building an HTML report with trends. RunStoreCommand picks the branch from
 * settings.command and turns store and write errors into a message and an exit status. History,
 * export and report build their whole text in memory and hand it to Emit last, so a failure while
 * loading or formatting leaves the output untouched. References to runs go through Store::Resolve
 * together with a host name, and the id it returns is what gets loaded.
 */
#include "store_commands.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "atomic_file.h"
#include "html_report.h"
#include "store.h"

namespace batch {
namespace {

// Runs this host's trend charts follow at most: enough for a long history,
// few enough that the report stays quick to write and to read.
constexpr size_t kTrendRuns = 200;

// Writes `text` to --output (whole or not at all) or to `out`.
void Emit(const Settings& settings, const std::string& text, std::ostream& out) {
  if (settings.output.empty() || settings.output == "-") {
    out << text;
    // Flushed before the test, because a full disk or closed pipe may only show once the buffered
    // text is really written.
    out.flush();
    if (!out) throw AtomicFileError("cannot write to standard output");
    return;
  }
  AtomicFile file(settings.output);
  file.Write(text);
  file.Commit();
}

std::string HistoryText(const std::vector<RunSummary>& runs, Format format) {
  std::ostringstream text;
  // A run without a summary gives an empty cell in the table and an empty CSV field; the JSON
  // branch writes null instead.
  const auto summary = [](const RunSummary& r) { return r.summary_us ? Fixed(*r.summary_us, 3) : std::string(); };
  switch (format) {
    case Format::Table: {
      char line[512];
      // The micro sign takes two bytes in UTF-8, which would upset a padded column; here it sits
      // in the last one, which has no width.
      std::snprintf(line, sizeof line, "%-16s  %-20s  %-16s  %-30s  %-18s  %5s  %6s  %s\n", "id", "started", "host",
                    "X server", "placement", "tests", "rounds", "geo. mean \xc2\xb5s/cycle");
      text << line;
      for (const RunSummary& r : runs) {
        std::string tests = std::to_string(r.tests);
        // Problems are appended to the test count: 12 tests with 2 problems show as "12!2", and a
        // run without problems as plain "12".
        if (r.problems) {
          tests += '!';
          tests += std::to_string(r.problems);
        }
        std::snprintf(line, sizeof line, "%-16s  %-20s  %-16s  %-30s  %-18s  %5s  %6d  %s%s\n", r.id.c_str(),
                      r.started.c_str(), r.host.c_str(), r.x_server.c_str(), r.placement.c_str(), tests.c_str(),
                      r.rounds, summary(r).c_str(), r.imported ? "  (imported)" : "");
        text << line;
      }
      break;
    }
    case Format::Csv:
      text << "id,started,host,x_server,placement,tests,problems,rounds,us_per_cycle_geomean,imported\n";
      for (const RunSummary& r : runs)
        text << r.id << ',' << CsvField(r.started) << ',' << CsvField(r.host) << ',' << CsvField(r.x_server) << ','
             << CsvField(r.placement) << ',' << r.tests << ',' << r.problems << ',' << r.rounds << ',' << summary(r)
             << ',' << (r.imported ? "true" : "false") << '\n';
      break;
    case Format::Json: {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const RunSummary& r : runs)
        list.push_back({{"id", r.id},
                        {"started", r.started},
                        {"host", r.host},
                        {"x_server", r.x_server},
                        {"placement", r.placement},
                        {"tests", r.tests},
                        {"problems", r.problems},
                        {"rounds", r.rounds},
                        {"us_per_cycle_geomean", r.summary_us ? nlohmann::ordered_json(*r.summary_us) : nullptr},
                        {"imported", r.imported}});
      // With the replace handler, invalid UTF-8 in a host or server name becomes U+FFFD. The
      // default handler would throw an exception that RunStoreCommand does not catch.
      text << list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
      break;
    }
  }
  return text.str();
}

// Keeps the order of `runs`, so the caller decides the direction of time. A run that lacks the
// test, or has no estimate for it, adds no point, so the result can be shorter than `runs`.
std::vector<TrendPoint> Points(const std::vector<const Report*>& runs, const std::string& test_id) {
  std::vector<TrendPoint> points;
  for (const Report* r : runs)
    for (const TestResult& t : r->results)
      if (kTests[t.test].id == test_id)
        if (const auto e = t.UsPerCycleEstimate()) points.push_back({r->started, e->median, e->ci_low, e->ci_high});
  return points;
}

int WriteReport(const Settings& settings, const std::string& version, std::ostream& out) {
  const Store store(StorePath(settings), Store::Access::ReadOnly);
  std::string host = ThisHost();
  // The host settled here is used for resolving references, choosing the default runs and drawing
  // the trends, so it has to be final before any of them. In an empty store it stays this
  // machine's name.
  if (!store.HasHost(host)) {
    // A store of runs made elsewhere: follow the newest run's host.
    const auto newest = store.History(1);
    if (!newest.empty()) host = newest.front().host;
  }
  std::vector<std::string> ids;
  const auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const std::string& reference : settings.operands) add(store.Resolve(reference, host));
  // Without operands the report takes the latest run of each host plus recent runs of the chosen
  // host. The two lists can overlap, which is why both go through add.
  if (settings.operands.empty()) {
    for (const std::string& id : store.LatestPerHost()) add(id);
    for (const std::string& id : store.RunsOf(host, settings.limit.value_or(5))) add(id);
  }
  std::string baseline_id;
  if (!settings.baseline.empty()) {
    baseline_id = store.Resolve(settings.baseline, host);
    // The baseline has to be among the shown runs, since it is later marked by its index in
    // input.runs.
    add(baseline_id);
  }

  std::map<std::string, StoredRun> loaded;
  const auto load = [&](const std::string& id) -> const StoredRun& {
    auto it = loaded.find(id);
    // Loads each run once, even when it is both shown and part of a trend. A std::map never moves
    // its elements on insertion, so references and pointers into it stay valid while more runs are
    // loaded.
    if (it == loaded.end()) it = loaded.emplace(id, store.Load(id)).first;
    return it->second;
  };
  HtmlReportInput input;
  for (const std::string& id : ids) input.runs.push_back({id, load(id).report});
  // ISO 8601 times in UTC sort correctly as plain text; the id breaks ties, so the order does not
  // depend on how the runs were collected.
  std::stable_sort(input.runs.begin(), input.runs.end(), [](const ReportRun& a, const ReportRun& b) {
    return a.report.started != b.report.started ? a.report.started < b.report.started : a.id < b.id;
  });
  // Looked up only after the sort, which would have made an earlier index point at another run.
  for (size_t i = 0; i < input.runs.size(); ++i)
    if (input.runs[i].id == baseline_id) input.baseline = i;

  input.trend_host = host;
  std::vector<std::string> trend_ids = store.RunsOf(host, kTrendRuns);
  std::reverse(trend_ids.begin(), trend_ids.end());  // oldest first
  std::vector<const batch::Report*> trend_runs;
  // These pointers refer to reports inside `loaded`, which must outlive their use below.
  for (const std::string& id : trend_ids) trend_runs.push_back(&load(id).report);
  for (const TestInfo& test : kTests) input.trends.emplace_back(std::string(test.id), Points(trend_runs, std::string(test.id)));
  // Only tests some run of the host has.
  std::erase_if(input.trends, [&](const auto& trend) {
    // Asks whether a run contains the test, not whether it has points: a test that gave no
    // estimate in any run keeps its entry with an empty series.
    return std::none_of(trend_runs.begin(), trend_runs.end(), [&](const batch::Report* r) {
      return std::any_of(r->results.begin(), r->results.end(),
                         [&](const TestResult& t) { return kTests[t.test].id == trend.first; });
    });
  });
  input.generated = NowUtc();
  input.store = store.path();
  input.version = version;

  std::ostringstream html;
  WriteHtmlReport(html, input);
  Emit(settings, html.str(), out);
  return kExitOk;
}

}  // namespace

std::string ThisHost() {
  char host[256] = "";
  // The array starts zeroed and its last byte is withheld from the call, so a name cut to fit is
  // still terminated.
  gethostname(host, sizeof host - 1);
  return host;
}

std::string StorePath(const Settings& settings) {
  return settings.store.empty() ? DefaultStorePath() : settings.store;
}

// An existing file wins over a run of the same name. Otherwise "last", "previous" or 4 to 16
// lowercase hex digits count: "3fa9" does, "3fa" and "3FA9" do not. Only the form is checked, not
// whether the store has such a run.
bool NamesStoredRun(const std::string& reference) {
  std::error_code ec;
  if (std::filesystem::exists(reference, ec)) return false;
  if (reference == "last" || reference == "previous") return true;
  return reference.size() >= 4 && reference.size() <= 16 &&
         reference.find_first_not_of("0123456789abcdef") == std::string::npos;
}

baseline::Baseline StoredBaseline(const Settings& settings, const std::string& reference, std::string* id) {
  const Store store(StorePath(settings), Store::Access::ReadOnly);
  const std::string found = store.Resolve(reference, ThisHost());
  // `id` may be null; otherwise it receives the full id behind the reference, even if loading the
  // run then fails.
  if (id) *id = found;
  // Through the JSON a run writes, so a stored run and a file are read by
  // the same checks into the same form.
  std::ostringstream json;
  WriteJson(json, store.Load(found).report);
  return baseline::ParseBaseline(json.str());
}

int RunStoreCommand(const Settings& settings, const std::string& version, std::ostream& out, std::ostream& err) {
  const auto fail = [&](const std::string& message, int status = kExitUsage) {
    err << "drawbench-batch: " << message << '\n';
    return status;
  };
  const std::string path = StorePath(settings);
  try {
    switch (settings.command) {
      case Command::Run: return fail("not a store command");
      case Command::History: {
        std::error_code ec;
        // Nothing saved yet is an empty history, not an error.
        std::vector<RunSummary> runs;
        // Tested before opening, since the read-only store is only for a file that exists. The
        // empty list still goes through HistoryText, so CSV keeps its header line and JSON gives
        // [].
        if (!path.empty() && !std::filesystem::exists(path, ec)) {
          if (settings.format == Format::Table) err << "drawbench-batch: no runs stored yet in " << path << '\n';
        } else {
          runs = Store(path, Store::Access::ReadOnly).History(settings.limit.value_or(20));
        }
        Emit(settings, HistoryText(runs, settings.format), out);
        return kExitOk;
      }
      case Command::Export: {
        const Store store(path, Store::Access::ReadOnly);
        // Needs at least one operand, because front() on an empty vector is undefined.
        const batch::Report report = store.Load(store.Resolve(settings.operands.front(), ThisHost())).report;
        std::ostringstream text;
        // Every format other than CSV, the table included, comes out as JSON, the form that import
        // reads back.
        if (settings.format == Format::Csv)
          WriteCsv(text, report);
        else
          WriteJson(text, report);
        Emit(settings, text.str(), out);
        return kExitOk;
      }
      case Command::Import: {
        Store store(path, Store::Access::ReadWrite);
        store.Check();
        int status = kExitOk;
        for (const std::string& file : settings.operands) {
          try {
            bool added = false;
            const std::string id = store.Save(baseline::ReadReportFile(file), true, &added);
            out << (added ? "imported run " : "already stored: run ") << id << " from " << file << '\n';
          } catch (const baseline::BaselineError& error) {
            // An unreadable report is noted and the loop goes on, so the other files still get in
            // while the exit status records the failure. A StoreError is not caught here and ends
            // the whole import.
            status = fail(std::string("import: ") + error.what());
          }
        }
        return status;
      }
      case Command::Report: return WriteReport(settings, version, out);
    }
  } catch (const StoreError& error) {
    return fail(error.what());
  } catch (const AtomicFileError& error) {
    // The three commands that end in Emit report a failed write with a status of its own, so
    // scripts can tell it from wrong usage.
    return fail(error.what(), settings.command == Command::Report || settings.command == Command::History ||
                                      settings.command == Command::Export
                                  ? kExitWriteFailed
                                  : kExitUsage);
  }
  return kExitUsage;
}

}  // namespace batch
