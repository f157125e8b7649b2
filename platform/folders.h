// The folders the settings file may live in.
#pragma once

#include <string>

namespace korvelin {

// The folder of the running program: /proc/self/exe resolved, cut at its last "/" (no trailing
// "/"; "/" itself for a program in the root folder). Empty when the link cannot be read. A folder
// set by SetProgramFolderForTest is returned instead.
std::string ProgramFolder();

// Tests only: makes ProgramFolder return `folder`; an empty text restores the real answer.
void SetProgramFolderForTest(std::string folder);

// The user's configuration folder: $XDG_CONFIG_HOME when it is set to an absolute path,
// otherwise $HOME/.config when HOME is set and not empty, otherwise the home folder of the user's
// password entry + "/.config". Returns false, leaving `out` unchanged, when none of these exists
// as a name (the folder itself need not exist yet).
bool ConfigFolder(std::string* out);

// Creates `folder` and every missing parent with mode 0700 (before the umask). True when the
// folder exists afterwards; an existing folder is fine.
bool MakeFolders(const std::string& folder);

// True when nobody but the effective user and root can change what `folder` names: the folder
// (its links resolved) and every folder above it are owned by the effective user or root; none
// may be written by everyone, nor one of root's by its group, unless it carries the sticky bit
// (as /tmp does), which keeps others from renaming or replacing what lies in it. A folder that
// does not exist yet counts as its deepest existing parent, on which creating it would build.
// False when some part cannot be examined.
bool FolderChainIsSafe(const std::string& folder);

// True when `folder` exists as a folder owned by the effective user and FolderChainIsSafe holds.
bool IsOwnFolder(const std::string& folder);

}  // namespace korvelin
