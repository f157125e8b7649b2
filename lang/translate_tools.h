// Tools for translators: exporting the reference language (English) as a template text file, and
// loading a translated file as the override table with a report of what it lacks.
//
// Language files are UTF-16LE with the byte-order mark FF FE, or 8-bit text (UTF-8) otherwise;
// their whole text is one language section (lang/language_table.h).
//
// Threading: UI thread. Installing the override is safe while workers look texts up: the new
// table is complete before it is published, and readers keep the old one alive (string_lookup.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvelin {

// The template's text without its byte-order mark: the request to send the strings back, base
// strings 19 and 25, "##=" with the reference language's name and its raw section text.
std::u16string BuildLngTemplateText();
// The template file's bytes: FF FE, then the text as UTF-16LE without a terminator.
std::string BuildLngTemplateBytes();
// "translate_" + base string 19 with every space turned into "_" + ".txt", in UTF-8.
std::string LngTemplateFileName();

// Writes the template into the private temporary folder (an existing file of that name is
// removed first; a symbolic link there is never followed) and fills `path` with the file's path.
// On failure returns false with `error` set; `path` is set whenever the folder is known.
bool ExportLngTemplate(std::string* path, std::string* error);

// The text of a language file's bytes: after FF FE as UTF-16LE (an odd last byte is dropped),
// otherwise as UTF-8 (a sequence cut by a block end is joined with the next block). The bytes
// after the mark are taken in blocks of 16384, and a NUL ends what is taken from its block.
std::u16string DecodeTextFileBytes(std::string_view bytes);

// Larger language files are refused (real ones hold a few KB).
inline constexpr size_t kMaxLngFileSize = 4 << 20;

// Reads a whole file and decodes it with DecodeTextFileBytes. Returns false, with `text` empty,
// when the file cannot be opened or read, is not a regular file (a FIFO or device is refused
// without blocking) or holds more than kMaxLngFileSize bytes.
bool ReadTextFile(const std::string& path, std::u16string* text);

// The report on the override table in force against the reference language: "%d %%" with the
// share of the reference's non-empty texts that the override has non-empty (truncated; 0 when the
// reference has none), then, when any is missing, "\n\nmiss:\n" and the list: the first nine
// missing ids as "%d=%s\n" with the reference text, the tenth as "...and...\n", the rest as "%d,".
std::u16string LngFileReport();

// Reads `path`, makes its text the override table, sets the override flag and fills `message`
// with LngFileReport(). When ReadTextFile refuses the file, nothing changes and `message` names the
// file; the result is then false.
bool LoadLngFile(const std::string& path, std::u16string* message);

}  // namespace korvelin
