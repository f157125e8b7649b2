// The built-in multi-language string table: decoding the stored block, cutting the text into
// sections and filling the tables of the string lookup (lang/string_lookup.h).
//
// Text format (UTF-16, CR LF line ends): a marker is any two adjacent '#'. Text before the first
// marker is ignored; the first marker opens the base section, the second and third open ignored
// sections, every further one a language section ("##=" English name, TAB, native name, CR LF;
// a marker without '=' opens a nameless language). Inside a section, lines "id=text" set entry
// id (0-255); a key that is no number counts as id 0. Only base texts resolve the escapes
// backslash-r and backslash-n.
//
// Threading: the Load functions run once at start-up on the first thread, before any worker
// thread exists (tests may call them again under the same rule). Afterwards the tables and the
// read access below are read-only and safe from any thread. ParseLngSection touches only its
// arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lang/string_lookup.h"

namespace korvelin {

// Size of the buffer the table is decoded into; the decoded text must fit with two bytes to spare.
// A longer text is cut to it (so is a plain text given to LoadLngTableForLanguageFromText).
inline constexpr size_t kLngTextBufferBytes = 100000;

// Decodes the built-in block and fills the base table, the language tables and the language
// count of the string lookup, the language names, the completeness figures and the reference
// section copy. Reports nothing; whatever the text lacks stays empty.
void LoadLngTable();

// As LoadLngTable for a program that shows one language and has no language menu: the block is
// decoded only as far as the base section, the reference language's and language `language`'s
// go, which give every text GetLngString gives for it; LanguageCount and the figures then count
// only the languages decoded. An index outside 0..kMaxLanguages-1 loads everything.
void LoadLngTableForLanguage(int language);

// As LoadLngTableForLanguage(language), from the table's text as it stands before packing
// (lang_table_text.h) instead of the block: `size` bytes of UTF-16LE, byte-order mark included,
// which give exactly the tables, names, figures and language count that the block decoding to
// them gives. Only the part of the text up to the sections needed is copied, so nothing is
// decoded and little is touched. `utf16le` is borrowed for the call and need not be aligned; a
// text longer than the decode buffer is cut where the decode would cut it.
void LoadLngTableForLanguageFromText(const uint8_t* utf16le, size_t size, int language);

// As LoadLngTable, from another block (tools and tests).
void LoadLngTableFromBlock(const uint8_t* block, size_t block_size);

// As LoadLngTable, from an already decoded text (copied; cut at the first NUL, tools and tests).
void LoadLngTableFromText(std::u16string_view text);

// Fills `table` from one section's text, which runs to its first NUL. All 256 entries are cleared
// first; a null `text` leaves them clear. The text is modified in place (line ends become NULs)
// and the entries are views into it, so it must outlive the table. Each line ended by LF (an
// optional CR before it is dropped) that contains '=' sets entry N, where N is the line's leading
// integer (white space skipped, optional sign, decimal digits; none gives 0), to the text after the
// first '=', trailing spaces included, when 0 <= N <= 255. A later line for the same id wins; a
// last line without LF is ignored.
void ParseLngSection(char16_t* text, StringTable* table);

// Builds an override table from a loaded language file's text: the table owns the text, and its
// entries point into it (ParseLngSection). The result is complete before anyone sees it.
std::shared_ptr<const OverrideTable> BuildOverrideTable(std::u16string text);

// Number of languages of the built-in table (the string lookup's language count).
int LanguageCount();

// "English name<TAB>native name" of language `index` as its header gives it; empty for a
// nameless language or an index outside 0..LanguageCount()-1.
std::u16string_view LanguageName(int index);

// Percentage of the reference language's non-empty texts that language `index` also has as
// non-empty texts, truncated; 0 for an index out of range or when the reference has no text.
// Extension texts (IsExtensionTextId) are not counted on either side.
int LanguageCompleteness(int index);

// The raw text of the reference language's section as it stood before parsing (empty when the
// table has no such language). Valid until the next Load.
std::u16string_view ReferenceSectionCopy();

}  // namespace korvelin
