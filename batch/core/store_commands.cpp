/*
 * Carries out the commands that work on saved runs instead of measuring: listing the history,
 * exporting a run, importing report files and building the HTML page. RunStoreCommand picks the
 * command and opens the store for it, for writing only on import. The history, export and report
 * commands build their whole text in memory and then hand it to Emit, so a failure while reading
 * the store leaves the output untouched. Errors travel as exceptions up to RunStoreCommand, which
 * turns them into one line and an exit status. StoredBaseline, in contrast, lets them pass to its
 * caller.
 */
#include "store_commands.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "atomic_file.h"
#include "formats.h"
#include "html_report.h"
#include "json_format.h"
#include "machine.h"
#include "session_formats.h"
#include "store.h"
#include "text.h"

namespace batch {
namespace {

// Runs this host's trend charts follow at most: enough for a long history,
// few enough that the report stays quick to write and to read.
constexpr size_t kTrendRuns = 200;

// A command line the store cannot serve: its one line, exit status 2.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `text` to --output (whole or not at all) or to `out`.
void Emit(const Settings& settings, const std::string& text, std::ostream& out) {
  if (settings.output.empty() || settings.output == "-") {
    out << text;
    out.flush();
    // The flush comes first because a buffered stream may report a failed write only then.
    // Throwing the same type as a failed file write gives both the same exit status in
    // RunStoreCommand.
    if (!out) throw AtomicFileError("cannot write to standard output");
    return;
  }
  AtomicFile file(settings.output);
  file.Write(text);
  file.Commit();
}

// Text of the store as a terminal may show it: an imported run can carry
// anything. Control characters (C0, DEL, C1) and bytes that are not UTF-8
// become visible escapes (\x1b, \n, \u009b, \xff; a backslash as \\), so
// that a row stays one row and no byte acts on the terminal.
std::string Visible(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  const auto hex = [](unsigned value) { return std::string{kHex[value >> 4 & 15], kHex[value & 15]}; };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Reads 0 past the end. 0 is not a continuation byte, so a sequence cut off by the end of the
    // text fails its tail() test and gets length 0.
    const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const auto tail = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    // A well-formed sequence's length (no overlong forms, surrogates or values past U+10FFFF), else 0.
    size_t length = 0;
    if (c < 0x80)
      length = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      length = tail(1) ? 2 : 0;
    else if (c >= 0xE0 && c <= 0xEF)
      length = tail(1) && tail(2) && !(c == 0xE0 && at(1) < 0xA0) && !(c == 0xED && at(1) > 0x9F) ? 3 : 0;
    else if (c >= 0xF0 && c <= 0xF4)
      length = tail(1) && tail(2) && tail(3) && !(c == 0xF0 && at(1) < 0x90) && !(c == 0xF4 && at(1) > 0x8F) ? 4 : 0;

    // Only the one byte is escaped and skipped, so a good character after a broken lead byte
    // survives: the bytes C3 41 come out as \xc3A.
    if (length == 0) {
      out += "\\x" + hex(c);
      ++i;
      continue;
    }
    // Doubled so that the result is unambiguous: text that literally holds \x1b shows as \\x1b,
    // while a real escape byte shows as \x1b.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x" + hex(c);
    } else if (c == 0xC2 && at(1) <= 0x9F) {  // U+0080..U+009F
      out += "\\u00" + hex(at(1));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// `text` shown visibly and padded with blanks to `width` columns (one a
// character), on the right or, for `right`, on the left.
std::string Column(std::string_view text, size_t width, bool right = false) {
  // Widths are measured on the escaped text, since that is what gets printed: one escape byte
  // takes the four columns of \x1b. Text wider than the column is not cut; it gets no fill and
  // pushes the rest of its row to the right.
  const std::string shown = Visible(text);
  // Visible returns well-formed UTF-8, so counting the bytes that are not continuation bytes
  // counts characters: "µs" is three bytes but two columns.
  const size_t columns = static_cast<size_t>(
      std::count_if(shown.begin(), shown.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  const std::string fill(columns < width ? width - columns : 0, ' ');
  return right ? fill + shown : shown + fill;
}

// Renders the rows in the order given, one branch per format. Only the table passes stored text
// through Visible; CSV relies on CsvField and JSON on the library's own escaping. A run without a
// summary figure gets an empty field in the table and in CSV, and null in JSON.
std::string HistoryText(const std::vector<RunSummary>& runs, Format format) {
  std::ostringstream text;
  const auto summary = [](const RunSummary& r) { return r.summary_us ? Fixed(*r.summary_us, 3) : std::string(); };
  switch (format) {
    case Format::Table: {
      text << Column("id", 16) << "  " << Column("started", 20) << "  " << Column("host", 16) << "  "
           << Column("X server", 30) << "  " << Column("placement", 18) << "  " << Column("tests", 5, true) << "  "
           << Column("rounds", 6, true) << "  geo. mean \xc2\xb5s/cycle\n";
      for (const RunSummary& r : runs) {
        if (r.session) {
          // One line: its configurations where a run names its display, and
          // how each compared with the reference where a run has its figure.
          std::string names, counts;
          for (const std::string& name : r.session->names) names += (names.empty() ? "session " : ", ") + name;
          for (const std::string& line : r.session->counts_lines) counts += (counts.empty() ? "" : "; ") + line;
          // The names fill the space of two run columns and the gap between them, 30 + 2 + 18 =
          // 50, so that the tests and rounds columns still line up with the runs' rows.
          text << Column(r.id, 16) << "  " << Column(r.started, 20) << "  " << Column(r.host, 16) << "  "
               << Column(names, 50) << "  " << Column(std::to_string(r.tests), 5, true) << "  "
               << Column(std::to_string(r.rounds), 6, true) << "  " << Visible(counts)
               << (r.session->complete ? "" : "  incomplete") << '\n';
          continue;
        }
        std::string tests = std::to_string(r.tests);
        // Problems are shown within the tests column: 12 tests of which 2 had a problem print as
        // 12!2, and 12 without any as plain 12.
        if (r.problems) {
          tests += '!';  // in two steps: GCC 12 warns (-Wrestrict) of "!" + a temporary
          tests += std::to_string(r.problems);
        }
        text << Column(r.id, 16) << "  " << Column(r.started, 20) << "  " << Column(r.host, 16) << "  "
             << Column(r.x_server, 30) << "  " << Column(r.placement, 18) << "  " << Column(tests, 5, true) << "  "
             << Column(std::to_string(r.rounds), 6, true) << "  " << summary(r) << (r.imported ? "  (imported)" : "")
             << '\n';
      }
      break;
    }
    case Format::Csv:
      // A session's: its configurations' names, and per configuration after
      // the reference faster/slower/unchanged/unknown, each list split by ';'.
      text << "id,started,host,x_server,placement,tests,problems,rounds,us_per_cycle_geomean,imported,kind,"
              "configurations,complete,counts\n";
      for (const RunSummary& r : runs) {
        text << r.id << ',' << CsvField(r.started) << ',' << CsvField(r.host) << ',' << CsvField(r.x_server) << ','
             << CsvField(r.placement) << ',' << r.tests << ',' << r.problems << ',' << r.rounds << ',' << summary(r)
             << ',' << (r.imported ? "true" : "false");
        if (!r.session) {
          // Keeps a run's row at the header's 14 fields: the kind, then configurations, complete
          // and counts left empty.
          text << ",run,,,\n";
          continue;
        }
        std::string names, counts;
        for (const std::string& name : r.session->names) names += (names.empty() ? "" : ";") + name;
        for (const VerdictCounts& n : r.session->counts)
          counts += (counts.empty() ? "" : ";") + std::to_string(n.faster) + '/' + std::to_string(n.slower) + '/' +
                    std::to_string(n.unchanged) + '/' + std::to_string(n.unknown);
        // With three configurations the counts field reads like 3/1/8/0;2/2/7/1: one group for the
        // second configuration and one for the third, none for the reference.
        text << ",session," << CsvField(names) << ',' << (r.session->complete ? "true" : "false") << ',' << counts
             << '\n';
      }
      break;
    case Format::Json: {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const RunSummary& r : runs) {
        if (r.session) {
          // Only what a session has: no X server, placement or summary of its own.
          nlohmann::ordered_json configurations = nlohmann::ordered_json::array();
          for (size_t c = 0; c < r.session->names.size(); ++c) {
            // Relies on names and run_ids having the same length, as both are indexed by
            // configuration.
            nlohmann::ordered_json entry{{"name", r.session->names[c]}, {"run_id", r.session->run_ids[c]}};
            // The counts start at the second configuration, so configuration c finds its own at c
            // - 1: names[1] goes with counts[0]. The reference has none, and its entry keeps just
            // the name and run id.
            if (c > 0 && c - 1 < r.session->counts.size()) {
              const VerdictCounts& n = r.session->counts[c - 1];
              entry.update({{"faster", n.faster}, {"slower", n.slower}, {"unchanged", n.unchanged},
                            {"unknown", n.unknown}});
            }
            configurations.push_back(std::move(entry));
          }
          list.push_back({{"id", r.id},
                          {"kind", "session"},
                          {"started", r.started},
                          {"host", r.host},
                          {"tests", r.tests},
                          {"rounds", r.rounds},
                          {"complete", r.session->complete},
                          {"configurations", std::move(configurations)}});
          continue;
        }
        list.push_back({{"id", r.id},
                        {"kind", "run"},
                        {"started", r.started},
                        {"host", r.host},
                        {"x_server", r.x_server},
                        {"placement", r.placement},
                        {"tests", r.tests},
                        {"problems", r.problems},
                        {"rounds", r.rounds},
                        {"us_per_cycle_geomean", r.summary_us ? nlohmann::ordered_json(*r.summary_us) : nullptr},
                        {"imported", r.imported}});
      }
      // The replace handler puts U+FFFD where a stored string is not valid UTF-8. The default
      // handler would throw, and one odd imported run would then stop the whole listing.
      text << list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
      break;
    }
  }
  return text.str();
}

// One point for each result of the test that has an estimate, in the order of `runs`. A run that
// lacks the test or has no valid figure for it adds nothing, so the points need not match the runs
// one to one.
std::vector<TrendPoint> Points(const std::vector<const Report*>& runs, const std::string& test_id) {
  std::vector<TrendPoint> points;
  for (const Report* r : runs)
    for (const TestResult& t : r->results)
      if (kTests[t.test].id == test_id)
        if (const auto e = t.UsPerCycleEstimate()) points.push_back({r->started, e->median, e->ci_low, e->ci_high});
  return points;
}

// A stored session's own page.
int ReportSession(const Settings& settings, const Store& store, const std::string& id, std::ostream& out) {
  std::ostringstream html;
  WriteSessionHtml(html, store.LoadSession(id));
  Emit(settings, html.str(), out);
  return kExitOk;
}

// Builds the page in steps: choose the host, collect the run ids, load the runs, add the host's
// trends, write. A reference to a session leaves early for ReportSession.
int WriteReport(const Settings& settings, const std::string& version, std::ostream& out) {
  const Store store(StorePath(settings), Store::Access::ReadOnly);
  std::string host = ThisHost();
  if (!store.HasHost(host)) {
    // A store of runs made elsewhere: follow the newest run's host.
    const auto newest = store.History(1);
    // From here on `host` decides more than the trends: "last", "previous" and the default
    // selection below follow it too. In an empty store it stays this machine's name.
    if (!newest.empty()) host = newest.front().host;
  }
  std::vector<std::string> ids;
  // Keeps the first mention of an id, so a run reached in several ways, say as a host's latest run
  // and again as the baseline, appears once on the page.
  const auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  std::vector<Named> named;
  for (const std::string& reference : settings.operands) named.push_back(store.ResolveAny(reference, host));
  // A session's page compares its configurations with each other, paired by
  // round: runs from elsewhere have no rounds to pair with.
  if (const auto session = std::find_if(named.begin(), named.end(), [](const Named& n) { return n.session; });
      session != named.end()) {
    if (named.size() > 1 || !settings.baseline.empty())
      throw Refusal("report: the session " + session->id +
                    " has a page of its own: name it alone, without runs or --baseline");
    return ReportSession(settings, store, session->id, out);
  }
  for (const Named& n : named) add(n.id);
  // Tests the operands and not `ids`, so --baseline on its own still gets the default selection,
  // with the baseline added to it.
  if (settings.operands.empty()) {
    for (const std::string& id : store.LatestPerHost()) add(id);
    for (const std::string& id : store.RunsOf(host, settings.limit.value_or(5))) add(id);
  }
  std::string baseline_id;
  if (!settings.baseline.empty()) {
    // Resolve and not ResolveAny, because only a run can be the baseline. Adding it to `ids` makes
    // sure that the index looked up below exists.
    baseline_id = store.Resolve(settings.baseline, host);
    add(baseline_id);
  }

  // Each run is read from the store once, even when it is both on the page and in the trends. It
  // has to be a container whose elements stay put: trend_runs keeps pointers into it while further
  // runs are still being loaded.
  std::map<std::string, StoredRun> loaded;
  const auto load = [&](const std::string& id) -> const StoredRun& {
    auto it = loaded.find(id);
    if (it == loaded.end()) it = loaded.emplace(id, store.Load(id)).first;
    return it->second;
  };
  HtmlReportInput input;
  for (const std::string& id : ids) input.runs.push_back({id, load(id).report});
  // Oldest first. The start times are UTC text with the largest unit first, so comparing the
  // strings compares the times; the id settles equal times, which keeps the order the same from
  // one report to the next.
  std::stable_sort(input.runs.begin(), input.runs.end(), [](const ReportRun& a, const ReportRun& b) {
    return a.report.started != b.report.started ? a.report.started < b.report.started : a.id < b.id;
  });
  // Has to follow the sort, since input.baseline is a position in the sorted list.
  for (size_t i = 0; i < input.runs.size(); ++i)
    if (input.runs[i].id == baseline_id) input.baseline = i;

  input.trend_host = host;
  std::vector<std::string> trend_ids = store.RunsOf(host, kTrendRuns);
  std::reverse(trend_ids.begin(), trend_ids.end());  // oldest first
  std::vector<const batch::Report*> trend_runs;
  for (const std::string& id : trend_ids) trend_runs.push_back(&load(id).report);
  for (const TestInfo& test : kTests) input.trends.emplace_back(std::string(test.id), Points(trend_runs, std::string(test.id)));
  // Only tests some run of the host has.
  std::erase_if(input.trends, [&](const auto& trend) {
    return std::none_of(trend_runs.begin(), trend_runs.end(), [&](const batch::Report* r) {
      return std::any_of(r->results.begin(), r->results.end(),
                         [&](const TestResult& t) { return kTests[t.test].id == trend.first; });
    });
  });
  // placeholder
  input.generated = NowUtc();
  input.store = store.path();
  input.version = version;

  std::ostringstream html;
  WriteHtmlReport(html, input);
  Emit(settings, html.str(), out);
  return kExitOk;
}

}  // namespace

std::string ThisHost() { return HostName(); }

// The result can still be empty, when no store is set and DefaultStorePath finds no directory to
// build on.
std::string StorePath(const Settings& settings) {
  return settings.store.empty() ? DefaultStorePath() : settings.store;
}

// Returns the refusal as text, or an empty string when neither option points at the store. "-" is
// skipped because it stands for standard output, not a file.
std::string OutputOverStore(const Settings& settings) {
  const std::string store = StorePath(settings);
  for (const auto& [option, path] : {std::pair{"--output", &settings.output}, std::pair{"--chart", &settings.chart}})
    if (!path->empty() && *path != "-" && IsStoreFile(*path, store))
      return std::string(option) + " '" + *path + "' is the results store " + store + ": choose another file";
  return {};
}

// Judges by form only and does not open the store, so true does not mean that the run exists. An
// existing file wins, even one called "last". Otherwise 4 to 16 lowercase hex digits count: "beef"
// does, "bee" and "BEEF" do not.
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
  // Set before the run is loaded and parsed, so the caller's id may already be filled in when a
  // later step throws.
  if (id) *id = found;
  // Through the JSON a run writes, so a stored run and a file are read by
  // the same checks into the same form.
  std::ostringstream json;
  WriteJson(json, store.Load(found).report);
  return baseline::ParseBaseline(json.str());
}

int RunStoreCommand(const Settings& settings, const std::string& version, std::ostream& out, std::ostream& err) {
  // Returns the status it was given so that a caller can report and leave in one statement;
  // without one it is kExitUsage.
  const auto fail = [&](const std::string& message, int status = kExitUsage) {
    err << "drawbench-batch: " << message << '\n';
    return status;
  };
  const std::string path = StorePath(settings);
  // Checked before anything is opened, because writing the output would otherwise replace the
  // results store itself.
  if (const std::string refusal = OutputOverStore(settings); !refusal.empty()) return fail(refusal);
  try {
    switch (settings.command) {
      case Command::Run:
      case Command::Serve: return fail("not a store command");
      case Command::History: {
        std::error_code ec;
        // Nothing saved yet is an empty history, not an error.
        std::vector<RunSummary> runs;
        if (!path.empty() && !std::filesystem::exists(path, ec)) {
          // Goes to the error stream, and only for the table: CSV still yields its header and JSON
          // an empty list, so a script reading them sees a well-formed empty result.
          if (settings.format == Format::Table) err << "drawbench-batch: no runs stored yet in " << path << '\n';
        } else {
          runs = Store(path, Store::Access::ReadOnly).History(settings.limit.value_or(20));
        }
        Emit(settings, HistoryText(runs, settings.format), out);
        return kExitOk;
      }
      case Command::Export: {
        const Store store(path, Store::Access::ReadOnly);
        const batch::Report report = store.Load(store.Resolve(settings.operands.front(), ThisHost())).report;
        std::ostringstream text;
        if (settings.format == Format::Csv)
          WriteCsv(text, report);
        else
          WriteJson(text, report);
        Emit(settings, text.str(), out);
        return kExitOk;
      }
      case Command::Import: {
        Store store(path, Store::Access::ReadWrite);
        // Done once, before the first file, so that a damaged store is refused before any of the
        // files has been added.
        store.Check();
        int status = kExitOk;
        for (const std::string& file : settings.operands) {
          try {
            bool added = false;
            const std::string id = store.Save(ReadReportFile(file), true, &added);
            out << (added ? "imported run " : "already stored: run ") << id << " from " << file << '\n';
          } catch (const baseline::BaselineError& error) {
            // A file that cannot be read as a report is named and passed over, and the later ones
            // are still imported; the exit status remembers the failure. A StoreError is not
            // caught here and ends the loop, with the runs saved so far kept, as each Save is a
            // transaction of its own.
            status = fail(std::string("import: ") + error.what());
          }
        }
        return status;
      }
      case Command::Report: return WriteReport(settings, version, out);
    }
  } catch (const StoreError& error) {
    return fail(error.what());
  } catch (const Refusal& error) {
    return fail(error.what());
  } catch (const AtomicFileError& error) {
    // The commands that write through Emit report a failed write with a status of its own, so that
    // it can be told from a wrong command line.
    return fail(error.what(), settings.command == Command::Report || settings.command == Command::History ||
                                      settings.command == Command::Export
                                  ? kExitWriteFailed
                                  : kExitUsage);
  }
  // Each case above returns, so this is reached only by a command value that has no case.
  return kExitUsage;
}

}  // namespace batch
