// Any bytes as an IPv6 literal, with or without brackets and zone. What the parser accepts must
// read back from its own standard text to the same address (zones aside, which depend on the
// machine's interfaces).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ip_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  korvelin::IpAddress address;
  if (!korvelin::ParseIpv6Literal(text, &address)) return 0;
  if (!address.IsV6()) __builtin_trap();
  if (address.scope_id != 0) return 0;
  const std::string standard = korvelin::IpAddressText(address);
  if (standard.size() > korvelin::kMaxIpv6TextLength) __builtin_trap();
  korvelin::IpAddress again;
  if (!korvelin::ParseIpv6Literal(standard, &again) || !(again == address)) __builtin_trap();
  return 0;
}
