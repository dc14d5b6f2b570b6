// Where the program stands on this machine: its own executable, the folder it was
// started in, the user's home and data folders, and whether a folder can be written.
// Paths here are the host's (UTF-8); none of this touches the window.
#pragma once

#include <string>

namespace kv {

// The absolute path of the running executable; empty when the system does not say.
std::string ExecutablePath();

// The installation prefix the executable runs from: "<prefix>" for an executable at
// "<prefix>/bin/<name>", empty otherwise (e.g. a build tree).
std::string InstallPrefixOf(const std::string& executablePath);

// The process's current folder; empty when it cannot be read (removed, too long).
std::string CurrentFolder();

// $HOME, or the password database's home when HOME is unset; empty when neither.
std::string HomeFolder();

// The per-user data folder. Linux: the freedesktop data home, $XDG_DATA_HOME when
// it is an absolute path, else "<home>/.local/share"; empty without a home.
// Windows: the local application data folder.
std::string XdgDataHome();

// Where this system's programs keep their files when not told.
struct SystemFolderHabits {
  // A program may work in the folder it was started in: on Linux a terminal's
  // folder is the user's choice; on Windows it is whatever a shortcut or Explorer
  // set, so the per-user folder is used instead.
  bool startFolderCounts;
  // The program's folder inside the per-user data folder (XdgDataHome()).
  const char* perUserName;
};
SystemFolderHabits FolderHabitsOfSystem();

// True when `path` is an existing folder this process may create files in.
bool IsWritableFolder(const std::string& path);

// True when `path` names something that exists but is not a folder.
bool IsNonFolder(const std::string& path);

// Creates the folder and any missing parents (new ones with `mode`, subject to the
// umask). True when the folder exists afterwards.
bool MakeFolderTree(const std::string& path, unsigned mode);

// The absolute path of an existing file or folder with every symbolic link, "." and
// ".." resolved; empty when it does not exist.
std::string CanonicalPath(const std::string& path);

// True when `path` is `folder` or lies inside it (both absolute and clean).
bool IsSameOrInside(const std::string& path, const std::string& folder);

}  // namespace kv
