#include "hopinfo/hop_as_setup.h"

#include <gtest/gtest.h>

#include <string>

namespace korvelin {
namespace {

TEST(HopAsSetupTest, HopRowAddressTakesOnlyWholeAddresses) {
  const struct {
    std::u16string cell;
    std::string address;  // IpAddressText, empty for none
  } cases[] = {
      {u"10.77.0.2\n", "10.77.0.2"},
      {u"10.77.0.2", "10.77.0.2"},
      {u"fd00:77::2\n", "fd00:77::2"},
      {u"", ""},
      {u"10", ""},
      {u"10.77.0\n", ""},
      {u"Request timed out.\n", ""},
      {u"10.77.0.256\n", ""},
      {u"fd00:77::zz\n", ""},
  };
  for (const auto& c : cases) {
    const IpAddress address = HopRowAddress(c.cell);
    EXPECT_EQ(address.family == IpFamily::kNone ? "" : IpAddressText(address), c.address)
        << std::string(c.cell.begin(), c.cell.end());
  }
}

TEST(HopAsSetupTest, AnswerWaitCoversTwoQueriesOfWholeSeconds) {
  EXPECT_EQ(HopAsAnswerWaitMs(250), 2500);
  EXPECT_EQ(HopAsAnswerWaitMs(1000), 2500);
  EXPECT_EQ(HopAsAnswerWaitMs(1001), 4500);
  EXPECT_EQ(HopAsAnswerWaitMs(0), 2500);
}

}  // namespace
}  // namespace korvelin
