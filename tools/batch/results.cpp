#include "results.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace batch {

std::optional<Summary> Summarize(std::vector<double> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  const size_t middle = samples.size() / 2;
  const double median = samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
  return Summary{samples.front(), median, samples.back()};
}

std::optional<Summary> PerCycle(const std::optional<Summary>& us, int32_t cycles) {
  if (!us || cycles < 0) return std::nullopt;
  const double n = static_cast<double>(cycles) + 1;  // 2147483647 + 1 must not wrap
  return Summary{us->min / n, us->median / n, us->max / n};
}

Baseline ParseBaseline(std::string_view text) {
  using nlohmann::json;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    // nlohmann's message starts with its own "[json.exception.parse_error.101] " tag.
    std::string what = error.what();
    const size_t tag_end = what.find("] ");
    throw BaselineError("not JSON: " + (tag_end == std::string::npos ? what : what.substr(tag_end + 2)));
  }
  if (!document.is_object() || !document.contains("tests") || !document["tests"].is_array())
    throw BaselineError("no \"tests\" list");
  Baseline baseline;
  for (const json& test : document["tests"]) {
    if (!test.is_object() || !test.contains("name") || !test["name"].is_string())
      throw BaselineError("a test without a \"name\"");
    const std::string name = test["name"].get<std::string>();
    if (!test.contains("us_per_cycle"))
      throw BaselineError("test " + name + " has no \"us_per_cycle\"");
    const json& per_cycle = test["us_per_cycle"];
    if (per_cycle.is_null()) {
      baseline[name] = std::nullopt;
    } else if (per_cycle.is_object() && per_cycle.contains("median") && per_cycle["median"].is_number()) {
      baseline[name] = per_cycle["median"].get<double>();
    } else {
      throw BaselineError("test " + name + ": \"us_per_cycle\" is neither null nor an object with a numeric \"median\"");
    }
  }
  return baseline;
}

std::optional<double> Ratio(const std::optional<double>& now, const std::optional<double>& old) {
  if (!now || !old || !(*old > 0)) return std::nullopt;
  return *now / *old;
}

}  // namespace batch
