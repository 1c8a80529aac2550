/*
 * Pairs the configurations' measurements by round for comparison with the reference, and words a
 * session's warnings and verdict counts for its writers. CompareEntries goes test by test: ByRound
 * lays out each configuration's samples by round number, and CompareWithReference receives them
 * with the reference first. It needs only the entries and the figure, so stored runs can be
 * compared again.
 */
#include "session_report.h"

#include <algorithm>

namespace batch {

std::string_view SessionOrderName(SessionOrder order) { return order == SessionOrder::Abba ? "abba" : "random"; }

// Matches the exact lower-case names that SessionOrderName gives; other text yields nothing.
std::optional<SessionOrder> ParseSessionOrder(std::string_view name) {
  if (name == "random") return SessionOrder::Random;
  if (name == "abba") return SessionOrder::Abba;
  return std::nullopt;
}

namespace {

// One test's per-cycle figures by counted round, nothing where the round
// gave none.
std::vector<std::optional<double>> ByRound(const TestResult& result, Figure figure) {
  std::vector<std::optional<double>> samples;
  if (!result.HasFigures()) return samples;
  // A run counts as cycles + 1 units, so 500 µs with 9 cycles is 50 per cycle, and 0 cycles
  // divides by 1. Negative cycles give no samples.
  const double runs_per_cycle = result.cycles >= 0 ? 1.0 / (static_cast<double>(result.cycles) + 1) : 0;
  for (size_t i = 0; i < result.us.size() && i < result.rounds.size(); ++i) {
    const auto round = static_cast<size_t>(std::max(result.rounds[i], 0));
    // Skipped rounds stay empty: samples from rounds 0 and 3 give four places, with 1 and 2 unset.
    // The index is thus the round, which pairing relies on.
    if (samples.size() <= round) samples.resize(round + 1);
    std::optional<double> us = result.us[i];
    if (figure == Figure::Painted) us = i < result.painted.size() ? result.painted[i] : std::nullopt;
    if (us && result.cycles >= 0) samples[round] = *us * runs_per_cycle;
  }
  return samples;
}

}  // namespace

std::vector<std::vector<PairedComparison>> CompareEntries(const std::vector<SessionEntry>& configurations,
                                                          Figure figure, double min_effect) {
  std::vector<std::vector<PairedComparison>> comparisons;
  if (configurations.empty()) return comparisons;
  const size_t tests = configurations[0].run.results.size();
  for (size_t t = 0; t < tests; ++t) {
    // One list per configuration, empty where the test is missing, so positions still match the
    // configurations.
    std::vector<std::vector<std::optional<double>>> samples;
    for (const SessionEntry& entry : configurations)
      samples.push_back(t < entry.run.results.size() ? ByRound(entry.run.results[t], figure)
                                                     : std::vector<std::optional<double>>{});
    comparisons.push_back(CompareWithReference(samples, min_effect));
  }
  return comparisons;
}

std::vector<std::string> SessionWarnings(const SessionReport& report) {
  std::vector<std::string> warnings = report.warnings;
  const auto everyone_has = [&](const std::string& warning) {
    return std::all_of(report.configurations.begin(), report.configurations.end(), [&](const SessionEntry& e) {
      return std::find(e.run.warnings.begin(), e.run.warnings.end(), warning) != e.run.warnings.end();
    });
  };
  // A warning shared by all must be among the reference's, so searching there is enough. Ones
  // already listed are not repeated.
  if (!report.configurations.empty())
    for (const std::string& w : report.configurations[0].run.warnings)
      if (everyone_has(w) && std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(w);
  for (const SessionEntry& entry : report.configurations)
    for (const std::string& w : entry.run.warnings)
      if (!everyone_has(w)) warnings.push_back(entry.name + ": " + w);
  return warnings;
}

std::string CountsLine(const SessionReport& report, size_t configuration) {
  const std::vector<VerdictCounts> counts = report.Counts();
  // Valid numbers run from 1 to the number of counts; others, the reference included, give an
  // empty line.
  if (configuration == 0 || configuration > counts.size() || configuration >= report.configurations.size())
    return {};
  const VerdictCounts& n = counts[configuration - 1];
  std::string line = report.configurations[configuration].name + " against " + report.configurations[0].name + ": " +
                     std::to_string(n.faster) + " faster, " + std::to_string(n.slower) + " slower, " +
                     std::to_string(n.unchanged) + " unchanged";
  if (n.unknown > 0) line += ", " + std::to_string(n.unknown) + " unknown";
  return line;
}

}  // namespace batch
