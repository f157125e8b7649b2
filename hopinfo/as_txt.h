// The IP-to-ASN format of DNS TXT answers: the names asked for and the answers read.
//
//   origin:  "1.2.0.192.<origin zone>"  (IPv6: 32 nibbles, lowest first, under the IPv6 zone)
//            -> "AS [AS ...] | prefix | country | registry | date"
//   names:   "AS<number>.<names zone>"
//            -> "AS | country | registry | date | name"
//
// Parsing is strict per field and never takes a field from another place: a field that is not
// of its kind is left empty (the AS number field must hold AS numbers, or the whole answer is
// refused), and every text kept is printable ASCII of bounded length. Surrounding double
// quotes (of the whole answer or of a field) and white space are taken off first.
//
// Threading: plain functions on values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"

namespace korvelin {

// Bounds of the texts kept from an answer.
inline constexpr size_t kMaxAsNameLength = 128;
inline constexpr size_t kMaxAsNumbersPerOrigin = 8;

struct AsOrigin {
  std::vector<uint32_t> as_numbers;  // in answer order, at least one; no duplicates
  std::string prefix;                // "192.0.2.0/24" or "2001:db8::/32"; empty when not one
  std::string country;               // two upper-case letters; empty when not one
  std::string registry;              // e.g. "arin"; empty when not a plain word
};

struct AsName {
  uint32_t as_number = 0;
  std::string country;
  std::string name;  // the holder's name as given, control characters and quotes removed
};

// "d.c.b.a.<zone4>" for IPv4, the nibble form under `zone6` for IPv6; empty for kNone, an empty
// zone or a zone that is no DNS name (ValidDnsZone).
std::string AsnOriginQueryName(const IpAddress& address, std::string_view zone4,
                               std::string_view zone6);

// "AS<number>.<zone>"; empty for an invalid zone.
std::string AsnNamesQueryName(uint32_t as_number, std::string_view zone);

// A zone a user may set: 1-253 characters of labels of letters, digits, '-' and '_' (1-63
// each), separated by single dots, an optional trailing dot dropped.
bool ValidDnsZone(std::string_view zone);

// Reads one origin record. False (and `origin` unchanged) when the first field holds no AS
// number or anything but AS numbers.
bool ParseAsOriginTxt(std::string_view txt, AsOrigin* origin);

// Reads the first usable record of an origin answer: the one with the longest prefix, the
// first of those on a tie (a service may give the covering and the more specific route).
bool ParseAsOriginAnswer(const std::vector<std::string>& records, AsOrigin* origin);

// Reads one names record for `as_number`. False (and `name` unchanged) when its AS field is not
// exactly that number; the name field may be empty. A name holding '|' keeps it.
bool ParseAsNameTxt(std::string_view txt, uint32_t as_number, AsName* name);

// Whether an address is one the public services know nothing about and must not be told of:
// unspecified, loopback, private (RFC 1918, unique-local), shared (100.64.0.0/10), link-local,
// documentation (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24, 2001:db8::/32), benchmarking
// (198.18.0.0/15), protocol assignments (192.0.0.0/24), "this network" (0.0.0.0/8), multicast,
// reserved (240.0.0.0/4) and the discard prefix (100::/64). IPv4-mapped IPv6 addresses are
// judged as their IPv4 address. kNone counts as not public.
bool IsPublicAddress(const IpAddress& address);

}  // namespace korvelin
