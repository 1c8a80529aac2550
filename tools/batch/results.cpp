#include "results.h"

namespace batch {

std::vector<double> PerCycle(const std::vector<double>& us, int32_t cycles) {
  if (cycles < 0) return {};
  const double n = static_cast<double>(cycles) + 1;  // 2147483647 + 1 must not wrap
  std::vector<double> per_cycle;
  per_cycle.reserve(us.size());
  for (double v : us) per_cycle.push_back(v / n);
  return per_cycle;
}

}  // namespace batch

namespace batch {

void TestResult::Exclude(const std::vector<bool>& disturbed) {
  size_t kept = 0;
  for (size_t i = 0; i < us.size(); ++i) {
    const int round = i < rounds.size() ? rounds[i] : -1;
    if (round >= 0 && static_cast<size_t>(round) < disturbed.size() && disturbed[static_cast<size_t>(round)]) {
      excluded.rounds.push_back(round);
      excluded.ms.push_back(ms[i]);
      excluded.us.push_back(us[i]);
      continue;
    }
    ms[kept] = ms[i];
    us[kept] = us[i];
    if (i < rounds.size()) rounds[kept] = round;
    ++kept;
  }
  ms.resize(kept);
  us.resize(kept);
  if (rounds.size() > kept) rounds.resize(kept);
}

}  // namespace batch
