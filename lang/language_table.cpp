#include "lang/language_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#include "lang/lang_table_block.h"
#include "lang/lzari.h"

namespace korvelin {
namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

struct LngTableState {
  // The decoded text; every entry, name and section start points into it.
  std::unique_ptr<char16_t[]> text;
  std::array<std::u16string_view, kMaxLanguages> names{};
  std::array<int, kMaxLanguages> completeness{};
  std::u16string reference_copy;
};

LngTableState& State() {
  static LngTableState state;
  return state;
}

size_t TextLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The C library's wide-to-integer rule on [begin, end): white space, a sign, digits. Values
// beyond the id range saturate, so they can never wrap into it.
long LeadingInteger(const char16_t* begin, const char16_t* end) {
  const char16_t* p = begin;
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == u'+' || *p == u'-')) {
    negative = *p == u'-';
    ++p;
  }
  long value = 0;
  for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
    if (value < 1000000) value = value * 10 + (*p - u'0');
  }
  return negative ? -value : value;
}

// Turns backslash-r and backslash-n into CR and LF in place; returns the new length.
size_t ResolveEscapes(char16_t* text, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    if (text[in] == u'\\' && in + 1 < length && (text[in + 1] == u'r' || text[in + 1] == u'n')) {
      text[out++] = text[in + 1] == u'r' ? kCr : kLf;
      ++in;
    } else {
      text[out++] = text[in];
    }
  }
  if (out < length) text[out] = 0;
  return out;
}

void ParseSection(char16_t* text, StringTable* table, bool resolve_escapes) {
  table->fill(std::nullopt);
  if (text == nullptr) return;
  const size_t length = TextLength(text);
  size_t line_start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != kLf) continue;
    text[i] = 0;
    size_t line_end = i;
    if (i > 0 && text[i - 1] == kCr) {
      text[i - 1] = 0;
      line_end = i - 1;
    }
    char16_t* begin = text + line_start;
    char16_t* end = text + std::max(line_start, line_end);
    char16_t* equals = std::find(begin, end, u'=');
    if (equals != end) {
      const long id = LeadingInteger(begin, equals);
      if (id >= 0 && id < kStringCount) {
        char16_t* value = equals + 1;
        size_t value_length = static_cast<size_t>(end - value);
        if (resolve_escapes) value_length = ResolveEscapes(value, value_length);
        (*table)[id] = std::u16string_view(value, value_length);
      }
    }
    line_start = i + 1;
  }
}

bool NonEmpty(const StringEntry& entry) { return entry && !entry->empty(); }

