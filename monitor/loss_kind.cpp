#include "monitor/loss_kind.h"

#include <algorithm>
#include <cmath>

namespace korvelin {
namespace {

struct Comparison {
  uint64_t rounds = 0;
  uint64_t lost_a = 0;
  uint64_t lost_b = 0;
};

// A hop's outcomes as two bit sets over the rounds first_round .. first_round + bits - 1: known
// (answered or lost) and lost. Comparing two hops is then a few popcounts per 64 rounds.
struct RoundBits {
  std::vector<uint64_t> known;
  std::vector<uint64_t> lost;
};

// The rounds compared: at most this many, the latest; a monitor's rings hold fewer.
constexpr uint64_t kMaxComparedRounds = 1 << 16;

RoundBits ToBits(const std::vector<RoundOutcome>& outcomes, uint64_t first_round, size_t words) {
  RoundBits bits;
  bits.known.assign(words, 0);
  bits.lost.assign(words, 0);
  for (const RoundOutcome& outcome : outcomes) {
    if (outcome.round < first_round) continue;
    const uint64_t offset = outcome.round - first_round;
    if (offset >= words * 64) continue;
    const uint64_t bit = uint64_t{1} << (offset % 64);
    bits.known[offset / 64] |= bit;
    if (outcome.lost) bits.lost[offset / 64] |= bit;
  }
  return bits;
}

Comparison Compare(const RoundBits& a, const RoundBits& b) {
  Comparison result;
  for (size_t w = 0; w < a.known.size(); ++w) {
    const uint64_t both = a.known[w] & b.known[w];
    result.rounds += static_cast<uint64_t>(__builtin_popcountll(both));
    result.lost_a += static_cast<uint64_t>(__builtin_popcountll(a.lost[w] & both));
    result.lost_b += static_cast<uint64_t>(__builtin_popcountll(b.lost[w] & both));
  }
  return result;
}

bool ClearlyLess(const Comparison& c) {
  if (c.rounds < kLossMinSamples || c.lost_b * 2 > c.lost_a) return false;
  const double margin = std::max(static_cast<double>(kLossMinMargin),
                                 3.0 * std::sqrt(static_cast<double>(c.lost_a + c.lost_b)));
  return static_cast<double>(c.lost_a - c.lost_b) >= margin;
}

}  // namespace

const char* LossKindKey(LossKind kind) {
  switch (kind) {
    case LossKind::kNone:
      return "none";
    case LossKind::kLimited:
      return "limited";
    case LossKind::kReal:
      return "real";
    case LossKind::kUnknown:
      break;
  }
  return nullptr;
}

std::vector<LossVerdict> ClassifyLoss(const std::vector<std::vector<RoundOutcome>>& hops) {
  std::vector<LossVerdict> verdicts(hops.size());
  uint64_t last_round = 0;
  for (const auto& hop : hops) {
    for (const RoundOutcome& outcome : hop) last_round = std::max(last_round, outcome.round);
  }
  const uint64_t first_round =
      last_round >= kMaxComparedRounds ? last_round - kMaxComparedRounds + 1 : 0;
  const size_t words = static_cast<size_t>((last_round - first_round) / 64 + 1);
  std::vector<RoundBits> bits;
  bits.reserve(hops.size());
  for (const auto& hop : hops) bits.push_back(ToBits(hop, first_round, words));
  for (size_t h = 0; h < hops.size(); ++h) {
    const std::vector<RoundOutcome>& here = hops[h];
    const uint64_t lost = static_cast<uint64_t>(
        std::count_if(here.begin(), here.end(), [](const RoundOutcome& o) { return o.lost; }));
    LossVerdict& verdict = verdicts[h];
    if (here.size() < kLossMinSamples) continue;
    if (lost == 0) {
      verdict.kind = LossKind::kNone;
      continue;
    }
    // The hop behind that shows it best: the fewest lost rounds relative to this hop's.
    for (size_t j = h + 1; j < hops.size(); ++j) {
      const Comparison c = Compare(bits[h], bits[j]);
      if (!ClearlyLess(c)) continue;
      const bool better = verdict.kind != LossKind::kLimited ||
                          c.lost_b * verdict.compared_rounds < verdict.lost_behind * c.rounds;
      if (better) {
        verdict.kind = LossKind::kLimited;
        verdict.behind_hop = static_cast<int>(j + 1);
        verdict.compared_rounds = c.rounds;
        verdict.lost_here = c.lost_a;
        verdict.lost_behind = c.lost_b;
      }
    }
    if (verdict.kind != LossKind::kLimited && lost >= kLossMinLostForReal) {
      verdict.kind = LossKind::kReal;
    }
  }
  return verdicts;
}

}  // namespace korvelin
