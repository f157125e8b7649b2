#include "platform/ini_file.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/safe_file.h"
#include "platform/utf.h"

namespace korvelin {
namespace {

std::mutex g_hook_mutex;
std::function<bool(std::string_view)> g_fault_hook;

bool FaultAt(std::string_view step) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  return g_fault_hook && g_fault_hook(step);
}

// ---- Case folding -------------------------------------------------------------------------

locale_t FoldLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const locale_t locale = FoldLocale();
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

std::u32string Fold(std::u16string_view text) {
  std::u32string out = ToUtf32(text);
  for (char32_t& c : out) c = FoldCodePoint(c);
  return out;
}

// ---- Line structure -----------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view Trim16(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

enum class LineKind { kOther, kHeader, kEntry, kBlank };

struct Line {
  size_t begin = 0;  // first byte of the content
  size_t end = 0;    // one past the content (line end excluded)
  size_t next = 0;   // one past the line end
  LineKind kind = LineKind::kOther;
  bool in_section = false;  // belongs to the section asked for
  std::string_view content;
  std::string_view key;    // entries: trimmed text before the first "="
  std::string_view value;  // entries: text after the first "="
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Splits `text` into lines, marking those that belong to a section whose folded name is
// `section` (nullptr: none).
std::vector<Line> SplitLines(std::string_view text, const std::u32string* section) {
  std::vector<Line> lines;
  size_t pos = text.substr(0, 3) == kBom ? 3 : 0;
  bool in_section = false;
  while (pos < text.size()) {
    Line line;
    line.begin = pos;
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      line.end = text.size();
      line.next = text.size();
    } else {
      line.end = nl;
      line.next = nl + 1;
    }
    if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
    line.content = text.substr(line.begin, line.end - line.begin);
    std::string_view trimmed = Trim(line.content);
    if (trimmed.empty()) {
      line.kind = LineKind::kBlank;
    } else if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      line.kind = LineKind::kHeader;
      std::string_view name = Trim(trimmed.substr(1, trimmed.size() - 2));
      in_section = section != nullptr && !name.empty() && Fold(FromUtf8(name)) == *section;
    } else if (size_t eq = line.content.find('='); eq != std::string_view::npos) {
      line.kind = LineKind::kEntry;
      line.key = Trim(line.content.substr(0, eq));
      line.value = line.content.substr(eq + 1);
    }
    line.in_section = in_section;
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

std::u16string CutAtNul(std::u16string text) {
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

// Reads a regular file of at most kIniMaxFileSize bytes. The open does not block, so a FIFO or
// device put in place of the file is refused at once instead of hanging the caller.
bool ReadWholeFile(const std::string& path, std::string* out, bool* missing) {
  *missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *missing = errno == ENOENT || errno == ENOTDIR;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kIniMaxFileSize)) {
    close(fd);
    return false;
  }
  out->clear();
  out->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A file that grows past the limit while it is read is refused as well.
    if (n < 0 || out->size() + static_cast<size_t>(n) > kIniMaxFileSize) {
      close(fd);
      out->clear();
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool HasLineBreakOrNul(std::u16string_view s) {
  return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

// The key as the reader will see the line written for it.
std::u16string_view ReaderKey(std::u16string_view key) {
  return Trim16(key.substr(0, key.find(u'=')));
}

// A line the reader would take for a section header, which would cut its section short.
bool ReadsAsHeader(std::u16string_view line) {
  line = Trim16(line);
  return line.size() >= 2 && line.front() == u'[' && line.back() == u']';
}

bool ValidSection(std::u16string_view section) {
  return !Trim16(section).empty() && !HasLineBreakOrNul(section);
}

std::string LineEnd(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
  return "\n";
}

// What ends a last line that has no LF: a CR standing alone there gets its LF (a CR LF then), any
// other end gets `eol`. Without it a new line would be glued onto the last one, since only LF
// ends a line.
std::string EndOfUnfinishedLine(std::string_view text, const std::string& eol) {
  return !text.empty() && text.back() == '\r' ? "\n" : eol;
}

// ---- Atomic replacement under the lock ----------------------------------------------------

// The exclusive lock on `path`, waited for at most `wait_ms`.
//
// The lock itself is a flock on the lock file. Polling it alone is unfair: a writer that writes
// again at once takes the lock back before a waiter's next look, so a waiter could miss its turn
// for as long as the other keeps writing. A turnstile in front of it (an open-file-description
// lock on the lock file's first byte, taken before the flock and let go once the flock is held)
// makes such a writer queue behind the writer already waiting.
class LockFile {
 public:
  LockFile(const std::string& path, int wait_ms, std::string* error) {
    // Private to the user: whoever can open the lock file can hold it and stall every writer.
    // Read access is all flock needs, so a lock file that root left behind still serves (without
    // the turnstile, which needs write access). A FIFO or a link in its place is refused without
    // blocking.
    const int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    fd_ = open(path.c_str(), O_RDWR | flags, 0600);
    const bool writable = fd_ >= 0;
    if (!writable && errno == EACCES) fd_ = open(path.c_str(), O_RDONLY | flags, 0600);
    if (fd_ < 0) {
      *error = ErrnoText("open lock file");
      return;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = "lock file is not a regular file";
      Release();
      return;
    }
    // A lock file made readable for others by an older version becomes private.
    if (st.st_uid == geteuid() && (st.st_mode & 0077) != 0) {
      const int made_private = fchmod(fd_, 0600);
      (void)made_private;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    const bool turnstile =
        writable && Retry(deadline, error, [this] { return Turnstile(F_WRLCK); });
    if (writable && !turnstile) {
      Release();
      return;
    }
    const bool locked = Retry(deadline, error, [this] { return flock(fd_, LOCK_EX | LOCK_NB); });
    if (turnstile) Turnstile(F_UNLCK);
    if (!locked) Release();
  }
  ~LockFile() { Release(); }  // closing releases the lock
  bool held() const { return fd_ >= 0; }

 private:
  // Calls `attempt` (0 or -1 with errno, as flock and fcntl answer) until it succeeds, fails for
  // another reason than a held lock, or `deadline` has passed; false with `error` set then.
  template <typename Attempt>
  static bool Retry(std::chrono::steady_clock::time_point deadline, std::string* error,
                    Attempt attempt) {
    while (attempt() != 0) {
      if (errno == EINTR) continue;
      const bool held_elsewhere = errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES;
      if (!held_elsewhere) {
        *error = ErrnoText("lock");
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        *error = "lock held by another writer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  int Turnstile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &range);
  }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Reads the file under the lock, lets `change` edit its bytes, and puts the result in place
// atomically. `change` returns false (with `error`) to refuse the write. Waits at most
// `lock_wait_ms` for the lock.
bool ModifyFile(const std::string& given_path,
                const std::function<bool(std::string* text, std::string* error)>& change,
                int lock_wait_ms, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // A settings file that is a symbolic link (a shared dotfile, say) is written where it points
  // to, so the link stays a link; lock and temporary file stand next to the real file.
  std::string path;
  if (!ResolveOwnFile(given_path, &path, error)) return false;
  if (FaultAt("lock")) {
    *error = "lock failed";
    return false;
  }
  LockFile lock(path + ".lock", lock_wait_ms, error);
  if (!lock.held()) return false;

  std::string text;
  bool exists = false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      *error = !S_ISREG(st.st_mode) ? "not a regular file" : "file of another user";
      return false;
    }
    if (!RefuseReadOnly(path, st, error)) return false;
    bool missing = false;
    if (FaultAt("read") || !ReadWholeFile(path, &text, &missing)) {
      *error =
          st.st_size > static_cast<off_t>(kIniMaxFileSize) ? "file too large" : ErrnoText("read");
      return false;
    }
    exists = true;
  } else if (errno != ENOENT) {
    *error = ErrnoText("stat");
    return false;
  }

  std::string changed = text;
  if (!change(&changed, error)) return false;
  if (exists && changed == text) return true;

  // The lock makes the fixed temporary name safe; one left by a crash is removed first.
  const std::string temp = path + ".tmp";
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) {
    *error = ErrnoText("remove stale temporary file");
    return false;
  }
  return ReplaceFileContents(path, temp, changed, exists ? &st : nullptr, FaultAt, error);
}

}  // namespace

bool IniFileIsOwn(const std::string& path, std::string* error) {
  std::string ignored, resolved;
  return ResolveOwnFile(path, &resolved, error != nullptr ? error : &ignored);
}

bool IniReadValue(const std::string& path, std::u16string_view section, std::u16string_view key,
                  std::u16string* value) {
  std::string text;
  bool missing = false;
  if (!ReadWholeFile(path, &text, &missing)) return false;
  const std::u32string folded_section = Fold(Trim16(section));
  const std::u32string folded_key = Fold(Trim16(key));
  for (const Line& line : SplitLines(text, &folded_section)) {
    if (!line.in_section || line.kind != LineKind::kEntry) continue;
    if (Fold(FromUtf8(line.key)) != folded_key) continue;
    std::u16string found = CutAtNul(FromUtf8(line.value));
    if (found.size() > kIniMaxValueLength) found.resize(kIniMaxValueLength);
    *value = std::move(found);
    return true;
  }
  return false;
}

size_t IniReadString(const std::string& path, std::u16string_view section, std::u16string_view key,
                     std::u16string_view default_text, std::u16string* out) {
  std::u16string value;
  if (!IniReadValue(path, section, key, &value)) {
    value.assign(default_text.substr(0, kIniMaxValueLength));
  }
  *out = std::move(value);
  return out->size();
}

size_t IniReadSection(const std::string& path, std::u16string_view section, std::u16string* out,
                      size_t limit) {
  out->clear();
  std::string text;
  bool missing = false;
  if (!ReadWholeFile(path, &text, &missing)) return 0;
  const std::u32string folded_section = Fold(Trim16(section));
  for (const Line& line : SplitLines(text, &folded_section)) {
    if (!line.in_section || line.kind != LineKind::kEntry) continue;
    std::u16string entry = CutAtNul(FromUtf8(line.key) + u"=" + FromUtf8(line.value));
    // The entry, its terminator and the list's final zero must fit.
    if (out->size() + entry.size() + 2 > limit) break;
    out->append(entry);
    out->push_back(u'\0');
  }
  if (out->empty()) return 0;
  out->push_back(u'\0');
  return out->size() - 1;
}

namespace {

// One edit, checked and converted for applying to the file's bytes.
struct PreparedEdit {
  IniEdit::Kind kind = IniEdit::Kind::kWriteString;
  std::u32string folded_section;
  std::string section_name;
  // kWriteString
  std::u32string folded_key;
  std::string new_line;  // key "=" value, for a new line
  std::string new_tail;  // what replaces the text after the "=" of an existing line
  // kWriteSection
  std::vector<std::string> entries;
};

bool Prepare(const IniEdit& edit, PreparedEdit* out, std::string* error) {
  if (!ValidSection(edit.section)) {
    *error = "bad section name";
    return false;
  }
  out->kind = edit.kind;
  out->folded_section = Fold(Trim16(edit.section));
  out->section_name = ToUtf8(edit.section);
  if (edit.kind == IniEdit::Kind::kWriteString) {
    const std::u16string_view key = edit.key;
    if (ReaderKey(key).empty() || HasLineBreakOrNul(key)) {
      *error = "bad key";
      return false;
    }
    if (HasLineBreakOrNul(edit.value)) {
      *error = "bad value";
      return false;
    }
    // Key "[a" with value "b]" would give the line "[a=b]", a header.
    if (ReadsAsHeader(std::u16string(key) + u"=" + edit.value)) {
      *error = "line would read as a section header";
      return false;
    }
    out->folded_key = Fold(ReaderKey(key));
    out->new_line = ToUtf8(key) + "=" + ToUtf8(edit.value);
    const size_t key_eq = key.find(u'=');
    out->new_tail = key_eq == std::u16string_view::npos
                        ? ToUtf8(edit.value)
                        : ToUtf8(key.substr(key_eq + 1)) + "=" + ToUtf8(edit.value);
    return true;
  }
  const std::u16string_view entries = edit.value;
  size_t pos = 0;
  while (pos < entries.size()) {
    size_t zero = entries.find(u'\0', pos);
    if (zero == std::u16string_view::npos) zero = entries.size();
    std::u16string_view entry = entries.substr(pos, zero - pos);
    pos = zero + 1;
    if (entry.empty()) continue;
    if (entry.find(u'=') == std::u16string_view::npos || HasLineBreakOrNul(entry) ||
        ReadsAsHeader(entry)) {
      *error = "bad entry";
      return false;
    }
    out->entries.push_back(ToUtf8(entry));
  }
  return true;
}

void ApplyWriteString(const PreparedEdit& e, std::string* text) {
  const std::vector<Line> lines = SplitLines(*text, &e.folded_section);
  const std::string eol = LineEnd(*text);
  const Line* last_of_section = nullptr;
  for (const Line& line : lines) {
    if (!line.in_section) continue;
    if (line.kind == LineKind::kEntry && Fold(FromUtf8(line.key)) == e.folded_key) {
      const size_t value_begin = line.value.data() - text->data();
      text->replace(value_begin, line.end - value_begin, e.new_tail);
      return;
    }
    if (line.kind != LineKind::kBlank) last_of_section = &line;
  }
  if (last_of_section != nullptr) {
    const Line& after = *last_of_section;
    const std::string_view line_and_end(text->data() + after.begin, after.next - after.begin);
    const bool has_end = !line_and_end.empty() && line_and_end.back() == '\n';
    text->insert(after.next, has_end ? e.new_line + eol
                                     : EndOfUnfinishedLine(line_and_end, eol) + e.new_line + eol);
    return;
  }
  if (!text->empty() && text->back() != '\n') text->append(EndOfUnfinishedLine(*text, eol));
  text->append("[" + e.section_name + "]" + eol + e.new_line + eol);
}

void ApplyWriteSection(const PreparedEdit& e, std::string* text) {
  const std::vector<Line> lines = SplitLines(*text, &e.folded_section);
  const std::string eol = LineEnd(*text);
  std::string entry_block;
  for (const std::string& entry : e.entries) entry_block += entry + eol;
  std::string result(*text, 0, lines.empty() ? text->size() : lines.front().begin);
  bool header_seen = false;
  for (const Line& line : lines) {
    if (line.in_section && line.kind != LineKind::kHeader && line.kind != LineKind::kBlank) {
      continue;  // an old entry or other content of the section
    }
    result.append(*text, line.begin, line.next - line.begin);
    if (!header_seen && line.in_section && line.kind == LineKind::kHeader) {
      header_seen = true;
      if (result.back() != '\n') result.append(EndOfUnfinishedLine(result, eol));
      result.append(entry_block);
    }
  }
  if (!header_seen) {
    if (!result.empty() && result.back() != '\n') result.append(EndOfUnfinishedLine(result, eol));
    result.append("[" + e.section_name + "]" + eol + entry_block);
  }
  *text = std::move(result);
}

}  // namespace

bool IniApplyEdits(const std::string& path, const std::vector<IniEdit>& edits, std::string* error,
                   int lock_wait_ms) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::vector<PreparedEdit> prepared;
  bool all_valid = true;
  std::string refusal;
  for (const IniEdit& edit : edits) {
    PreparedEdit p;
    if (Prepare(edit, &p, &refusal)) {
      prepared.push_back(std::move(p));
    } else {
      all_valid = false;
    }
  }
  if (prepared.empty()) {
    *error = all_valid ? std::string() : refusal;
    return all_valid;
  }
  const bool written = ModifyFile(
      path,
      [&](std::string* text, std::string*) {
        for (const PreparedEdit& e : prepared) {
          if (e.kind == IniEdit::Kind::kWriteString) {
            ApplyWriteString(e, text);
          } else {
            ApplyWriteSection(e, text);
          }
        }
        return true;
      },
      lock_wait_ms, error);
  if (written && !all_valid) *error = refusal;
  return written && all_valid;
}

bool IniWriteString(const std::string& path, std::u16string_view section, std::u16string_view key,
                    std::u16string_view value, std::string* error) {
  return IniApplyEdits(path,
                       {IniEdit{IniEdit::Kind::kWriteString, std::u16string(section),
                                std::u16string(key), std::u16string(value)}},
                       error);
}

bool IniWriteSection(const std::string& path, std::u16string_view section,
                     std::u16string_view entries, std::string* error) {
  return IniApplyEdits(path,
                       {IniEdit{IniEdit::Kind::kWriteSection, std::u16string(section),
                                std::u16string(), std::u16string(entries)}},
                       error);
}

void SetIniFaultHookForTest(std::function<bool(std::string_view step)> fail_at) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_fault_hook = std::move(fail_at);
}

}  // namespace korvelin
