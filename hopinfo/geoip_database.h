// A local MaxMind-format database (.mmdb, read with libmaxminddb): country and city of an
// address, and, from the ASN databases of the same format, its AS number and organisation. The
// file is the user's choice; nothing is sent anywhere.
//
// The library is loaded by Open, not at the program's start: runs without a database neither
// load it nor need it installed.
//
// A file that is missing, not a regular file, unreadable, truncated or not of this format fails
// Open with one message, and so does a missing library; a lookup in a file whose data turns out
// damaged gives no data for that address. Texts kept are printable, bounded and free of control
// characters.
//
// Threading: Open once, then Lookup from any number of threads at once (the mapped file is
// only read). Not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ip_address.h"

namespace korvelin {

struct GeoIpRecord {
  std::string country;     // ISO 3166-1 alpha-2, upper case; empty when unknown
  std::string city;        // the English name, UTF-8; empty when unknown
  uint32_t as_number = 0;  // 0 when unknown
  std::string as_organisation;
  bool empty() const { return country.empty() && city.empty() && as_number == 0; }
};

// The library's file, as the dynamic loader looks it up (Debian package libmaxminddb0).
inline constexpr char kMaxMindDbLibrary[] = "libmaxminddb.so.0";

class GeoIpDatabase {
 public:
  GeoIpDatabase();
  // Reads with the library `library_file` instead of kMaxMindDbLibrary: for the tests of a
  // library that is missing.
  explicit GeoIpDatabase(std::string library_file);
  ~GeoIpDatabase();
  GeoIpDatabase(const GeoIpDatabase&) = delete;
  GeoIpDatabase& operator=(const GeoIpDatabase&) = delete;

  // Maps `path` (UTF-8). False with `error` set to one line naming the file and the cause
  // ("cannot open ...: No such file or directory", "... is not a MaxMind database (...)",
  // "... cannot be read: the library that reads it, libmaxminddb.so.0, is missing (...)"); the
  // object then stays closed.
  bool Open(const std::string& path, std::string* error);
  bool is_open() const;

  // What the database holds for `address`; false (and `record` cleared) when it holds nothing,
  // the database is closed, or the entry does not read.
  bool Lookup(const IpAddress& address, GeoIpRecord* record) const;

 private:
  struct Handle;
  std::string library_file_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace korvelin