// Builds every table from `text`, which holds `length` characters followed by a NUL and becomes
// the process's text buffer.
void BuildTables(std::unique_ptr<char16_t[]> buffer, size_t length) {
  LngTableState& state = State();
  BuiltInTables& tables = MutableBuiltInTables();
  tables.base.fill(std::nullopt);
  // Only tables below the count are read, and the reference one whatever the count, so only
  // those can hold entries of an earlier build; the others are left as they are, which in a
  // fresh process leaves their 200 KB of zero pages untouched.
  const int written = std::max(tables.language_count, kReferenceLanguage + 1);
  for (int i = 0; i < written && i < kMaxLanguages; ++i) tables.languages[i].fill(std::nullopt);
  tables.language_count = 0;
  state.names.fill({});
  state.completeness.fill(0);
  state.reference_copy.clear();
  state.text = std::move(buffer);
  char16_t* text = state.text.get();

  char16_t* base_start = nullptr;
  std::array<char16_t*, kMaxLanguages> section_starts{};
  int count = 0;
  int marker = 0;
  size_t j = 0;
  while (j < length) {
    if (!(text[j] == u'#' && text[j + 1] == u'#')) {
      ++j;
      continue;
    }
    text[j] = 0;  // ends the previous section
    size_t next = j + 2;
    if (marker == 0) {
      base_start = text + std::min(j + 4, length);
    } else if (marker >= 3 && count < kMaxLanguages) {
      if (text[j + 2] == u'=') {
        const size_t name_start = j + 3;
        size_t cr = name_start;
        while (cr < length && text[cr] != kCr) ++cr;
        if (cr < length) {
          text[cr] = 0;
          state.names[count] = std::u16string_view(text + name_start, cr - name_start);
          section_starts[count] = text + cr + 1;
          next = std::max(cr, name_start + 1) - 1;
        } else {
          section_starts[count] = text + length;  // no CR: no name, empty section
        }
      } else {
        section_starts[count] = text + std::min(j + 4, length);
      }
      ++count;
    }
    ++marker;
    j = next;
  }
  tables.language_count = count;

  // Parsing writes NULs into the text, so the translators' copy is taken first.
  if (kReferenceLanguage < count) {
    state.reference_copy = std::u16string(section_starts[kReferenceLanguage]);
  }
  for (int i = 0; i < count; ++i) {
    ParseSection(section_starts[i], &tables.languages[i], /*resolve_escapes=*/false);
  }

  const StringTable& reference = tables.languages[kReferenceLanguage];
  int defined = 0;
  for (int id = 0; id < kStringCount; ++id) {
    if (!IsExtensionTextId(id) && NonEmpty(reference[id])) ++defined;
  }
  for (int i = 0; i < count; ++i) {
    if (defined == 0) break;
    int present = 0;
    for (int id = 0; id < kStringCount; ++id) {
      if (!IsExtensionTextId(id) && NonEmpty(reference[id]) && NonEmpty(tables.languages[i][id])) {
        ++present;
      }
    }
    state.completeness[i] = static_cast<int>(static_cast<double>(present) / defined * 100.0);
  }

  if (base_start != nullptr) ParseSection(base_start, &tables.base, /*resolve_escapes=*/true);
}

// How far MarkerInPrefix has looked: the number of the next marker and where it goes on.
struct MarkerScan {
  int marker = 0;
  size_t next = 0;
};

// Where marker `wanted` (counted from 0) of a text lies as BuildTables finds it, from the first
// `length` characters alone (the text may go on beyond them). False when they do not settle it:
// the marker lies beyond them, or a language name before it runs past their end. `scan` carries
// the scan over to the next call, which must be for a longer prefix of the same text, so each
// character is looked at once however many steps the text arrives in.
bool MarkerInPrefix(const char16_t* text, size_t length, int wanted, MarkerScan* scan,
                    size_t* position) {
  int& marker = scan->marker;
  size_t& j = scan->next;
  while (j + 2 < length) {
    if (!(text[j] == u'#' && text[j + 1] == u'#')) {
      ++j;
      continue;
    }
    if (marker == wanted) {
      *position = j;
      return true;
    }
    size_t next = j + 2;
    // A language header's name is skipped as BuildTables skips it.
    if (marker >= 3 && marker - 3 < kMaxLanguages && text[j + 2] == u'=') {
      const size_t name_start = j + 3;
      size_t cr = name_start;
      while (cr < length && text[cr] != kCr) ++cr;
      if (cr >= length) return false;  // the next call looks at this header again
      next = std::max(cr, name_start + 1) - 1;
    }
    ++marker;
    j = next;
  }
  return false;
}

// The text arrives in the buffer as UTF-16LE bytes, decoded or copied, and is read as char16_t.
static_assert(std::endian::native == std::endian::little);

// Builds the tables from the text that `store` puts into `buffer` in steps, or from the part of it
// before marker `last_marker` (-1: all of it) when that comes sooner: the sections before the
// marker are then exactly those of the whole text. store(n) stores on until at least n characters
// are stored in all or the text ends, and returns the number stored and whether the text goes on;
// the buffer must have room for one character more than it ever stores. Only the stored
// characters are read, so the buffer need not be initialised.
template <typename Store>
void BuildTablesFromSteps(std::unique_ptr<char16_t[]> buffer, int last_marker, Store store) {
  // Small steps: little is stored past the marker.
  constexpr size_t kStepChars = 1024;
  MarkerScan scan;
  size_t length = 0;
  bool more = true;
  while (more) {
    std::tie(length, more) = store(last_marker < 0 ? SIZE_MAX : length + kStepChars);
    size_t end = 0;
    if (last_marker >= 0 && MarkerInPrefix(buffer.get(), length, last_marker, &scan, &end)) {
      length = end;
      break;
    }
  }
  buffer[length] = 0;
  BuildTables(std::move(buffer), length);
}

