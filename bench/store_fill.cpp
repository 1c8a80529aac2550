// drawbench-store-fill STORE RUNS [HOSTS]: saves RUNS synthetic batch runs
// (all fifteen tests, 15 samples each, a few warnings) into STORE through
// the store's own save path, one transaction per run as a real run saves,
// and prints how long the saves took. Run i is one hour after run i-1; the
// first host is this machine's name, so the store reads as this host's
// history. bench/store.sh times history and report on what it fills.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "made_run.h"
#include "store.h"
#include "store_commands.h"

namespace {

std::string Iso(long long hours_after_2026) {
  const std::time_t t = 1767225600 + hours_after_2026 * 3600;  // 2026-01-01T00:00:00Z
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

batch::Report Synthetic(long long index, const std::string& host, std::mt19937_64& random) {
  std::lognormal_distribution<double> noise(0, 0.03);
  batch::Report r = batch::MadeRun(
      host, Iso(index), 15,
      [&](size_t t, size_t, int32_t cycles) {
        const double per_cycle = 0.5 + 0.25 * static_cast<double>(t) + 0.0001 * static_cast<double>(index % 500);
        return per_cycle * (cycles + 1) * noise(random);
      },
      {"the display renders in software (llvmpipe), as Xvfb and VNC servers do",
       "Button12: the 95% interval spans 12% of the median"});
  r.version = "0.3.0-bench";
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s STORE RUNS [HOSTS]\n", argv[0]);
    return 2;
  }
  const long long runs = std::atoll(argv[2]);
  const int hosts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::mt19937_64 random(12);
  try {
    batch::Store store(argv[1], batch::Store::Access::ReadWrite);
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < runs; ++i) {
      // Most runs are this host's; every tenth is another machine's.
      const int h = i % 10 == 9 ? 1 + static_cast<int>(i / 10 % std::max(1, hosts - 1)) : 0;
      const std::string host = h == 0 ? batch::ThisHost() : "machine-" + std::to_string(h);
      store.Save(Synthetic(i, host, random));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("saved %lld runs in %.2f s: %.2f ms per run\n", runs, seconds, runs ? seconds * 1000 / runs : 0.0);
  } catch (const batch::StoreError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  return 0;
}
