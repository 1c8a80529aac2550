// One interleaved session: k >= 2 configurations (two displays, two
// backends, two builds), the first the reference, each reached through a
// SessionConfiguration, run round by round so that round r of every
// configuration was measured minutes apart at most and the rounds pair up
// for CompareWithReference. No display here: the driver plugs in processes
// speaking the session messages, the tests plug in fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "options.h"
#include "paired.h"
#include "protocol.h"

namespace batch {

// How the configurations' order changes from round to round.
enum class SessionOrder {
  // Each counted round an independent, uniformly drawn order, from a
  // recorded seed (see SessionRandom): the same seed gives the same plan on
  // every build and standard library.
  Random,
  // Counterbalanced. Round r is the rotation starting at configuration
  // r mod k, reversed in every odd block of k rounds: for two, AB BA BA AB
  // AB BA BA AB...; for three, ABC BCA CAB CBA ACB BAC. Over any k
  // consecutive rounds of a block each configuration goes first once; over
  // each 2k rounds from the start each one also holds every position equally
  // often and goes before each other one equally often, so a steady drift
  // favours nobody.
  Abba,
};

// The session's pseudo-random numbers, specified here so that a recorded
// seed means the same plan everywhere (std::shuffle and the standard
// distributions differ between libraries). SplitMix64: each Next() adds
// 0x9E3779B97F4A7C15 to the 64-bit state and returns it mixed:
//   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
//   z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
//   return z ^ (z >> 31);
// all modulo 2^64, the state starting at the seed.
class SessionRandom {
 public:
  explicit SessionRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, bound) for bound >= 1: draws of Next() at or above the
  // largest multiple of bound below 2^64 are drawn again, the first one
  // below it taken modulo bound.
  uint64_t Below(uint64_t bound);

 private:
  uint64_t state_;
};

// The order the configurations 0..k-1 take their turns in, for each counted
// round 0..rounds-1. Random: one SessionRandom(seed) for the whole plan;
// each round shuffles 0..k-1 from the identity by Fisher-Yates, for i from
// k-1 down to 1 swapping position i with position Below(i + 1). Abba: as
// described there, the seed unused.
std::vector<std::vector<size_t>> PlanOrders(SessionOrder order, size_t configurations, int rounds, uint64_t seed);

// What a configuration's Measure throws when it can run nothing more: its
// process ended, its pipe broke, it answered out of turn.
struct ConfigurationLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One configuration of the session, as the session sees it.
class SessionConfiguration {
 public:
  virtual ~SessionConfiguration() = default;
  // Runs `run` once and answers with its reading: `raised` set when the test
  // raised, `disturbance` when the window was not shown in full. Throws
  // ConfigurationLost when the configuration is gone; anything else it
  // throws counts the same, since a configuration whose answers cannot be
  // read cannot be trusted with the next run either.
  virtual protocol::Reading Measure(const protocol::Run& run) = 0;
};

// A test the session runs, with its cycle count.
struct SessionTest {
  size_t test = 0;  // index into kTests
  int32_t cycles = 1;
};

struct SessionPlan {
  std::vector<SessionTest> tests;  // run in this order in every round
  int warmup = 0;   // rounds run first and not counted
  int rounds = 0;   // counted rounds
  int retries = 0;  // runs done again after a disturbed one before the test is invalid there
  SessionOrder order = SessionOrder::Random;
  uint64_t seed = 0;  // for Random; record it with the results
  // Told before each test of a counted round: the round (0-based) and the
  // plan's test index; for a progress line.
  std::function<void(int round, size_t test)> progress;
};

// One configuration's runs of one test.
struct SessionColumn {
  // By counted round (0-based, as long as the rounds run): the kept reading,
  // nothing where that round gave none (lost, raised, invalid, not reached).
  std::vector<std::optional<RunReading>> runs;
  int repeated = 0;  // runs done again because the window was not fully shown
  std::optional<std::string> invalid;  // disturbed `retries + 1` times in a row: its runs dropped
  std::optional<std::string> error;    // what the test raised; its earlier runs are kept

  // The figure per counted round: `us` (Drawn) or `painted_us` (Painted),
  // nothing where there is none.
  std::vector<std::optional<double>> Samples(Figure figure) const;
};

struct SessionResult {
  // columns[c][t]: configuration c's runs of plan test t.
  std::vector<std::vector<SessionColumn>> columns;
  int rounds_run = 0;  // counted rounds begun (the lost one included)
  // Set when a configuration was lost: the session stopped there, and what
  // had been measured is kept.
  struct Lost {
    size_t configuration = 0;
    int round = 0;  // the counted round it was lost in; -1 in a warm-up round
    std::string why;
  };
  std::optional<Lost> lost;
  bool Complete() const { return !lost; }
};

// Runs the session: `plan.warmup` rounds not counted, then `plan.rounds`
// counted ones in the orders of PlanOrders (warm-up rounds take the plain
// rotation: round w starts at configuration w mod k). Inside a round the
// tests come one after the other and each is run by every configuration in
// the round's order before the next test starts. The Run each configuration
// gets numbers rounds from 1 across warm-up and counted rounds; an answer
// for another test or round counts as the configuration lost. A disturbed
// counted run is done again, up to plan.retries times, before the next
// configuration's turn; a test that raised or became invalid in one
// configuration runs there no more and on in the others.
SessionResult RunSession(const SessionPlan& plan, const std::vector<SessionConfiguration*>& configurations);

// comparisons[t][c - 1]: configuration c against the reference (0) on plan
// test t, paired by round.
std::vector<std::vector<PairedComparison>> CompareSession(const SessionResult& result, Figure figure = Figure::Drawn,
                                                          double min_effect = kMinEffect);

struct VerdictCounts {
  int faster = 0, slower = 0, unchanged = 0, unknown = 0;
  bool operator==(const VerdictCounts&) const = default;
};
// Per configuration 1..k-1 (index c - 1), how many tests it was faster,
// slower, not significantly changed or not known against the reference.
std::vector<VerdictCounts> CountVerdicts(const std::vector<std::vector<PairedComparison>>& comparisons);

}  // namespace batch
