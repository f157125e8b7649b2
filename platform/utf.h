// Conversions between the UTF-16 texts the system holds and the UTF-8 of the Linux edge
// (file names, the resolver, the terminal).
#pragma once

#include <string>
#include <string_view>

namespace korvelin {

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);

// UTF-16 to code points. An unpaired surrogate stays as it is (one code point).
std::u32string ToUtf32(std::u16string_view text);

// UTF-8 to UTF-16. A byte that starts no well-formed sequence becomes U+FFFD; the rest is kept.
std::u16string FromUtf8(std::string_view text);

}  // namespace korvelin
