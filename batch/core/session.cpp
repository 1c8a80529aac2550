/*
 * Measures several configurations in interleaved rounds and compares them test by test. RunSession
 * lays out a grid of configuration, test and round, then has Session::Round walk each round in the
 * order planned for it, while Session::Turn takes one reading, repeats disturbed ones and fills
 * the grid. Losing a configuration ends the session at once, with the samples taken so far left in
 * the result. CompareSession then regroups the grid by test, and CountVerdicts adds the verdicts
 * up across tests.
 */
#include "session.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <numeric>
#include <string>
#include <utility>

namespace batch {

// SplitMix64: the state moves on by a fixed odd step, wrapping at 2^64, and the shifts and
// multiplications scramble it into the output. The same seed gives the same draws, and so the same
// planned orders.
uint64_t SessionRandom::Next() {
  uint64_t z = state_ += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// `bound` must not be 0, which would divide by zero. For a bound of 3, 2^64 mod 3 is 1, so only
// the very highest draw is thrown away and the rest split evenly over 0, 1 and 2.
uint64_t SessionRandom::Below(uint64_t bound) {
  // 2^64 mod bound, in 64 bits: the draws at or above 2^64 minus it would
  // make the low residues likelier.
  const uint64_t excess = (0 - bound) % bound;
  // Ends quickly: the excess is less than half the range, so each draw is more likely kept than
  // not.
  for (;;) {
    const uint64_t x = Next();
    if (x <= UINT64_MAX - excess) return x % bound;
  }
}

namespace {

// Three configurations starting at 2 give 2, 0, 1.
std::vector<size_t> Rotation(size_t configurations, size_t first) {
  std::vector<size_t> order(configurations);
  for (size_t i = 0; i < configurations; ++i) order[i] = (first + i) % configurations;
  return order;
}

}  // namespace

std::vector<std::vector<size_t>> PlanOrders(SessionOrder order, size_t configurations, int rounds, uint64_t seed) {
  std::vector<std::vector<size_t>> orders;
  if (configurations == 0) return orders;
  SessionRandom random(seed);
  for (int round = 0; round < rounds; ++round) {
    const auto r = static_cast<size_t>(round);
    // Each full cycle of rotations is followed by the same cycle reversed. Two configurations give
    // 01, 10, 10, 01; three give 012, 120, 201, then 210, 021, 102. Over both cycles each
    // configuration stands at each position equally often, and the seed plays no part.
    if (order == SessionOrder::Abba) {
      std::vector<size_t> turn = Rotation(configurations, r % configurations);
      if ((r / configurations) % 2 == 1) std::reverse(turn.begin(), turn.end());
      orders.push_back(std::move(turn));
      continue;
    }
    std::vector<size_t> turn(configurations);
    std::iota(turn.begin(), turn.end(), size_t{0});
    // A Fisher-Yates shuffle: the draw includes i itself, so an entry may stay put, as it must for
    // all orders to be equally likely. The early return for no configurations keeps the
    // subtraction from wrapping.
    for (size_t i = configurations - 1; i > 0; --i) std::swap(turn[i], turn[random.Below(i + 1)]);
    orders.push_back(std::move(turn));
  }
  return orders;
}

// Keeps one entry per round, empty where there is no figure, so the same index means the same
// round in every configuration and the samples can be paired.
std::vector<std::optional<double>> SessionColumn::Samples(Figure figure) const {
  std::vector<std::optional<double>> samples;
  for (const std::optional<RunReading>& run : runs) {
    if (!run)
      samples.emplace_back();
    else
      samples.push_back(figure == Figure::Painted ? run->painted_us : std::optional<double>(run->us));
  }
  return samples;
}

namespace {

struct Session {
  const SessionPlan& plan;
  const std::vector<SessionConfiguration*>& configurations;
  SessionResult& result;

  // One configuration's turn at one test. `round` counts the counted rounds
  // from 0, -1 for a warm-up round (whose runs are neither kept nor done
  // again); `wire_round` is the round the Run carries. False when the
  // configuration was lost.
  bool Turn(size_t c, size_t t, int round, int wire_round) {
    SessionColumn& column = result.columns[c][t];
    // True although nothing ran: only this test is finished for this configuration, and the
    // session goes on.
    if (column.error || column.invalid) return true;
    const protocol::Run run{plan.tests[t].test, plan.tests[t].cycles, wire_round};
    for (int attempt = 0;; ++attempt) {
      protocol::Reading reading;
      try {
        reading = configurations[c]->Measure(run);
        // An answer to some other run cannot be filed under this one, so it counts as losing the
        // configuration; the throw lands in the handlers just below.
        if (reading.test != run.test || reading.round != run.round)
          throw ConfigurationLost("answered test " + std::to_string(reading.test) + " round " +
                                  std::to_string(reading.round) + " to a run of test " + std::to_string(run.test) +
                                  " round " + std::to_string(run.round));
      } catch (const std::exception& error) {
        result.lost = SessionResult::Lost{c, round, error.what()};
        return false;
      } catch (...) {
        result.lost = SessionResult::Lost{c, round, "unknown exception"};
        return false;
      }
      // Holds for warm-up rounds too: a test that raises there is not run again by this
      // configuration.
      if (reading.raised) {
        column.error = *reading.raised;
        return true;
      }
      if (reading.disturbance.empty()) {
        if (round >= 0) column.runs[static_cast<size_t>(round)] = reading.run;
        return true;
      }
      if (round < 0) return true;
      // With 2 retries the third disturbed attempt gives up: the message says 3 times and
      // `repeated` stands at 2.
      if (attempt >= plan.retries) {
        column.invalid = reading.disturbance + " during a run, " + std::to_string(attempt + 1) + " times in a row";
        // Emptied but not shortened, since the comparison still expects one entry per round.
        column.runs.assign(column.runs.size(), std::nullopt);
        return true;
      }
      ++column.repeated;
    }
  }

  // Test-major: each test is run by every configuration, in the round's
  // order, before the next test. The two samples of a pair are then taken
  // back to back, seconds apart, rather than a whole turn of all the tests
  // apart, so that even drift within one round stays out of their ratio;
  // switching process between runs costs every configuration alike.
  bool Round(const std::vector<size_t>& order, int round, int wire_round) {
    for (size_t t = 0; t < plan.tests.size(); ++t) {
      if (round >= 0 && plan.progress) plan.progress(round, t);
      for (size_t c : order)
        if (!Turn(c, t, round, wire_round)) return false;
    }
    return true;
  }
};

}  // namespace

SessionResult RunSession(const SessionPlan& plan, const std::vector<SessionConfiguration*>& configurations) {
  SessionResult result;
  const size_t k = configurations.size();
  // Sized in full before anything runs, so a session cut short still has a column for each test
  // and a slot for each counted round.
  result.columns.assign(k, std::vector<SessionColumn>(plan.tests.size()));
  for (auto& columns : result.columns)
    for (SessionColumn& column : columns) column.runs.resize(static_cast<size_t>(std::max(plan.rounds, 0)));
  // Has to come before the warm-up loop, which takes a remainder by k.
  if (k == 0) return result;
  Session session{plan, configurations, result};
  // Runs on from the warm-up into the counted rounds, so no two rounds share a number: 2 warm-up
  // rounds carry 1 and 2, and the first counted one carries 3.
  int wire_round = 1;
  for (int w = 0; w < plan.warmup; ++w, ++wire_round)
    if (!session.Round(Rotation(k, static_cast<size_t>(w) % k), -1, wire_round)) return result;
  const std::vector<std::vector<size_t>> orders = PlanOrders(plan.order, k, plan.rounds, plan.seed);
  for (int round = 0; round < plan.rounds; ++round, ++wire_round) {
    // Set before the round starts, so a round broken off by a lost configuration is included.
    result.rounds_run = round + 1;
    if (!session.Round(orders[static_cast<size_t>(round)], round, wire_round)) return result;
  }
  return result;
}

std::vector<std::vector<PairedComparison>> CompareSession(const SessionResult& result, Figure figure,
                                                          double min_effect) {
  std::vector<std::vector<PairedComparison>> comparisons;
  // RunSession gives each configuration the same number of tests, so the first one speaks for all.
  const size_t tests = result.columns.empty() ? 0 : result.columns[0].size();
  for (size_t t = 0; t < tests; ++t) {
    std::vector<std::vector<std::optional<double>>> samples;
    for (const auto& columns : result.columns) samples.push_back(columns[t].Samples(figure));
    comparisons.push_back(CompareWithReference(samples, min_effect));
  }
  return comparisons;
}

// Turns the table round: the input is indexed by test and then by compared configuration, the
// counts by the latter alone. They grow to the longest row met, and no tests give no counts.
std::vector<VerdictCounts> CountVerdicts(const std::vector<std::vector<PairedComparison>>& comparisons) {
  std::vector<VerdictCounts> counts;
  for (const auto& test : comparisons) {
    if (counts.size() < test.size()) counts.resize(test.size());
    for (size_t c = 0; c < test.size(); ++c) {
      VerdictCounts& count = counts[c];
      switch (test[c].verdict) {
        case Verdict::Faster: ++count.faster; break;
        case Verdict::Slower: ++count.slower; break;
        case Verdict::NoChange: ++count.unchanged; break;
        case Verdict::Unknown: ++count.unknown; break;
      }
    }
  }
  return counts;
}

}  // namespace batch
