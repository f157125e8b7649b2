// The INI reader and writer behind the settings store.
//
// File format: UTF-8 text; a UTF-8 byte-order mark at the start is skipped on reading and never
// written. Lines end with LF or CR LF; a CR alone ends no line (a last line ending in a lone CR
// gets its LF before anything is added after it). A line is a section header only when it is
// "[name]" (white space allowed around it) with nothing but white space after the last "]"; so
// "[::1]=1797000000" is a key line. Every other line containing "=" is an entry: the key is the
// text before the first "=" with surrounding spaces and tabs removed, the value everything after it
// up to the line end (kept as it stands). There is no comment syntax: a line starting with ";" or
// "#" is read like any other, so a host key such as ";x" keeps working. Lines without "=" belong to
// their section but are no entries. Lines before the first header belong to no section. Sections
// and keys are matched without regard to letter case (Unicode simple lower-case mapping). A section
// that appears twice is one section: its entries are listed in file order over both parts; when a
// key stands twice, the first one counts.
//
// Only regular files of at most kIniMaxFileSize bytes are read or written; anything else (a FIFO,
// a device, a larger file) reads as a file that cannot be read, without blocking, and is never
// written.
//
// Writes: each write reads the file, changes it in memory and replaces it atomically (a temporary
// file in the same folder, flushed to disk, renamed over the old one), under an exclusive advisory
// lock (flock) on the lock file `path + ".lock"` (mode 0600, never followed when a link), which
// holds against other threads and other processes alike. A write waits at most kIniLockWaitMs
// for the lock (IniApplyEdits: as long as its caller says); when another holder keeps it longer the
// write fails like any failed write. A write goes only to a file of the effective user (root
// included) in a folder of the effective user (IniFileIsOwn); anything else fails the write, and
// nothing is created there. Every byte the write does not change stays as it was: other sections,
// blank lines, hand-written notes, unknown keys, other keys' line ends. A write that cannot be done
// (read-only file, a folder that cannot be written, a full disk, a text that would break the line
// structure) leaves the file exactly as it was and returns false with a reason in `error`. A file
// that is a symbolic link is replaced where the link points to, so the link stays; a link that
// points nowhere fails the write. The new file keeps the old one's mode and group.
//
// Reads take no lock: a reader sees either the old or the new file, never a mixture.
//
// Threading: every function may be called from any thread; nothing is cached between calls.
// Paths are UTF-8 file names.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

// Values are cut to this many UTF-16 units on reading.
inline constexpr size_t kIniMaxValueLength = 1023;
// A section listing holds at most this many UTF-16 units, terminators included.
inline constexpr size_t kIniSectionLimit = 30000;
// Larger files are neither read nor written (real settings files hold a few KB).
inline constexpr size_t kIniMaxFileSize = 4 << 20;
// The longest a write waits for another writer's lock. Short, since the window writes settings on
// its own thread.
inline constexpr int kIniLockWaitMs = 250;
// The wait for writes that never run on the window's thread (the host history, written by the
// run workers): long enough that two busy Korvelins adding hosts at once both get their turn on a
// loaded machine, and still bounded.
inline constexpr int kIniBackgroundLockWaitMs = 1000;

// True when a write may go to `path`: the file, where it points when it is a symbolic link,
// is missing or a regular file owned by the effective user, and the folders holding the link and
// the file are the effective user's own (IsOwnFolder: owned by them, and no folder above can be
// changed by anybody else). Otherwise false with the reason in `error` (may be null).
bool IniFileIsOwn(const std::string& path, std::string* error);

// Reads the value of `key` in `section`. On success `value` holds the value cut at
// kIniMaxValueLength units (and at a NUL character, should the file hold one) and the result is
// true. When the file, the section or the key is missing the result is false and `value` is
// left unchanged.
bool IniReadValue(const std::string& path, std::u16string_view section, std::u16string_view key,
                  std::u16string* value);

// The store's read: `out` receives the value, or `default_text` when the key or the file is
// missing, either cut at kIniMaxValueLength units. Returns the length of `out`, so an empty value
// gives 0.
size_t IniReadString(const std::string& path, std::u16string_view section, std::u16string_view key,
                     std::u16string_view default_text, std::u16string* out);

// Lists the entries of `section` in file order as "key=value" texts (the key as it stands in the
// file, trimmed; the value cut at a NUL), each followed by one zero character, the whole list
// ended by a second zero character. Only whole entries are listed, as many as fit in
// `limit` units including every terminator. Returns the number of units in `out` without the
// final zero; 0, with `out` empty, when the file or the section is missing or has no entries.
size_t IniReadSection(const std::string& path, std::u16string_view section, std::u16string* out,
                      size_t limit = kIniSectionLimit);

// Writes `value` for `key` in `section`, creating the file, the section (at the end of the file)
// and the key (after the last line of its section) as needed; a new line is key, "=", value,
// both exactly as given. An existing key keeps its place, its spelling and its line end: only the
// text after its "=" is replaced. The key is matched as the reader will see the line written: the
// text before its first "=", trimmed; so a key "a=b" with value "1" sets the line of key "a" to
// "a=b=1", and a key " a " matches the line of "a". Fails, changing nothing, when the section name
// is empty after trimming or holds CR, LF or NUL, when the key as the reader sees it is empty or
// the key holds CR, LF or NUL, when the value holds CR, LF or NUL, or when the line would read as
// a section header (key "[a" with value "b]" gives "[a=b]").
bool IniWriteString(const std::string& path, std::u16string_view section, std::u16string_view key,
                    std::u16string_view value, std::string* error);

// Replaces every entry of `section` by the entries of `entries` (a list of "key=value" texts, each
// ended by a zero character; the list may end with a second zero; an empty list leaves the section
// without entries). The section header stays (it is created at the end of the file when missing);
// the section's lines without "=" are removed with its entries, blank lines stay. Fails, changing
// nothing, on an entry without "=", holding CR or LF or reading as a section header, or on a bad
// section name.
bool IniWriteSection(const std::string& path, std::u16string_view section,
                     std::u16string_view entries, std::string* error);

// One write of a batch: kWriteString as IniWriteString (section, key, value); kWriteSection as
// IniWriteSection (section, value = the entry list).
struct IniEdit {
  enum class Kind { kWriteString, kWriteSection };
  Kind kind = Kind::kWriteString;
  std::u16string section;
  std::u16string key;
  std::u16string value;
};

// Applies `edits` in order to the file's content and replaces the file once, so that either every
// edit or none of them reaches the file: the file's content afterwards equals what the single
// writes one after the other would give, without the states between them. An edit that the single
// write would refuse is left out and makes the result false (`error` says why); when the file
// cannot be written, nothing changes and the result is false. No edits: true, nothing written.
// The write waits at most `lock_wait_ms` for the lock.
bool IniApplyEdits(const std::string& path, const std::vector<IniEdit>& edits, std::string* error,
                   int lock_wait_ms = kIniLockWaitMs);

// Tests only: makes the next writes fail at a named step ("lock", "read", "create", "write",
// "sync", "rename") when `fail_at` returns true for it, as a full disk or a failing device would.
// Pass nullptr to remove the hook. Not thread-safe against concurrent writes.
void SetIniFaultHookForTest(std::function<bool(std::string_view step)> fail_at);

}  // namespace korvelin
