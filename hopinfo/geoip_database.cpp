#include "hopinfo/geoip_database.h"

#include <fcntl.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace korvelin {
namespace {

constexpr size_t kMaxTextLength = 128;

// A UTF-8 string entry as text: control characters dropped, cut at kMaxTextLength bytes on a
// character boundary. Empty when the entry is not a string.
std::string TextOf(const MMDB_entry_data_s& data) {
  if (!data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return {};
  std::string text;
  for (uint32_t i = 0; i < data.data_size; ++i) {
    const auto byte = static_cast<unsigned char>(data.utf8_string[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (text.size() >= kMaxTextLength && (byte & 0xC0) != 0x80) break;
    text += static_cast<char>(byte);
  }
  while (!text.empty() && text.size() > kMaxTextLength) text.pop_back();
  return text;
}

std::string Value(MMDB_entry_s* entry, const char* const* path) {
  MMDB_entry_data_s data;
  if (MMDB_aget_value(entry, &data, path) != MMDB_SUCCESS) return {};
  return TextOf(data);
}

}  // namespace

struct GeoIpDatabase::Handle {
  MMDB_s mmdb;
};

GeoIpDatabase::GeoIpDatabase() = default;

GeoIpDatabase::~GeoIpDatabase() {
  if (handle_) MMDB_close(&handle_->mmdb);
}

bool GeoIpDatabase::is_open() const { return handle_ != nullptr; }

bool GeoIpDatabase::Open(const std::string& path, std::string* error) {
  if (handle_) {
    MMDB_close(&handle_->mmdb);
    handle_.reset();
  }
  // Opened here first, without waiting, so a FIFO or device in the file's place cannot block
  // and only a regular file reaches the library (through this very descriptor).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot open the GeoIP database " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    *error = "the GeoIP database " + path + " is not a regular file";
    return false;
  }
  auto handle = std::make_unique<Handle>();
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  const int result = MMDB_open(fd_path.c_str(), MMDB_MODE_MMAP, &handle->mmdb);
  close(fd);
  if (result != MMDB_SUCCESS) {
    *error =
        "the GeoIP database " + path + " is not a MaxMind database (" + MMDB_strerror(result) + ")";
    return false;
  }
  handle_ = std::move(handle);
  return true;
}

bool GeoIpDatabase::Lookup(const IpAddress& address, GeoIpRecord* record) const {
  *record = GeoIpRecord();
  if (!handle_ || address.family == IpFamily::kNone) return false;
  sockaddr_storage storage;
  std::memset(&storage, 0, sizeof storage);
  if (address.IsV4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, address.bytes.data(), 4);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, address.bytes.data(), 16);
  }
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s result = MMDB_lookup_sockaddr(
      &handle_->mmdb, reinterpret_cast<const sockaddr*>(&storage), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS || !result.found_entry) return false;

  static const char* const kCountry[] = {"country", "iso_code", nullptr};
  static const char* const kRegisteredCountry[] = {"registered_country", "iso_code", nullptr};
  static const char* const kCity[] = {"city", "names", "en", nullptr};
  static const char* const kAsNumber[] = {"autonomous_system_number", nullptr};
  static const char* const kAsOrganisation[] = {"autonomous_system_organization", nullptr};

  GeoIpRecord found;
  found.country = Value(&result.entry, kCountry);
  if (found.country.empty()) found.country = Value(&result.entry, kRegisteredCountry);
  // Only two letters count as a country code.
  if (found.country.size() != 2 || !std::isalpha(static_cast<unsigned char>(found.country[0])) ||
      !std::isalpha(static_cast<unsigned char>(found.country[1]))) {
    found.country.clear();
  }
  for (char& c : found.country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  found.city = Value(&result.entry, kCity);
  MMDB_entry_data_s data;
  if (MMDB_aget_value(&result.entry, &data, kAsNumber) == MMDB_SUCCESS && data.has_data) {
    if (data.type == MMDB_DATA_TYPE_UINT32) found.as_number = data.uint32;
    if (data.type == MMDB_DATA_TYPE_UINT16) found.as_number = data.uint16;
  }
  if (found.as_number != 0) found.as_organisation = Value(&result.entry, kAsOrganisation);
  if (found.empty()) return false;
  *record = std::move(found);
  return true;
}

}  // namespace korvelin
