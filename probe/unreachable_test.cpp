#include "probe/unreachable.h"

#include <gtest/gtest.h>

#include "probe/icmp_packet.h"
#include "probe/icmpv6_packet.h"

namespace korvelin {
namespace {

TEST(UnreachableTest, KindNameAndMarkerOfEveryCode) {
  struct Case {
    bool v6;
    uint8_t type, code;
    uint32_t mtu;
    const char* name;
    const char* marker;
  } cases[] = {
      {false, kIcmpDestUnreachable, 0, 0, "net", "!N"},
      {false, kIcmpDestUnreachable, 1, 0, "host", "!H"},
      {false, kIcmpDestUnreachable, 2, 0, "protocol", "!P"},
      {false, kIcmpDestUnreachable, 3, 0, "port", "!<3>"},
      {false, kIcmpDestUnreachable, 4, 1400, "fragmentation", "!F-1400"},
      {false, kIcmpDestUnreachable, 4, 0, "fragmentation", "!F"},
      {false, kIcmpDestUnreachable, 5, 0, "source-route", "!S"},
      {false, kIcmpDestUnreachable, 6, 0, "net", "!U"},
      {false, kIcmpDestUnreachable, 7, 0, "host", "!W"},
      {false, kIcmpDestUnreachable, 8, 0, "host", "!I"},
      {false, kIcmpDestUnreachable, 9, 0, "prohibited", "!A"},
      {false, kIcmpDestUnreachable, 10, 0, "prohibited", "!Z"},
      {false, kIcmpDestUnreachable, 11, 0, "net", "!Q"},
      {false, kIcmpDestUnreachable, 12, 0, "host", "!T"},
      {false, kIcmpDestUnreachable, 13, 0, "prohibited", "!X"},
      {false, kIcmpDestUnreachable, 14, 0, "precedence", "!V"},
      {false, kIcmpDestUnreachable, 15, 0, "precedence", "!C"},
      {false, kIcmpDestUnreachable, 16, 0, "other", "!<16>"},
      {false, kIcmpTimeExceeded, 0, 0, "", ""},
      {false, kIcmpEchoReply, 0, 0, "", ""},
      {true, kIcmpv6DestUnreachable, 0, 0, "net", "!N"},
      {true, kIcmpv6DestUnreachable, 1, 0, "prohibited", "!X"},
      {true, kIcmpv6DestUnreachable, 2, 0, "scope", "!<2>"},
      {true, kIcmpv6DestUnreachable, 3, 0, "host", "!H"},
      {true, kIcmpv6DestUnreachable, 4, 0, "port", "!<4>"},
      {true, kIcmpv6DestUnreachable, 5, 0, "prohibited", "!X"},
      {true, kIcmpv6DestUnreachable, 6, 0, "prohibited", "!X"},
      {true, kIcmpv6DestUnreachable, 7, 0, "source-route", "!S"},
      {true, kIcmpv6DestUnreachable, 8, 0, "other", "!<8>"},
      {true, kIcmpv6PacketTooBig, 0, 1280, "fragmentation", "!F-1280"},
      {true, kIcmpv6TimeExceeded, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    const UnreachableAnswer answer =
        c.v6 ? Icmpv6Unreachable(c.type, c.code, c.mtu) : IcmpUnreachable(c.type, c.code, c.mtu);
    const std::string what =
        (c.v6 ? "ICMPv6 " : "ICMP ") + std::to_string(c.type) + "/" + std::to_string(c.code);
    EXPECT_EQ(UnreachableKindName(answer.kind), c.name) << what;
    EXPECT_EQ(UnreachableMarker(answer), c.marker) << what;
    EXPECT_EQ(answer.Unreachable(), *c.name != '\0') << what;
  }
  // Only a too-big answer keeps the MTU field.
  EXPECT_EQ(IcmpUnreachable(kIcmpDestUnreachable, 1, 1400).mtu, 0u);
}

}  // namespace
}  // namespace korvelin
