// The user's private temporary folder and a file write that never follows a symbolic link.
//
// The folder is $XDG_RUNTIME_DIR when that is set and names a real folder (not a link) owned by
// the user with mode 0700; otherwise "korvelin-<uid>" in $TMPDIR (or /tmp), created with mode
// 0700 when missing and checked to be a real folder owned by the user with no access for others.
// When that name is taken by something else (another user's folder, a link, a folder open to
// others), a fresh folder "korvelin-<uid>-XXXXXX" made with mkdtemp takes its place for the rest
// of the process. Fixed file names inside the folder are therefore safe from other users.
//
// Threading: both functions may be called from any thread; the fallback folder is kept under a
// lock.
#pragma once

#include <string>

namespace korvelin {

// Fills `path` with the folder (no trailing '/') and returns true. On failure (no folder can be
// made in the base) returns false, leaves `path` unchanged and describes the reason in `error`.
bool PrivateTempFolder(std::string* path, std::string* error);

// Creates or truncates `path` and writes `bytes` to it. The last path component is never followed
// when it is a symbolic link, and only a regular file is written (a FIFO or device is refused
// without blocking). The file gets mode 0600 when created. Returns false with `error` set when
// the file cannot be opened or fully written; a partly written file may then remain.
bool WriteFileNoFollow(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace korvelin
