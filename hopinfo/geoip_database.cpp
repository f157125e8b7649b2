#include "hopinfo/geoip_database.h"

#include <fcntl.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/last_error.h"
#include "platform/shared_library.h"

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

}  // namespace

// The library and the few of its functions used, loaded when a file is opened; `library` is
// declared first so that it goes last, after MMDB_close.
struct GeoIpDatabase::Handle {
  SharedLibrary library;
  decltype(&MMDB_open) open_database = nullptr;
  decltype(&MMDB_close) close_database = nullptr;
  decltype(&MMDB_strerror) error_text = nullptr;
  decltype(&MMDB_lookup_sockaddr) lookup = nullptr;
  decltype(&MMDB_aget_value) get_value = nullptr;
  MMDB_s mmdb;
  bool database_open = false;

  ~Handle() {
    if (database_open) close_database(&mmdb);
  }

  // Loads the library and finds its functions; false with the reason in `why`.
  bool Load(const std::string& file, std::string* why) {
    std::string reason;
    if (!library.Load(file, &reason)) {
      *why = "the library that reads it, " + file + ", is missing (" + reason + ")";
      return false;
    }
    const char* missing = nullptr;
    if (!library.Find("MMDB_open", &open_database)) missing = "MMDB_open";
    if (!library.Find("MMDB_close", &close_database)) missing = "MMDB_close";
    if (!library.Find("MMDB_strerror", &error_text)) missing = "MMDB_strerror";
    if (!library.Find("MMDB_lookup_sockaddr", &lookup)) missing = "MMDB_lookup_sockaddr";
    if (!library.Find("MMDB_aget_value", &get_value)) missing = "MMDB_aget_value";
    if (missing != nullptr) {
      *why = "the library that reads it, " + file + ", has no " + missing;
      return false;
    }
    return true;
  }

  std::string Value(MMDB_entry_s* entry, const char* const* path) const {
    MMDB_entry_data_s data;
    if (get_value(entry, &data, path) != MMDB_SUCCESS) return {};
    return TextOf(data);
  }
};

GeoIpDatabase::GeoIpDatabase() : GeoIpDatabase(kMaxMindDbLibrary) {}

GeoIpDatabase::GeoIpDatabase(std::string library_file) : library_file_(std::move(library_file)) {}

GeoIpDatabase::~GeoIpDatabase() = default;

bool GeoIpDatabase::is_open() const { return handle_ != nullptr; }

bool GeoIpDatabase::Open(const std::string& path, std::string* error) {
  handle_.reset();
  // Opened here first, without waiting, so a FIFO or device in the file's place cannot block
  // and only a regular file reaches the library (through this very descriptor).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = ErrnoText("cannot open the GeoIP database " + path);
    return false;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    *error = "the GeoIP database " + path + " is not a regular file";
    return false;
  }
  auto handle = std::make_unique<Handle>();
  std::string why;
  if (!handle->Load(library_file_, &why)) {
    close(fd);
    *error = "the GeoIP database " + path + " cannot be read: " + why;
    return false;
  }
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  const int result = handle->open_database(fd_path.c_str(), MMDB_MODE_MMAP, &handle->mmdb);
  close(fd);
  if (result != MMDB_SUCCESS) {
    *error = "the GeoIP database " + path + " is not a MaxMind database (" +
             handle->error_text(result) + ")";
    return false;
  }
  handle->database_open = true;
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
  MMDB_lookup_result_s result = handle_->lookup(
      &handle_->mmdb, reinterpret_cast<const sockaddr*>(&storage), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS || !result.found_entry) return false;

  static const char* const kCountry[] = {"country", "iso_code", nullptr};
  static const char* const kRegisteredCountry[] = {"registered_country", "iso_code", nullptr};
  static const char* const kCity[] = {"city", "names", "en", nullptr};
  static const char* const kAsNumber[] = {"autonomous_system_number", nullptr};
  static const char* const kAsOrganisation[] = {"autonomous_system_organization", nullptr};

  GeoIpRecord found;
  found.country = handle_->Value(&result.entry, kCountry);
  if (found.country.empty()) found.country = handle_->Value(&result.entry, kRegisteredCountry);
  // Only two letters count as a country code.
  if (found.country.size() != 2 || !std::isalpha(static_cast<unsigned char>(found.country[0])) ||
      !std::isalpha(static_cast<unsigned char>(found.country[1]))) {
    found.country.clear();
  }
  for (char& c : found.country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  found.city = handle_->Value(&result.entry, kCity);
  MMDB_entry_data_s data;
  if (handle_->get_value(&result.entry, &data, kAsNumber) == MMDB_SUCCESS && data.has_data) {
    if (data.type == MMDB_DATA_TYPE_UINT32) found.as_number = data.uint32;
    if (data.type == MMDB_DATA_TYPE_UINT16) found.as_number = data.uint16;
  }
  if (found.as_number != 0) found.as_organisation = handle_->Value(&result.entry, kAsOrganisation);
  if (found.empty()) return false;
  *record = std::move(found);
  return true;
}

}  // namespace korvelin
