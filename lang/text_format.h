// printf-style formatting of UTF-16 texts: "%s" takes a text, "%d" a signed number, "%%" gives
// "%". The system's formats use nothing else; any other "%" sequence is copied unchanged, and a
// directive without its argument gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace korvelin {

// One argument: a signed number for "%d", a text for "%s". Texts are borrowed for the call.
class FormatArg {
 public:
  FormatArg(int64_t number) : value_(number) {}
  FormatArg(int number) : value_(static_cast<int64_t>(number)) {}
  // As printf's "%d" shows an unsigned 32-bit value: 0xFFFFFFFF prints as -1.
  FormatArg(unsigned number) : value_(static_cast<int64_t>(static_cast<int32_t>(number))) {}
  FormatArg(std::u16string_view text) : value_(text) {}
  FormatArg(const std::u16string& text) : value_(std::u16string_view(text)) {}
  FormatArg(const char16_t* text) : value_(std::u16string_view(text)) {}

  const std::variant<int64_t, std::u16string_view>& value() const { return value_; }

 private:
  std::variant<int64_t, std::u16string_view> value_;
};

// The text buffers of the system hold 1024 units with a terminator, so formatted texts are cut
// at 1023 units unless a caller asks otherwise.
inline constexpr size_t kMaxFormattedLength = 1023;

// Formats `format` with `args` in order and cuts the result at `limit` UTF-16 units.
// A "%s" given a number prints the number; a "%d" given a text prints the text.
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args,
                          size_t limit = kMaxFormattedLength);

}  // namespace korvelin