// Decodes `block` and builds the tables from its text as BuildTablesFromSteps does.
void LoadFromBlock(const uint8_t* block, size_t block_size, int last_marker) {
  static_assert(kLngTextBufferBytes % 2 == 0);
  // Not initialised: the decoder writes the bytes in order and only those written are read, so
  // the pages beyond the text are never touched.
  auto buffer = std::make_unique_for_overwrite<char16_t[]>(kLngTextBufferBytes / 2);
  auto decoder = std::make_unique<LZARI>();
  decoder->Start(block, block_size, reinterpret_cast<uint8_t*>(buffer.get()), kLngTextBufferBytes);
  BuildTablesFromSteps(std::move(buffer), last_marker, [&decoder](size_t chars) {
    const bool more = decoder->DecodeUntil(chars > SIZE_MAX / 2 ? SIZE_MAX : chars * 2);
    // The text ends at the decoded size, which a damaged block may overshoot, and is cut to the
    // buffer with room for the terminator; an odd last byte is dropped.
    const size_t bytes = std::min({decoder->stored_size(), size_t{decoder->decoded_size()},
                                   kLngTextBufferBytes - 2});
    return std::pair<size_t, bool>(bytes / 2, more);
  });
}

// The marker after the sections a program showing language `language` needs (-1: all of it):
// the one after the later of that language and the reference language (language i opens at
// marker i + 3, after the base section and two ignored ones).
int LastMarkerForLanguage(int language) {
  if (language < 0 || language >= kMaxLanguages) return -1;
  return std::max(language, kReferenceLanguage) + 4;
}

}  // namespace

void ParseLngSection(char16_t* text, StringTable* table) {
  ParseSection(text, table, /*resolve_escapes=*/false);
}

std::shared_ptr<const OverrideTable> BuildOverrideTable(std::u16string text) {
  auto table = std::make_shared<OverrideTable>();
  table->text = std::move(text);
  ParseLngSection(table->text.data(), &table->entries);
  return table;
}

void LoadLngTableFromBlock(const uint8_t* block, size_t block_size) {
  LoadFromBlock(block, block_size, -1);
}

void LoadLngTable() { LoadLngTableFromBlock(kLngTableBlock, kLngTableBlockSize); }

void LoadLngTableForLanguage(int language) {
  LoadFromBlock(kLngTableBlock, kLngTableBlockSize, LastMarkerForLanguage(language));
}

void LoadLngTableForLanguageFromText(const uint8_t* utf16le, size_t size, int language) {
  // Cut as the decode cuts a text that does not fit its buffer.
  const size_t total = std::min(size, kLngTextBufferBytes - 2) / 2;
  auto buffer = std::make_unique_for_overwrite<char16_t[]>(total + 1);
  char16_t* const dest = buffer.get();
  size_t copied = 0;
  BuildTablesFromSteps(std::move(buffer), LastMarkerForLanguage(language), [&](size_t chars) {
    const size_t until = std::min(chars, total);
    if (until > copied) {
      // Bytes, not a cast: the source need not be aligned for char16_t.
      std::memcpy(dest + copied, utf16le + 2 * copied, 2 * (until - copied));
      copied = until;
    }
    return std::pair<size_t, bool>(copied, copied < total);
  });
}

void LoadLngTableFromText(std::u16string_view text) {
  const size_t length = std::min(text.size(), text.find(u'\0'));
  auto buffer = std::make_unique<char16_t[]>(length + 2);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), buffer.get());
  BuildTables(std::move(buffer), length);
}

int LanguageCount() { return GetBuiltInTables().language_count; }

std::u16string_view LanguageName(int index) {
  if (index < 0 || index >= LanguageCount()) return {};
  return State().names[index];
}

int LanguageCompleteness(int index) {
  if (index < 0 || index >= LanguageCount()) return 0;
  return State().completeness[index];
}

std::u16string_view ReferenceSectionCopy() { return State().reference_copy; }

}  // namespace korvelin
