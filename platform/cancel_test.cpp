#include "platform/cancel.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace korvelin {
namespace {

TEST(CancelTokenTest, FdBecomesReadableOnceCancelled) {
  CancelToken token;
  ASSERT_GE(token.fd(), 0);
  pollfd p{token.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_FALSE(token.IsCancelled());
  std::thread other([&] { token.Cancel(); });
  other.join();
  token.Cancel();  // idempotent
  EXPECT_TRUE(token.IsCancelled());
  EXPECT_EQ(poll(&p, 1, 0), 1);
}

TEST(CancelTokenTest, ScopedTokenIsPerThreadAndNests) {
  EXPECT_EQ(CurrentCancelToken(), nullptr);
  auto outer = std::make_shared<CancelToken>();
  auto inner = std::make_shared<CancelToken>();
  {
    ScopedCancelToken a(outer);
    EXPECT_EQ(CurrentCancelToken(), outer.get());
    std::thread([] { EXPECT_EQ(CurrentCancelToken(), nullptr); }).join();
    {
      ScopedCancelToken b(inner);
      EXPECT_EQ(CurrentCancelToken(), inner.get());
      inner->Cancel();
      EXPECT_TRUE(CurrentThreadCancelled());
    }
    EXPECT_EQ(CurrentCancelToken(), outer.get());
    EXPECT_FALSE(CurrentThreadCancelled());
  }
  EXPECT_EQ(CurrentCancelToken(), nullptr);
  EXPECT_FALSE(CurrentThreadCancelled());
}

}  // namespace
}  // namespace korvelin
