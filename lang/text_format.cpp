#include "lang/text_format.h"

namespace korvelin {
namespace {

void AppendNumber(std::u16string& out, int64_t value) {
  const std::string digits = std::to_string(value);
  out.append(digits.begin(), digits.end());
}

void AppendArg(std::u16string& out, const FormatArg& arg) {
  if (const auto* number = std::get_if<int64_t>(&arg.value())) {
    AppendNumber(out, *number);
  } else {
    out += std::get<std::u16string_view>(arg.value());
  }
}

}  // namespace

std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args,
                          size_t limit) {
  std::u16string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size() && out.size() < limit; ++i) {
    const char16_t c = format[i];
    if (c != u'%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    const char16_t directive = format[i + 1];
    if (directive == u'%') {
      out += u'%';
      ++i;
    } else if (directive == u's' || directive == u'd') {
      if (next != args.end()) AppendArg(out, *next++);
      ++i;
    } else {
      out += c;
    }
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace korvelin
