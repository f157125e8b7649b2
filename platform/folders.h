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

}  // namespace korvelin
