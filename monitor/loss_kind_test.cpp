#include "monitor/loss_kind.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvelin {
namespace {

// A hop's outcomes over rounds 1..n from a pattern: 'x' lost, '.' answered, ' ' unknown.
std::vector<RoundOutcome> Hop(const std::string& pattern) {
  std::vector<RoundOutcome> outcomes;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != ' ') outcomes.push_back({i + 1, pattern[i] == 'x'});
  }
  return outcomes;
}

std::vector<LossKind> Kinds(const std::vector<std::string>& hops) {
  std::vector<std::vector<RoundOutcome>> input;
  for (const std::string& hop : hops) input.push_back(Hop(hop));
  std::vector<LossKind> kinds;
  for (const LossVerdict& verdict : ClassifyLoss(input)) kinds.push_back(verdict.kind);
  return kinds;
}

constexpr LossKind U = LossKind::kUnknown, N = LossKind::kNone, L = LossKind::kLimited,
                   R = LossKind::kReal;

TEST(LossKindTest, Verdicts) {
  const struct {
    const char* what;
    std::vector<std::string> hops;
    std::vector<LossKind> kinds;
  } cases[] = {
      {"too few rounds", {"x.x.x.x..", "........."}, {U, U}},
      {"no loss", {"..........", ".........."}, {N, N}},
      {"rate limited router",
       {"x.x.x.x.x.x.x.x.x.x.", "....................", "...................."},
       {L, N, N}},
      {"silent router",
       {"....................", "xxxxxxxxxxxxxxxxxxxx", "...................."},
       {N, L, N}},
      {"lossy link carries on",
       {"....................", "x..x..x..x..x..x..x.", ".x..x..x..x..x..x..x",
        "..x..x..x..x..x..x.."},
       {N, R, R, R}},
      {"loss at the destination", {"....................", "x...x...x...x...x..."}, {N, R}},
      {"one lost probe proves nothing", {"x.........", ".........."}, {U, N}},
      {"two of twenty behind is not clearly less than four",
       {"x...x...x...x.......", "x.......x..........."},
       {R, U}},
      {"five of ten lost against none is not yet enough", {"x.x.x.x.x.", ".........."}, {R, N}},
      {"hops behind losing as much", {"xx..xx..xx..xx..xx..", "x.x.x.x.x.x.x.x.x.x."}, {R, R}},
      // Only the rounds known at both count: the hop behind missed the lossy rounds' outcomes.
      {"unknown rounds are not compared", {"xxxxx...............", "     ..............."}, {R, N}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Kinds(c.hops), c.kinds) << c.what;
  }
}

TEST(LossKindTest, LimitedNamesTheHopBehindAndTheCounts) {
  std::vector<std::vector<RoundOutcome>> hops = {
      Hop("xx.xx.xx.xx.xx.xx..."), Hop("x.......x..........."), Hop("....................")};
  const std::vector<LossVerdict> verdicts = ClassifyLoss(hops);
  ASSERT_EQ(verdicts[0].kind, LossKind::kLimited);
  EXPECT_EQ(verdicts[0].behind_hop, 3);
  EXPECT_EQ(verdicts[0].compared_rounds, 20u);
  EXPECT_EQ(verdicts[0].lost_here, 12u);
  EXPECT_EQ(verdicts[0].lost_behind, 0u);
  EXPECT_EQ(LossKindKey(LossKind::kLimited), std::string("limited"));
  EXPECT_EQ(LossKindKey(LossKind::kUnknown), nullptr);
}

// Random loss of the same rate at a hop and the hops behind it (a lossy link) never reads as
// "limited" once the sample is large, and a rate-limited hop never as "real".
TEST(LossKindTest, StableOverManyRandomRuns) {
  std::mt19937 random(12345);
  std::bernoulli_distribution third(1.0 / 3), half(0.5);
  int limited_link = 0, real_router = 0;
  for (int run = 0; run < 200; ++run) {
    std::vector<std::vector<RoundOutcome>> link(3), router(3);
    for (uint64_t round = 1; round <= 60; ++round) {
      for (auto& hop : link) hop.push_back({round, third(random)});
      router[0].push_back({round, half(random)});
      router[1].push_back({round, false});
      router[2].push_back({round, false});
    }
    for (const LossVerdict& v : ClassifyLoss(link)) limited_link += v.kind == LossKind::kLimited;
    real_router += ClassifyLoss(router)[0].kind == LossKind::kReal;
  }
  EXPECT_EQ(limited_link, 0);
  EXPECT_EQ(real_router, 0);
}

}  // namespace
}  // namespace korvelin
