#include "round_loop.h"

#include <exception>

namespace batch {
namespace {

// One run of a test kept as a counted sample of round `round`.
void Keep(TestResult& result, const RunReading& run, int round) {
  result.ms.push_back(static_cast<double>(run.ms));
  result.us.push_back(run.us);
  result.rounds.push_back(round);
  // A run without a compositor has no painted reading at all; one that
  // timed out keeps its place, marked, and gives no time.
  if (run.painted_method != PaintMethod::NoCompositor || !result.painted.empty()) {
    if (run.painted_method != PaintMethod::NoCompositor) result.painted_method = run.painted_method;
    result.painted.resize(result.us.size() - 1);
    result.painted.push_back(run.painted_us);
  }
  if (run.release_waits) result.release_waits.push_back(*run.release_waits);
}

// One test's run in a round, done again while the window was disturbed.
// `round` counts the counted rounds from 0; warm-up rounds pass -1 and are
// not done again.
void RunTest(TestResult& result, int round, int retries, const RoundHooks& hooks) {
  for (int attempt = 0;; ++attempt) {
    hooks.ready();
    RunReading run;
    try {
      run = hooks.click(result.test, result.cycles);
    } catch (const std::exception& error) {
      result.error = error.what();
      return;
    } catch (...) {
      result.error = "unknown exception";
      return;
    }
    const std::string disturbance = hooks.disturbance();
    if (disturbance.empty()) {
      if (round >= 0) Keep(result, run, round);
      return;
    }
    if (round < 0) return;
    if (attempt >= retries) {
      result.invalid = disturbance + " during a run, " + std::to_string(attempt + 1) + " times in a row";
      result.ms.clear();
      result.us.clear();
      result.rounds.clear();
      result.painted.clear();
      result.release_waits.clear();
      return;
    }
    ++result.repeated;
  }
}

// Interleaved: every round runs each test once, so a slow spell of the
// machine touches all tests alike instead of all runs of one.
void RunRound(std::vector<TestResult>& results, int round, int retries, const RoundHooks& hooks, Progress& progress,
              const char* stage, int shown, int of, int index) {
  for (TestResult& result : results) {
    if (result.error || result.invalid) continue;
    progress.Show(stage, shown, of, kTests[result.test], index);
    RunTest(result, round, retries, hooks);
  }
}

RoundScreen Screen(const std::vector<TestResult>& results, int rounds) {
  std::vector<std::vector<RoundSample>> samples;
  for (const TestResult& result : results) {
    if (!result.HasFigures()) continue;
    auto& test = samples.emplace_back();
    for (size_t i = 0; i < result.us.size() && i < result.rounds.size(); ++i)
      test.push_back({result.rounds[i], result.us[i]});
  }
  return ScreenRounds(samples, rounds);
}

}  // namespace

RoundsDone RunRounds(std::vector<TestResult>& results, const RoundPlan& plan, const RoundHooks& hooks,
                     Progress& progress) {
  for (int round = 0; round < plan.warmup; ++round)
    RunRound(results, -1, plan.retries, hooks, progress, "warm-up round", round + 1, plan.warmup, round);
  for (int round = 0; round < plan.repeat; ++round)
    RunRound(results, round, plan.retries, hooks, progress, "round", round + 1, plan.repeat, plan.warmup + round);
  // Rounds the machine slowed as a whole are run again, up to as many as
  // were asked for, until enough clean ones are in.
  RoundsDone done;
  done.rounds_run = plan.repeat;
  done.screen = Screen(results, done.rounds_run);
  for (int extra = 0; extra < plan.repeat && done.screen.Clean() < plan.repeat && done.screen.Disturbed() > 0;
       ++extra) {
    const int planned = PlannedExtraRounds(extra, plan.repeat, done.screen.Clean());
    progress.Plan(plan.warmup + done.rounds_run + planned - extra);
    RunRound(results, done.rounds_run, plan.retries, hooks, progress, "extra round", extra + 1, planned,
             plan.warmup + done.rounds_run);
    ++done.rounds_run;
    done.screen = Screen(results, done.rounds_run);
  }
  if (done.screen.Clean() >= kMinCleanRounds)
    for (TestResult& result : results) result.Exclude(done.screen.disturbed);
  return done;
}

}  // namespace batch
