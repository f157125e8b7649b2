// Replacing a file of the user's so that nobody ever sees half of it: the new content goes to a
// temporary file in the same folder, is flushed to disk and renamed over the old file. Shared by
// the settings file and the reports the user saves.
//
// Whose files: a write goes only to a file of the effective user in a folder of the effective
// user (IsOwnFolder: owned by them, and no folder above can be changed by anybody else). A path
// that is a symbolic link is written where the link points, so the link stays a link, and only
// when the link's folder and the target are the user's own too: a link planted towards another
// user's file (or a system file, when running as root) is refused, never followed.
//
// What a failure leaves: the old file exactly as it was (no temporary file stays behind), and the
// reason in `error`.
//
// Threading: any thread. Two writers of the same file need a lock of their own (the settings file
// has one); without it the last rename wins, still never a mixture.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace korvelin {

// Where a write to `given_path` goes: `given_path` itself, or the file a symbolic link there
// points to. False with `error` set when that file is not a regular file of the effective user,
// or when the folder of the link or of the file is not the user's own; a missing file is fine.
bool ResolveOwnFile(const std::string& given_path, std::string* path, std::string* error);

// False with `error` "read-only file" when the existing file `path` (status `st`) has no write
// permission at all or cannot be written by this process.
bool RefuseReadOnly(const std::string& path, const struct stat& st, std::string* error);

// Names a step of ReplaceFileContents ("create", "write", "sync", "rename"); returning true makes
// that step fail, as a full disk or a failing device would. For tests.
using FileFaultHook = std::function<bool(std::string_view step)>;

// Replaces the regular file `path` (resolved by ResolveOwnFile) by `bytes` through `temp_path`
// in the same folder, which must not exist (it is created exclusively, never followed). `old`
// is the old file's status (its mode and group are kept) or null for a new file, which gets mode
// 0666 less the umask. On failure `temp_path` is removed and `path` is untouched.
bool ReplaceFileContents(const std::string& path, const std::string& temp_path,
                         std::string_view bytes, const struct stat* old,
                         const FileFaultHook& fail_at, std::string* error);

// The whole save of a file without a lock of its own (a report the user saves): resolves the
// path, refuses a read-only file, and replaces it through a fresh temporary name next to it.
bool SaveFileReplacing(const std::string& path, std::string_view bytes, std::string* error,
                       const FileFaultHook& fail_at = {});

}  // namespace korvelin
