// The JSON report and its reader, side by side, both taking the fields'
// names from one list, so that a field cannot be written under one name and
// looked for under another, and whatever the writer writes the reader reads
// back whole. The file is untrusted input: refusals
// are one-line baseline::BaselineErrors, as for a --compare file.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "baseline.h"
#include "report.h"

namespace batch {

// The report as JSON, as docs/batch-report.schema.json describes it.
void WriteJson(std::ostream& out, const Report& report);
// The run's object as WriteJson writes it, without schema_version: for a
// document that holds runs of its own (a comparison session's).
nlohmann::ordered_json RunJson(const Report& report);
// A document as every JSON report is written: indented, text that is not
// UTF-8 replaced rather than the whole report failed.
void WriteJsonDocument(std::ostream& out, const nlohmann::ordered_json& document);

// The fields' names, for the writer and the readers alike (this one and
// the comparison's, baseline.h).
namespace report_key {
inline constexpr char kSchemaVersion[] = "schema_version";
inline constexpr char kTool[] = "tool", kName[] = "name", kVersion[] = "version";
inline constexpr char kMachine[] = "machine", kHost[] = "host", kCpu[] = "cpu", kCpus[] = "cpus",
                      kDisplay[] = "display", kVendor[] = "x_server_vendor", kRelease[] = "x_server_release",
                      kXwayland[] = "xwayland", kScreen[] = "screen", kWidth[] = "width", kHeight[] = "height",
                      kDepth[] = "depth", kWindowManager[] = "window_manager", kCompositor[] = "compositing_manager",
                      kRendering[] = "rendering", kRenderer[] = "renderer", kDetectedBy[] = "rendering_detected_by",
                      kDri[] = "dri", kFont[] = "font", kFamily[] = "family", kPixelSize[] = "pixel_size",
                      kDisplayServer[] = "display_server", kWaylandCompositor[] = "wayland_compositor",
                      kBufferRelease[] = "buffer_release";
inline constexpr char kPlacement[] = "placement", kMode[] = "mode", kApplied[] = "applied", kReason[] = "reason",
                      kServerPid[] = "server_pid", kServerCommand[] = "server_command", kRunnerCpus[] = "runner_cpus",
                      kServerCpus[] = "server_cpus", kGovernor[] = "governor", kFrequency[] = "frequency_mhz",
                      kCompositorPid[] = "compositor_pid", kCompositorCommand[] = "compositor_command";
inline constexpr char kPainted[] = "painted", kMethod[] = "method", kDescription[] = "description";
inline constexpr char kLoad[] = "load_average", kStart[] = "start", kEnd[] = "end";
inline constexpr char kWarnings[] = "warnings";
inline constexpr char kSettings[] = "settings", kStarted[] = "started", kFinished[] = "finished", kTests[] = "tests",
                      kCounter[] = "counter", kGrowing[] = "growing", kBar[] = "bar", kMinTime[] = "min_time_ms",
                      kRounds[] = "rounds", kWarmup[] = "warmup", kRetries[] = "retries", kCompare[] = "compare",
                      kFigure[] = "figure";
// The rounds object.
inline constexpr char kRun[] = "run", kJudged[] = "judged", kFactors[] = "factors", kDisturbed[] = "disturbed",
                      kLimit[] = "limit";
// A test.
inline constexpr char kId[] = "id", kCaption[] = "caption", kGroup[] = "group", kKind[] = "kind",
                      kCycles[] = "cycles", kValid[] = "valid", kInvalidReason[] = "invalid_reason",
                      kRepeated[] = "repeated", kSamples[] = "samples", kMs[] = "ms", kUs[] = "us",
                      kExcluded[] = "excluded", kUsPerCycle[] = "us_per_cycle", kError[] = "error",
                      kComparison[] = "comparison", kSamplesUs[] = "samples_us", kTimeouts[] = "timeouts",
                      kPaintedUs[] = "painted_us", kReleaseWaits[] = "release_waits";
// An estimate.
inline constexpr char kMedian[] = "median";
}  // namespace report_key

// A whole report read back, for import into the store: everything its JSON
// holds that a Report keeps (comparisons are left out; they are made again
// when read), the samples of rounds left out and the rounds' factors
// included, so that written again it is the same document. Checked first as
// baseline::ParseBaseline checks; refused too: a test id this version does
// not know, and a number of a wrong type or outside what the runner writes
// (an integer that is not one or beyond the range its option or field
// takes, a negative count, time or load, a round that was not run). Such a
// field may be left out or null, and then reads as its default. The reason
// names the field: "settings.rounds 1e+300 is not an integer from 1 to 1000".
Report ParseReport(std::string_view json);
// The same from a file, with baseline::ReadBaselineFile's limits and reasons.
Report ReadReportFile(const std::string& path);

}  // namespace batch
