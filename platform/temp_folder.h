// The user's private temporary folder and a file write that never follows a symbolic link.
//
// The folder is $XDG_RUNTIME_DIR when that is set and names a real folder (not a link) owned by
// the user with mode 0700; otherwise "korvelin-<uid>" in $TMPDIR (or /tmp), created with mode
// 0700 when missing and checked to be a real folder owned by the user with no access for others.
// Fixed file names inside it are therefore safe from other users.
//
// Threading: both functions may be called from any thread; they keep no state.
#pragma once

#include <string>

namespace korvelin {

// Fills `path` with the folder (no trailing '/') and returns true. On failure returns false,
// leaves `path` unchanged and describes the reason in `error`.
bool PrivateTempFolder(std::string* path, std::string* error);

// Creates or truncates `path` and writes `bytes` to it. The last path component is never followed
// when it is a symbolic link, and only a regular file is written (a FIFO or device is refused
// without blocking). The file gets mode 0600 when created. Returns false with `error` set when
// the file cannot be opened or fully written; a partly written file may then remain.
bool WriteFileNoFollow(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace korvelin
