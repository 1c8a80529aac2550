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
