// Comparison of configurations measured in one session, round by round: in
// every round each configuration runs the test once, so round i of one and
// round i of another were taken minutes apart at most, on the machine in the
// same state. Compared pair by pair, a host that slows down or speeds up
// over the session moves both samples of a pair alike and drops out of
// their ratio; compared as two unordered sets (Compare), the same drift
// widens both sides and hides a shift of a few percent. Pure functions, no
// display.
//
// Each pair gives log(other / reference), and everything below is about
// those log-ratios: their median, a bootstrap interval of it, and a test of
// whether they are centred on 0.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "stats.h"

namespace batch {

// Which test gave a paired comparison's p-value.
enum class PairedTest {
  // Below kMinSignedRankPairs pairs: how many log-ratios lie on each side of
  // 0. The signed ranks weigh every pair by its size, which is fair only when
  // the log-ratios spread alike to both sides; a handful of pairs cannot
  // show that, and among them one disturbed round (the top rank) counts as
  // much as several quiet ones. The sign test gives each round one vote and
  // assumes only that rounds are independent.
  Sign,
  // Wilcoxon's signed ranks, exact: every one of the 2^n sign patterns of the
  // observed ranks counted, ties (mid-ranks) and zeros included, up to
  // kMaxExactSignedRankPairs pairs.
  SignedRankExact,
  // Above that, the normal approximation with the variance of the observed
  // ranks (which carries the tie and zero corrections) and a continuity
  // correction of 1/2.
  SignedRankNormal,
};
// "sign test", "Wilcoxon signed-rank (exact)", "Wilcoxon signed-rank (normal approximation)".
std::string_view PairedTestName(PairedTest test);

// Fewer pairs than this: too few to tell. With 5 pairs all on one side, the
// most one-sided outcome there is, either test gives p = 2 / 2^5 = 0.0625;
// from 6 it is 0.031. Below 6 no data could have shown a change, so "no
// change" would claim what was never tested.
inline constexpr size_t kMinPairs = 6;
// From this many pairs the signed ranks, below it the sign test (see Sign).
// At 6 the two agree (both need all six on one side); from 10 the sizes
// carry information the sign test throws away, and a shift is seen in fewer
// rounds.
inline constexpr size_t kMinSignedRankPairs = 10;
// Up to this many pairs the exact signed-rank distribution, above it the
// normal approximation. For p between 0.01 and 0.1 the approximation is off
// by up to 0.0065 at 8 pairs, 0.0034 at 15, 0.0019 at 25 and 0.0012 at 40,
// while the exact count costs about n^3 steps (10^8 for a session of 500
// rounds, per test and configuration): from here on it buys too little.
inline constexpr size_t kMaxExactSignedRankPairs = 25;

// A Comparison, so whatever reads or gathers comparisons (CommonShift, the
// reports) takes these too. Here the ratio is exp of the median log-ratio
// (for an even count the geometric mean of the middle two ratios), its
// interval a percentile bootstrap over the pairs (2000 resamples, the fixed
// seed of Compare, so the same samples give the same report), and p_value
// comes from `test`, not from Mann-Whitney. Verdict as in Compare: p < 0.05,
// the interval clear of 1 and |ratio - 1| >= the minimum effect; so an
// interval within the minimum effect is "no significant change" however
// small p is. Unknown when there are fewer than kMinPairs pairs or any
// sample is not a finite positive time; ratio, interval and p are then left
// at 0, 0, 0, 1.
struct PairedComparison : Comparison {
  size_t pairs = 0;  // the rounds compared: those with a sample on both sides
  PairedTest test = PairedTest::Sign;  // says nothing when Unknown
};

// `other` against `reference`, pair i being round i of both. Rounds past the
// end of the shorter side have no pair and are left out.
PairedComparison ComparePaired(const std::vector<double>& reference, const std::vector<double>& other,
                               double min_effect = kMinEffect);

// samples[c][r]: configuration c's sample in round r, nothing when it has
// none (it failed or was not run in that round). Configuration 0 is the
// reference; the result holds configurations 1..k-1 against it, in order
// (empty for fewer than two configurations). Each comparison uses the rounds
// where both it and the reference have a sample: a round missing on one
// side drops that pair alone and never shifts the pairing of later rounds.
// A sample that is not a finite positive time in one of those rounds makes
// that comparison Unknown.
std::vector<PairedComparison> CompareWithReference(const std::vector<std::vector<std::optional<double>>>& samples,
                                                   double min_effect = kMinEffect);

// The two-sided p-value of `test` for the hypothesis that the differences
// (here log-ratios) are centred on 0, whatever their count; exact zeros are
// no evidence either way. The sign test leaves them out. The signed ranks
// keep them in the ranking and leave their ranks out of the sums (Pratt):
// the other pairs' ranks then still say where they stand among all pairs,
// and a pair that shrinks to 0 changes its own term only, not every rank.
// Apart from checking the switch points, callers want ComparePaired.
double PairedP(const std::vector<double>& differences, PairedTest test);

}  // namespace batch
