// The command line and the working folder. The program reads three options (--help,
// --version, --folder DIR); any other argument is left uninterpreted and only keeps
// the tmp path empty, as before. The working folder is the named one, else the
// program's own folder when the portable marker stands there, else (on Linux) the
// folder the program was started in, else a per-user folder (rule at
// ChooseWorkingFolder).
#pragma once

#include <string>

namespace kv {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  std::string folder;         // --folder's value as given (host path); empty: none
  bool hasArguments = false;  // arguments the program does not interpret were given
  std::string error;          // kError: what was wrong, for the user
};

[[nodiscard]] CommandLine ParseCommandLine(int argc, const char* const* argv);

// "korvalin 3.1.0" and the short usage, each ending in a line break.
std::string VersionText();
std::string UsageText();

// What the program knows about where it stands (host paths, canonical).
struct FolderFacts {
  std::string current;  // the current folder; empty when unknown
  bool currentWritable = false;
  bool currentNameUsable = true;  // its name can be written in GBK
  std::string home;               // the user's home; may be empty
  std::string dataHome;           // the freedesktop data home; may be empty
  std::string installPrefix;      // where the program is installed; empty in a build tree
  std::string programFolder;      // the executable's folder; may be empty
  bool portable = false;          // the portable marker stands in programFolder
  // What this system's programs are expected to do (platform/user_dirs.h).
  bool startFolderCounts = true;
  std::string perUserName = "korvalin";
};

// The file that, beside the executable, keeps the program's files there too (a
// copy unpacked onto a USB stick).
inline constexpr const char* kPortableMarkerName = "korvalin-portable.txt";

enum class FolderSource { kOption, kPortable, kCurrent, kPerUser, kNone };
struct FolderChoice {
  FolderSource source = FolderSource::kNone;
  std::string path;  // host path; empty for kNone
};

// The folder named on the command line when there is one. Otherwise the program's
// own folder when the portable marker stands in it. Otherwise, where the system's
// programs may work in the folder they were started in (Linux, from a terminal), the
// current folder, as long as a user would expect to find the program's files there:
// it is writable, its name can be written in GBK, and it is neither the root folder,
// nor the home folder (where a desktop starts programs), nor inside the
// installation. Otherwise "<per-user data folder>/<perUserName>" ("korvalin" in
// ~/.local/share, "Korvalin" in the local application data folder on Windows).
// kNone when no folder is left.
[[nodiscard]] FolderChoice ChooseWorkingFolder(const std::string& optionFolder, const FolderFacts& facts);

// Gathers the facts, chooses the folder, creates it when missing (a per-user folder
// readable by its owner only: it holds the API keys) and checks it. True with the
// canonical host path in *folder; false with a message for the user in *error.
[[nodiscard]] bool ResolveWorkingFolder(const CommandLine& commandLine, std::string* folder, std::string* error);

// For main(): handles --help, --version and a bad command line or folder before any
// window exists. Returns -1 when the program should start with *folder; otherwise
// the exit code (0 for help and version, 2 for a bad command line or folder) after
// printing the answer to standard output or the error to standard error.
[[nodiscard]] int AnswerCommandLine(int argc, const char* const* argv, std::string* folder);

}  // namespace kv
