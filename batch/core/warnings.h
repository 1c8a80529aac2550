// The warnings a report's header carries: one line per thing known to
// distort the results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "results.h"
#include "rounds.h"

namespace batch {

// About the machine and display.
std::vector<std::string> Warnings(const MachineInfo& machine);
// A compositing manager runs, yet the runs have no painted figure (`method`
// is the report's, PaintedMethod): under XWayland without frame sync no
// paint of the compositor can be seen.
std::optional<std::string> UnseenPaintWarning(const MachineInfo& machine, PaintMethod method);
// The same for where the runs ran and the load.
std::vector<std::string> Warnings(const Conditions& conditions, unsigned cpus);
// What makes tests' figures less trustworthy (too few runs, too wide an
// interval, repeated or unpainted runs): one line per kind, naming the tests
// it concerns.
std::vector<std::string> Warnings(const std::vector<TestResult>& results);
// Lines about one test each ("Button3: what", "Button3 (detail): what")
// gathered into one line per `what`, at the place of its first: "what:
// Button3 (detail), Button5 (detail)", or "all N tests" when they are all
// `tests` of the run. Other lines stay as they are. Runs stored before
// warnings were gathered show alike.
std::vector<std::string> GatherWarnings(const std::vector<std::string>& lines, size_t tests);
// The rounds left out because the machine slowed down as a whole, or that
// it did so all through the run.
std::vector<std::string> Warnings(const RoundScreen& screen, int rounds_asked);

}  // namespace batch
