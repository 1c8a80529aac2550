// The JSON report read back: the reader beside its writer (WriteJson, declared
// in report.h with the other formats, is defined in json_format.cpp), both
// taking the fields' names from one list, so that a field cannot be written
// under one name and looked for under another, and whatever the writer
// writes the reader reads back whole. The file is untrusted input: refusals
// are one-line baseline::BaselineErrors, as for a --compare file.
#pragma once

#include <string>
#include <string_view>

#include "baseline.h"
#include "report.h"

namespace batch {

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
