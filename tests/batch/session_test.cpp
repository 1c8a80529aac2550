// The interleaved session with made-up configurations: the round plan, which
// runs are made and kept, when a column or the whole session stops, and the
// verdicts of the pairs under a machine whose speed drifts.
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace batch {
namespace {

using Orders = std::vector<std::vector<size_t>>;

TEST(SessionRandomTest, GivesTheSplitMix64Sequence) {
  // The first outputs for seed 1234567 of the generator's published
  // reference code, which a few lines of Python following the definition in
  // session.h give too.
  SessionRandom random(1234567);
  for (uint64_t expected : {6457827717110365317u, 3203168211198807973u, 9817491932198370423u})
    EXPECT_EQ(random.Next(), expected);
}

TEST(SessionRandomTest, BelowDrawsAgainPastTheLastWholeMultiple) {
  // For the bound 2^63 + 1 only [0, 2^63 + 1) is a whole multiple: the third
  // output above (9817491932198370423) is drawn again, and the fourth,
  // 4593380528125082431, taken.
  SessionRandom random(1234567);
  for (uint64_t expected : {6457827717110365317u, 3203168211198807973u, 4593380528125082431u})
    EXPECT_EQ(random.Below((uint64_t{1} << 63) + 1), expected);
}

struct OrderCase {
  const char* name;
  SessionOrder order;
  size_t k;
  int rounds;
  uint64_t seed;
  Orders expected;
};

// The random plans were computed with an independent Python transcription
// of SessionRandom (Next, Below with its rejection) and of the Fisher-Yates
// rule in PlanOrders, not with this code.
const std::vector<OrderCase> kOrderCases = {
    {"abba of two", SessionOrder::Abba, 2, 8, 0, {{0, 1}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {0, 1}}},
    {"abba of three", SessionOrder::Abba, 3, 6, 0,
     {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}, {0, 2, 1}, {1, 0, 2}}},
    {"random, three", SessionOrder::Random, 3, 6, 20261217,
     {{2, 1, 0}, {1, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 0, 2}, {2, 1, 0}}},
    {"random, two", SessionOrder::Random, 2, 8, 20261217,
     {{1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}}},
    {"random, four", SessionOrder::Random, 4, 3, 1, {{2, 0, 3, 1}, {1, 2, 0, 3}, {3, 2, 0, 1}}},
};

TEST(PlanOrdersTest, GivesThePlanOfItsRule) {
  for (const OrderCase& c : kOrderCases)
    EXPECT_EQ(PlanOrders(c.order, c.k, c.rounds, c.seed), c.expected) << c.name;
}

// Whatever the rule: every round a permutation. Abba over 2k rounds: each
// configuration in each position equally often and before each other one
// equally often. Random: no configuration first in every round.
TEST(PlanOrdersTest, IsBalanced) {
  for (size_t k : {2u, 3u, 4u, 5u}) {
    for (SessionOrder order : {SessionOrder::Abba, SessionOrder::Random}) {
      const int rounds = static_cast<int>(4 * k);
      const Orders plan = PlanOrders(order, k, rounds, 99);
      ASSERT_EQ(plan.size(), static_cast<size_t>(rounds));
      std::map<std::pair<size_t, size_t>, int> at, before;  // (configuration, position), (earlier, later)
      for (const auto& turn : plan) {
        std::vector<size_t> sorted = turn;
        std::sort(sorted.begin(), sorted.end());
        std::vector<size_t> identity(k);
        for (size_t i = 0; i < k; ++i) identity[i] = i;
        EXPECT_EQ(sorted, identity) << "k " << k;
        for (size_t i = 0; i < k; ++i) {
          ++at[{turn[i], i}];
          for (size_t j = i + 1; j < k; ++j) ++before[{turn[i], turn[j]}];
        }
      }
      if (order == SessionOrder::Abba) {
        for (size_t c = 0; c < k; ++c)
          for (size_t p = 0; p < k; ++p) EXPECT_EQ(at[std::pair(c, p)], 4) << "k " << k << " configuration " << c;
        for (size_t a = 0; a < k; ++a)
          for (size_t b = 0; b < k; ++b)
            if (a != b) {
              EXPECT_EQ(before[std::pair(a, b)], 2 * static_cast<int>(k)) << "k " << k << ": " << a << " before " << b;
            }
      } else {
        for (size_t c = 0; c < k; ++c) EXPECT_LT(at[std::pair(c, size_t{0})], rounds) << "k " << k;
      }
      // Over the first k rounds of a rotation each goes first once.
      if (order == SessionOrder::Abba)
        for (size_t c = 0; c < k; ++c) {
          int first = 0;
          for (size_t r = 0; r < k; ++r) first += plan[r][0] == c;
          EXPECT_EQ(first, 1) << "k " << k;
        }
    }
  }
}

// ---- The session loop ----

// What a made-up configuration answers to one request.
struct Answer {
  std::string disturbance = {};
  std::optional<std::string> raised = {};
  bool lost = false;         // throws ConfigurationLost
  bool wrong_round = false;  // answers for the next round
};

// By configuration, test, the round the Run carries and the how-manyeth
// request of that run this is (0, then 1 for the first retry...).
using Script = std::function<Answer(size_t c, size_t test, int wire_round, int attempt)>;

// Each sample tells where it came from: configuration, test, wire round,
// attempt.
double Us(size_t c, size_t test, int wire_round, int attempt) {
  return 1000.0 * static_cast<double>(c + 1) + 100.0 * static_cast<double>(test) + wire_round + 0.5 * attempt;
}

struct Log {
  std::string runs;  // "A0.1 B0.1 ...": configuration, test, wire round
};

class ScriptedConfiguration : public SessionConfiguration {
 public:
  ScriptedConfiguration(size_t c, Script script, Log& log) : c_(c), script_(std::move(script)), log_(log) {}
  protocol::Reading Measure(const protocol::Run& run) override {
    log_.runs += (log_.runs.empty() ? "" : " ") + std::string(1, static_cast<char>('A' + c_)) +
                 std::to_string(run.test) + "." + std::to_string(run.round);
    const int attempt = attempts_[{run.test, run.round}]++;
    const Answer answer = script_(c_, run.test, run.round, attempt);
    if (answer.lost) throw ConfigurationLost("the process ended");
    protocol::Reading reading;
    reading.test = run.test;
    reading.round = answer.wrong_round ? run.round + 1 : run.round;
    reading.disturbance = answer.disturbance;
    reading.raised = answer.raised;
    if (!answer.raised) reading.run.us = Us(c_, run.test, run.round, attempt);
    return reading;
  }

 private:
  size_t c_;
  Script script_;
  Log& log_;
  std::map<std::pair<size_t, int>, int> attempts_;
};

using Samples = std::vector<std::optional<double>>;

struct ColumnExpected {
  Samples us;  // by counted round
  int repeated = 0;
  std::string invalid = {};  // empty: valid
  std::string error = {};    // empty: none
};

struct Lost {
  size_t configuration;
  int round;
  std::string why;
};

struct SessionCase {
  const char* name;
  size_t k;
  SessionPlan plan;
  Script script;
  std::string runs;                                  // the log of requests
  std::vector<std::vector<ColumnExpected>> columns;  // [c][t]
  std::optional<Lost> lost = {};
  int rounds_run = 0;
};

Answer Clean(size_t, size_t, int, int) { return {}; }
SessionPlan Plan(int tests, int warmup, int rounds, int retries, SessionOrder order = SessionOrder::Abba) {
  SessionPlan plan;
  for (int t = 0; t < tests; ++t) plan.tests.push_back({static_cast<size_t>(t), 10});
  plan.warmup = warmup;
  plan.rounds = rounds;
  plan.retries = retries;
  plan.order = order;
  return plan;
}

const std::vector<SessionCase>& SessionCases() {
  static const std::vector<SessionCase> cases = {
      {"clean, two: a warm-up round, then test-major rounds in abba order", 2, Plan(2, 1, 3, 2), Clean,
       "A0.1 B0.1 A1.1 B1.1 A0.2 B0.2 A1.2 B1.2 B0.3 A0.3 B1.3 A1.3 B0.4 A0.4 B1.4 A1.4",
       {{{{1002, 1003, 1004}}, {{1102, 1103, 1104}}}, {{{2002, 2003, 2004}}, {{2102, 2103, 2104}}}},
       std::nullopt, 3},
      {"clean, three", 3, Plan(1, 0, 3, 0), Clean, "A0.1 B0.1 C0.1 B0.2 C0.2 A0.2 C0.3 A0.3 B0.3",
       {{{{1001, 1002, 1003}}}, {{{2001, 2002, 2003}}}, {{{3001, 3002, 3003}}}}, std::nullopt, 3},
      {"a disturbed run is done again within its turn; a disturbed warm-up is not", 2, Plan(1, 1, 2, 2),
       [](size_t c, size_t, int round, int attempt) {
         return Answer{(c == 1 && attempt == 0 && round <= 2) ? "covered by another window" : ""};
       },
       "A0.1 B0.1 A0.2 B0.2 B0.2 B0.3 A0.3",
       {{{{1002, 1003}}}, {{{2002.5, 2003}, 1}}}, std::nullopt, 2},
      {"retries exhausted: that column invalid, its runs dropped, the others run on", 2, Plan(2, 0, 3, 1),
       [](size_t c, size_t t, int round, int) {
         return Answer{(c == 1 && t == 0 && round == 2) ? "not mapped" : ""};
       },
       "A0.1 B0.1 A1.1 B1.1 B0.2 B0.2 A0.2 B1.2 A1.2 A0.3 B1.3 A1.3",
       {{{{1001, 1002, 1003}}, {{1101, 1102, 1103}}},
        {{{std::nullopt, std::nullopt, std::nullopt}, 1, "not mapped during a run, 2 times in a row"},
         {{2101, 2102, 2103}}}},
       std::nullopt, 3},
      {"a raising test: its column keeps what it had and runs there no more", 2, Plan(2, 0, 3, 0),
       [](size_t c, size_t t, int round, int) {
         return Answer{"", (c == 0 && t == 1 && round == 2) ? std::optional<std::string>("Range check error")
                                                             : std::nullopt};
       },
       "A0.1 B0.1 A1.1 B1.1 B0.2 A0.2 B1.2 A1.2 B0.3 A0.3 B1.3",
       {{{{1001, 1002, 1003}}, {{1101, std::nullopt, std::nullopt}, 0, "", "Range check error"}},
        {{{2001, 2002, 2003}}, {{2101, 2102, 2103}}}},
       std::nullopt, 3},
      {"a configuration lost mid-session: the session stops, what was measured is kept", 2, Plan(2, 1, 4, 0),
       [](size_t c, size_t t, int round, int) { return Answer{"", std::nullopt, c == 1 && t == 1 && round == 3}; },
       "A0.1 B0.1 A1.1 B1.1 A0.2 B0.2 A1.2 B1.2 B0.3 A0.3 B1.3",
       {{{{1002, 1003, std::nullopt, std::nullopt}}, {{1102, std::nullopt, std::nullopt, std::nullopt}}},
        {{{2002, 2003, std::nullopt, std::nullopt}}, {{2102, std::nullopt, std::nullopt, std::nullopt}}}},
       Lost{1, 1, "the process ended"}, 2},
      {"an answer for another round counts as the configuration lost", 2, Plan(1, 0, 3, 0),
       [](size_t c, size_t, int round, int) { return Answer{"", std::nullopt, false, c == 0 && round == 2}; },
       "A0.1 B0.1 B0.2 A0.2", {{{{1001, std::nullopt, std::nullopt}}}, {{{2001, 2002, std::nullopt}}}},
       Lost{0, 1, "answered test 0 round 3 to a run of test 0 round 2"}, 2},
      {"lost in a warm-up round: nothing counted", 2, Plan(1, 2, 3, 0),
       [](size_t c, size_t, int round, int) { return Answer{"", std::nullopt, c == 0 && round == 2}; },
       "A0.1 B0.1 B0.2 A0.2",
       {{{{std::nullopt, std::nullopt, std::nullopt}}}, {{{std::nullopt, std::nullopt, std::nullopt}}}},
       Lost{0, -1, "the process ended"}, 0},
  };
  return cases;
}

TEST(RunSessionTest, RunsAndKeepsWhatTheRoundsGive) {
  for (const SessionCase& c : SessionCases()) {
    SCOPED_TRACE(c.name);
    Log log;
    std::vector<ScriptedConfiguration> fakes;
    for (size_t i = 0; i < c.k; ++i) fakes.emplace_back(i, c.script, log);
    std::vector<SessionConfiguration*> configurations;
    for (auto& fake : fakes) configurations.push_back(&fake);

    const SessionResult result = RunSession(c.plan, configurations);
    EXPECT_EQ(log.runs, c.runs);
    EXPECT_EQ(result.rounds_run, c.rounds_run);
    EXPECT_EQ(result.Complete(), !c.lost);
    if (c.lost && result.lost) {
      EXPECT_EQ(result.lost->configuration, c.lost->configuration);
      EXPECT_EQ(result.lost->round, c.lost->round);
      EXPECT_EQ(result.lost->why, c.lost->why);
    }
    ASSERT_EQ(result.columns.size(), c.k);
    for (size_t k = 0; k < c.k; ++k) {
      ASSERT_EQ(result.columns[k].size(), c.plan.tests.size());
      for (size_t t = 0; t < c.plan.tests.size(); ++t) {
        SCOPED_TRACE("configuration " + std::to_string(k) + " test " + std::to_string(t));
        const SessionColumn& column = result.columns[k][t];
        const ColumnExpected& expected = c.columns[k][t];
        Samples us;
        for (const auto& run : column.runs) us.push_back(run ? std::optional<double>(run->us) : std::nullopt);
        EXPECT_EQ(us, expected.us);
        EXPECT_EQ(column.repeated, expected.repeated);
        EXPECT_EQ(column.invalid.value_or(""), expected.invalid);
        EXPECT_EQ(column.error.value_or(""), expected.error);
      }
    }
  }
}

// ---- The comparison ----

// A made-up machine: test t takes base(t) * drift^round * factor[c], times a
// small wobble of its own in every run.
struct DriftCase {
  const char* name;
  std::vector<double> factor;  // per configuration, the reference first
  double drift;                // per counted round: 1.022 is +50% over 20 rounds
  SessionOrder order;
  std::vector<Verdict> expected;  // per configuration 1..k-1, on every test
  Figure figure = Figure::Drawn;
  std::optional<std::pair<size_t, int>> painted_missing = {};  // (configuration, round) whose paint timed out
};

class DriftingConfiguration : public SessionConfiguration {
 public:
  DriftingConfiguration(size_t c, const DriftCase& drift) : c_(c), case_(drift) {}
  protocol::Reading Measure(const protocol::Run& run) override {
    const int round = run.round - 1;  // no warm-up in these sessions
    // A deterministic wobble of +-1%, different for every run.
    const double wobble =
        1 + 0.01 * std::sin(12.9898 * round + 78.233 * static_cast<double>(c_) + 37.719 * static_cast<double>(run.test));
    const double us = 1000.0 * static_cast<double>(run.test + 1) * std::pow(case_.drift, round) * case_.factor[c_] * wobble;
    protocol::Reading reading;
    reading.test = run.test;
    reading.round = run.round;
    reading.run.us = us;
    reading.run.painted_method = PaintMethod::Observer;
    if (case_.painted_missing != std::pair<size_t, int>(c_, round)) reading.run.painted_us = us * 1.1;
    return reading;
  }

 private:
  size_t c_;
  const DriftCase& case_;
};

TEST(CompareSessionTest, PairsByRoundUnderDrift) {
  const std::vector<DriftCase> cases = {
      {"10% slower, the machine 50% slower by the end", {1.0, 1.1}, 1.022, SessionOrder::Abba, {Verdict::Slower}},
      {"the same configuration twice, with drift", {1.0, 1.0}, 1.022, SessionOrder::Random, {Verdict::NoChange}},
      {"three: one slower, one faster, with drift", {1.0, 1.1, 0.9}, 1.022, SessionOrder::Random,
       {Verdict::Slower, Verdict::Faster}},
      // Paired by position rather than by round, the gap would pair every
      // later round of B with the next round of A: 8% apart, beyond the minimum effect.
      {"a gap in the painted figure pairs the rest by round", {1.0, 1.0}, 1.08, SessionOrder::Abba,
       {Verdict::NoChange}, Figure::Painted, std::pair<size_t, int>(1, 0)},
  };
  for (const DriftCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DriftingConfiguration> fakes;
    for (size_t i = 0; i < c.factor.size(); ++i) fakes.emplace_back(i, c);
    std::vector<SessionConfiguration*> configurations;
    for (auto& fake : fakes) configurations.push_back(&fake);
    SessionPlan plan = Plan(3, 0, 20, 0, c.order);
    plan.seed = 7;

    const SessionResult result = RunSession(plan, configurations);
    ASSERT_TRUE(result.Complete());
    const auto comparisons = CompareSession(result, c.figure);
    ASSERT_EQ(comparisons.size(), plan.tests.size());
    for (size_t t = 0; t < comparisons.size(); ++t) {
      ASSERT_EQ(comparisons[t].size(), c.expected.size());
      for (size_t k = 0; k < c.expected.size(); ++k)
        EXPECT_EQ(VerdictName(comparisons[t][k].verdict), VerdictName(c.expected[k]))
            << "test " << t << " configuration " << k + 1 << " ratio " << comparisons[t][k].ratio;
    }
  }
}

TEST(CountVerdictsTest, CountsPerConfiguration) {
  auto with = [](Verdict verdict) {
    PairedComparison comparison;
    comparison.verdict = verdict;
    return comparison;
  };
  const std::vector<std::vector<PairedComparison>> comparisons = {
      {with(Verdict::Faster), with(Verdict::Slower)},
      {with(Verdict::Faster), with(Verdict::NoChange)},
      {with(Verdict::Unknown), with(Verdict::Slower)},
  };
  const std::vector<VerdictCounts> expected = {{2, 0, 0, 1}, {0, 2, 1, 0}};
  EXPECT_EQ(CountVerdicts(comparisons), expected);
}

}  // namespace
}  // namespace batch
