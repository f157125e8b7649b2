#include "lang/translate_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "lang/language_table.h"
#include "lang/string_lookup.h"
#include "lang/text_format.h"
#include "platform/temp_folder.h"
#include "platform/utf.h"

namespace korvelin {
namespace {

constexpr size_t kReadBlock = 16384;

void AppendUtf16Le(std::u16string_view text, std::string* bytes) {
  for (char16_t c : text) {
    bytes->push_back(static_cast<char>(c & 0xFF));
    bytes->push_back(static_cast<char>(c >> 8));
  }
}

// The length of an incomplete UTF-8 sequence at the end of `bytes` (0 when it ends complete).
size_t IncompleteUtf8Tail(const std::string& bytes) {
  const size_t size = bytes.size();
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<uint8_t>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t needed = 0;
    if ((byte & 0xE0) == 0xC0)
      needed = 2;
    else if ((byte & 0xF0) == 0xE0)
      needed = 3;
    else if ((byte & 0xF8) == 0xF0)
      needed = 4;
    return needed > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::u16string BuildLngTemplateText() {
  std::u16string text = u"\r\nPlease don't forget! Write in e-mail subject: Strings for: ";
  text += GetBaseString(19);
  text += u" and Language Name : German / Deutsch ";
  text += u"\r\n\r\n";
  text += GetBaseString(25);
  text += u"\r\n\r\n";
  text += u"##=";
  text += LanguageName(kReferenceLanguage);
  text += u"\r\n\r\n";
  text += ReferenceSectionCopy();
  text += u"\r\n\r\n";
  return text;
}

std::string BuildLngTemplateBytes() {
  std::string bytes = "\xFF\xFE";
  AppendUtf16Le(BuildLngTemplateText(), &bytes);
  return bytes;
}

std::string LngTemplateFileName() {
  std::u16string name = GetBaseString(19);
  for (char16_t& c : name) {
    if (c == u' ') c = u'_';
  }
  return "translate_" + ToUtf8(name) + ".txt";
}

bool ExportLngTemplate(std::string* path, std::string* error) {
  std::string folder;
  if (!PrivateTempFolder(&folder, error)) return false;
  *path = folder + "/" + LngTemplateFileName();
  unlink(path->c_str());  // removes a link itself, never its target
  return WriteFileNoFollow(*path, BuildLngTemplateBytes(), error);
}

std::u16string DecodeTextFileBytes(std::string_view bytes) {
  std::u16string text;
  const bool utf16 = bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
                     static_cast<uint8_t>(bytes[1]) == 0xFE;
  const std::string_view body = utf16 ? bytes.substr(2) : bytes;
  std::string pending;  // 8-bit: the start of a sequence that the block end cut
  for (size_t start = 0; start < body.size(); start += kReadBlock) {
    const std::string_view block = body.substr(start, kReadBlock);
    if (utf16) {
      for (size_t i = 0; i + 1 < block.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(block[i]) |
                                                 (static_cast<uint8_t>(block[i + 1]) << 8));
        if (c == 0) break;
        text.push_back(c);
      }
      continue;
    }
    const size_t taken = std::min(block.find('\0'), block.size());
    pending.append(block.substr(0, taken));
    const size_t keep = taken == block.size() ? IncompleteUtf8Tail(pending) : 0;
    text += FromUtf8(std::string_view(pending).substr(0, pending.size() - keep));
    pending.erase(0, pending.size() - keep);
  }
  if (!pending.empty()) text += FromUtf8(pending);
  return text;
}

bool ReadTextFile(const std::string& path, std::u16string* text) {
  text->clear();
  // Non-blocking, so that a FIFO picked by mistake is refused instead of hanging; only a regular
  // file of a sane size is read, so a device such as /dev/zero cannot fill the memory.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxLngFileSize)) {
    close(fd);
    return false;
  }
  std::string bytes;
  std::vector<char> block(kReadBlock);
  for (;;) {
    const ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      // A read error (a folder, an I/O error) is a file that cannot be read, not an empty one.
      close(fd);
      return false;
    }
    if (got <= 0) break;
    if (bytes.size() + static_cast<size_t>(got) > kMaxLngFileSize) {
      close(fd);  // grew past the limit while being read
      return false;
    }
    bytes.append(block.data(), static_cast<size_t>(got));
  }
  close(fd);
  *text = DecodeTextFileBytes(bytes);
  return true;
}

std::u16string LngFileReport() {
  const StringTable& reference = GetBuiltInTables().languages[kReferenceLanguage];
  const std::shared_ptr<const OverrideTable> loaded = GetOverrideTable();
  int total = 0;
  int present = 0;
  int missing = 0;
  std::u16string list;
  for (int id = 0; id < kStringCount; ++id) {
    if (!reference[id] || reference[id]->empty()) continue;
    ++total;
    if (loaded && loaded->entries[id] && !loaded->entries[id]->empty()) {
      ++present;
      continue;
    }
    ++missing;
    if (missing < 10) {
      list += FormatText(u"%d=", {id}) + std::u16string(*reference[id]) + u"\n";
    } else if (missing == 10) {
      list += u"...and...\n";
    } else {
      list += FormatText(u"%d,", {id});
    }
  }
  const int figure =
      total == 0 ? 0 : static_cast<int>(static_cast<double>(present) / total * 100.0);
  std::u16string message = FormatText(u"%d %%", {figure});
  if (missing > 0) message += u"\n\nmiss:\n" + list;
  return message;
}

bool LoadLngFile(const std::string& path, std::u16string* message) {
  std::u16string text;
  if (!ReadTextFile(path, &text)) {
    *message = u"Cannot open the file\n" + FromUtf8(path);
    return false;
  }
  SetOverrideTable(BuildOverrideTable(std::move(text)));
  SetOverrideActive(true);
  *message = LngFileReport();
  return true;
}

}  // namespace korvelin
