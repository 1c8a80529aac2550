// A report as a table, CSV or an SVG chart.
#pragma once

#include <ostream>

#include "report.h"

namespace batch {

void WriteTable(std::ostream& out, const Report& report);
// One record per test; the machine and settings columns repeat on every row
// so that any CSV reader loads the file as it is.
void WriteCsv(std::ostream& out, const Report& report);
// Microseconds per cycle, one panel per group with its own axis: the median
// as a bar, its confidence interval as whiskers; with --compare the earlier
// run's bar beside it.
void WriteChart(std::ostream& out, const Report& report);

}  // namespace batch
