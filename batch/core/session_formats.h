// A comparison session as a table, CSV, JSON, an SVG chart and an HTML page:
// per test each configuration's median, the ratio to the reference with its
// interval and the verdict, and per configuration a line counting the tests
// it was faster, slower and unchanged on.
#pragma once

#include <ostream>

#include "session_report.h"

namespace batch {

void WriteSessionTable(std::ostream& out, const SessionReport& report);
// One record per test and configuration, the session's columns repeated.
void WriteSessionCsv(std::ostream& out, const SessionReport& report);
// The session as JSON (schema_version kSchemaVersion), with each
// configuration's run in the shape of a run's report.
void WriteSessionJson(std::ostream& out, const SessionReport& report);
// Microseconds per cycle, one panel per group: per test a bar per
// configuration, its interval as whiskers.
void WriteSessionChart(std::ostream& out, const SessionReport& report);
// A whole page: the configurations, the counts lines, the table and the chart.
void WriteSessionHtml(std::ostream& out, const SessionReport& report);

}  // namespace batch
