// Path analysis: whether a hop's loss is real or only limited.
//
// A router that limits or deprioritises its own answers (ICMP rate limits, a control plane that
// answers last) shows loss at its hop while the packets it forwards arrive: the hops behind it
// lose less. Loss that the path really has carries on to every hop behind. Per hop, over the
// rounds whose fate is known at both hops compared (answered or timed out, never pending):
//
//   unknown  fewer than kLossMinSamples known rounds at the hop, or fewer than
//            kLossMinLostForReal lost ones that the rule below does not explain;
//   none     at least kLossMinSamples known rounds and no loss;
//   limited  some hop behind it (the destination included), over at least kLossMinSamples
//            rounds known at both, lost at most half as many of those rounds and
//            a - b >= max(kLossMinMargin, 3 * sqrt(a + b)) (a: lost here, b: lost there; under
//            equal loss a - b has a standard deviation of about sqrt(a + b), so this is three of
//            them: a handful of probes cannot flip the verdict; with b = 0 it takes a >= 9);
//   real     otherwise, with at least kLossMinLostForReal lost rounds.
//
// A hop that never answers while hops behind it do is "limited": it forwards, it only does not
// answer.
//
// Threading: plain functions on values.
#pragma once

#include <cstdint>
#include <vector>

namespace korvelin {

inline constexpr uint64_t kLossMinSamples = 10;
inline constexpr uint64_t kLossMinMargin = 3;
inline constexpr uint64_t kLossMinLostForReal = 3;

enum class LossKind : uint8_t { kUnknown, kNone, kLimited, kReal };

// "none", "limited", "real"; nullptr for kUnknown (JSON null, an empty cell).
const char* LossKindKey(LossKind kind);

// The fate of one probe of a hop.
struct RoundOutcome {
  uint64_t round = 0;
  bool lost = false;
};

struct LossVerdict {
  LossKind kind = LossKind::kUnknown;
  // kLimited: the hop number (1-based) behind that showed it, the rounds compared and the rounds
  // lost at this hop and at that hop among them. 0 otherwise.
  int behind_hop = 0;
  uint64_t compared_rounds = 0;
  uint64_t lost_here = 0;
  uint64_t lost_behind = 0;
};

// One verdict per hop. `hops[i]` holds the known outcomes of hop i + 1 in ascending round order
// (each round at most once); hops beyond the path are left out by the caller.
std::vector<LossVerdict> ClassifyLoss(const std::vector<std::vector<RoundOutcome>>& hops);

}  // namespace korvelin
