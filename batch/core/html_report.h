// The HTML report of stored runs: one self-contained file (inline CSS, the
// charts as SVG images inside it), readable without JavaScript or a network,
// and laid out to print. Only HTML 4 elements, so a strict checker
// (xmllint --html) and old browsers read it as well as new ones.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report.h"

namespace batch {

struct ReportRun {
  std::string id;
  Report report;
};

// One run of a test on the trend chart.
struct TrendPoint {
  std::string started;
  double median = 0, ci_low = 0, ci_high = 0;
};

struct HtmlReportInput {
  std::vector<ReportRun> runs;  // the selection, oldest first
  size_t baseline = 0;          // index into runs
  std::string trend_host;       // whose runs the trend charts follow
  // Per test id, that host's runs oldest first.
  std::vector<std::pair<std::string, std::vector<TrendPoint>>> trends;
  std::string generated;  // ISO 8601, UTC
  std::string store;      // where the runs came from; the report names only its file
  std::string version;    // of the tool writing the report
};

void WriteHtmlReport(std::ostream& out, const HtmlReportInput& input);

// Text for HTML character data and attribute values: the XML escaping, which
// HTML5 reads alike.
std::string HtmlEscape(std::string_view text);
// RFC 4648 base64, for the charts' data: URLs.
std::string Base64(std::string_view bytes);
// An SVG chart as an image of the page: a data: URL, so the file stays whole.
std::string SvgImg(const std::string& svg, int width, int height, const std::string& alt);
// The reports' style sheet, for every page written in their look.
extern const char* const kReportStyle;

}  // namespace batch
