// Command-line options and the choice of the working folder.
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "platform/encoding.h"
#include "platform/program_start.h"
#include "platform/user_dirs.h"

namespace kv {
namespace {

bool Is(const char* arg, const char* a, const char* b = nullptr) {
  return std::strcmp(arg, a) == 0 || (b && std::strcmp(arg, b) == 0);
}

// Only the success of the conversion matters; the converted text is dropped.
bool GbkSpellable(const std::string& hostPath) {
  std::string gbk;
  return Utf8ToGbkExact(hostPath, &gbk);
}

// An empty folder gives an empty result, not "/name", so an unknown folder never turns into a path
// under the root. A folder already ending in a slash gets no second one: "/" and "a" give "/a".
std::string Joined(const std::string& folder, const char* name) {
  if (folder.empty()) return std::string();
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// Between help and version the first one given wins, but parsing goes on, so a later bad option
// still turns the result into an error: "--help --bogus" ends as kError. Errors return at once.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  bool optionsEnded = false;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* arg = argv[i];
    // A lone "-" counts as an ordinary argument, as does whatever follows "--".
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      cl.hasArguments = true;  // not ours: no effect beyond the tmp path
      continue;
    }
    if (Is(arg, "--")) {
      optionsEnded = true;
    } else if (Is(arg, "--help", "-h")) {
      if (cl.action == CommandLine::Action::kRun) cl.action = CommandLine::Action::kHelp;
    } else if (Is(arg, "--version", "-V")) {
      if (cl.action == CommandLine::Action::kRun) cl.action = CommandLine::Action::kVersion;
    } else if (Is(arg, "--folder") || std::strncmp(arg, "--folder=", 9) == 0) {
      const char* value = nullptr;
      // "--folder" is 8 characters long, so arg[8] is either '=' or the terminating zero. The
      // separate form takes the next argument whatever it looks like: "--folder --help" names a
      // folder called "--help".
      if (arg[8] == '=')
        value = arg + 9;
      else if (i + 1 < argc && argv[i + 1])
        value = argv[++i];
      // An empty value is refused here because an empty cl.folder means that the option was not
      // given.
      if (!value || !*value) {
        cl.action = CommandLine::Action::kError;
        cl.error = "--folder needs a folder";
        return cl;
      }
      // When the option is repeated, the last one counts.
      cl.folder = value;
    } else {
      cl.action = CommandLine::Action::kError;
      cl.error = std::string("unknown option ") + arg;
      return cl;
    }
  }
  return cl;
}

std::string VersionText() {
  char line[64];
  std::snprintf(line, sizeof line, "korvalin %d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionBuild);
  return line;
}

// The text repeats the option names of ParseCommandLine and the folder order of
// ChooseWorkingFolder, so a change to either has to be made here too.
std::string UsageText() {
  return "Usage: korvalin [--folder DIR]\n"
         "Korvalin (\xE5\xA2\xA8\xE9\x9A\xBC) writes marketing copy with two AI engines side by side.\n"
         "\n"
         "  --folder DIR  keep the program's files (settings, recent scenes, articles in\n"
         "                text/) in DIR, created when missing\n"
         "  -h, --help    show this help and exit\n"
         "  -V, --version show the version and exit\n"
         "\n"
         "Without --folder the program keeps its files beside itself when the file\n"
         "korvalin-portable.txt stands there. Otherwise, on Linux, in the folder it was\n"
         "started in, unless that is the home folder, the root folder, a folder it cannot\n"
         "write or part of its installation: then in $XDG_DATA_HOME/korvalin\n"
         "(~/.local/share/korvalin when XDG_DATA_HOME is not set); on Windows in\n"
         "%LOCALAPPDATA%\\Korvalin.\n"
         "The chat service is set in service.cfg in that folder, or with the environment\n"
         "variables KORVALIN_API_URL, KORVALIN_API_KEY and KORVALIN_MODEL.\n";
}

// Works from its arguments alone and touches no disk, so the rule can be tried with made-up facts.
// The first source that fits wins.
FolderChoice ChooseWorkingFolder(const std::string& optionFolder, const FolderFacts& f) {
  if (!optionFolder.empty()) return {FolderSource::kOption, optionFolder};
  if (f.portable && !f.programFolder.empty()) return {FolderSource::kPortable, f.programFolder};
  // A prefix of "/" is left out because every absolute path lies inside it, which would rule out
  // any current folder.
  const bool inInstallation =
      !f.installPrefix.empty() && f.installPrefix != "/" && IsSameOrInside(f.current, f.installPrefix);
  if (f.startFolderCounts && !f.current.empty() && f.currentWritable && f.currentNameUsable && f.current != "/" &&
      f.current != f.home && !inInstallation)
    return {FolderSource::kCurrent, f.current};
  if (!f.dataHome.empty() && !f.perUserName.empty())
    return {FolderSource::kPerUser, Joined(f.dataHome, f.perUserName.c_str())};
  return {};
}

// *folder is written only on success, and *error only on failure.
bool ResolveWorkingFolder(const CommandLine& cl, std::string* folder, std::string* error) {
  FolderFacts facts;
  facts.current = CurrentFolder();
  facts.currentWritable = IsWritableFolder(facts.current);
  facts.currentNameUsable = GbkSpellable(facts.current);
  const std::string home = HomeFolder();
  facts.home = CanonicalPath(home);
  // A home that cannot be made canonical, for instance because it does not exist, is compared
  // under its plain name.
  if (facts.home.empty()) facts.home = home;
  facts.dataHome = XdgDataHome();
  const std::string executable = ExecutablePath();
  facts.installPrefix = InstallPrefixOf(executable);
  const size_t slash = executable.rfind('/');
  // The executable "/opt/kv/korvalin" gives "/opt/kv"; one directly under the root gives "/",
  // where cutting at the slash would leave nothing.
  if (slash != std::string::npos) facts.programFolder = slash == 0 ? std::string("/") : executable.substr(0, slash);
  facts.portable = !facts.programFolder.empty() && IsNonFolder(Joined(facts.programFolder, kPortableMarkerName));
  const SystemFolderHabits habits = FolderHabitsOfSystem();
  facts.startFolderCounts = habits.startFolderCounts;
  facts.perUserName = habits.perUserName;

  const FolderChoice choice = ChooseWorkingFolder(cl.folder, facts);
  const std::string& path = choice.path;
  // Every path the program keeps is GBK; a name GBK cannot spell would lead elsewhere.
  const std::string notGbk = " holds characters the program cannot keep in its paths (GBK)";
  // Tested before anything is created, so a refused name leaves no new folder behind. The empty
  // path of kNone passes through to its own message below.
  if (!path.empty() && !GbkSpellable(path)) {
    *error = "the folder name " + path + notGbk;
    return false;
  }
  switch (choice.source) {
    case FolderSource::kNone:
      *error = "no folder to work in: the current folder cannot be used and there is no home folder";
      return false;
    // Returns without the checks below: ChooseWorkingFolder picks the current folder only when it
    // is writable and its name fits GBK.
    case FolderSource::kCurrent: *folder = path; return true;
    case FolderSource::kPortable: break;  // it exists (the executable is in it); it must be writable, below
    case FolderSource::kOption:
      if (IsNonFolder(path)) {
        *error = "the folder " + path + " is a file, not a folder";
        return false;
      }
      if (!MakeFolderTree(path, 0755)) {
        *error = "the folder " + path + " does not exist and cannot be created";
        return false;
      }
      break;
    case FolderSource::kPerUser:
      if (!MakeFolderTree(path, 0700)) {
        *error = "the folder " + path + " cannot be created";
        return false;
      }
      break;
  }
  // Having created the folder, or found it there, does not prove it can be written: an existing
  // one may belong to someone else.
  if (!IsWritableFolder(path)) {
    *error = "the folder " + path + " cannot be written";
    if (choice.source == FolderSource::kPortable)
      *error += std::string(" (") + kPortableMarkerName + " beside the program keeps its files there)";
    return false;
  }
  // Made canonical only now, since the folder has to exist for its links to be resolved.
  const std::string canonical = CanonicalPath(path);
  if (canonical.empty()) {
    *error = "the folder " + path + " cannot be read";
    return false;
  }
  // Checked a second time because resolving links can lead to a folder with quite a different name
  // from the one tested above.
  if (!GbkSpellable(canonical)) {
    *error = "the folder name " + canonical + notGbk;
    return false;
  }
  *folder = canonical;
  return true;
}

// Help, version and parse errors return before the working folder is resolved, so they create no
// folder. The -1 for "go on and start" stays clear of the exit codes 0 and 2.
int AnswerCommandLine(int argc, const char* const* argv, std::string* folder) {
  const CommandLine cl = ParseCommandLine(argc, argv);
  switch (cl.action) {
    case CommandLine::Action::kHelp:
      ConnectConsoleOutput();
      PrintForUser(false, UsageText());
      return 0;
    case CommandLine::Action::kVersion:
      ConnectConsoleOutput();
      PrintForUser(false, VersionText());
      return 0;
    case CommandLine::Action::kError:
      ShowStartupError("korvalin: " + cl.error + "\nTry 'korvalin --help' for more information.\n");
      return 2;
    case CommandLine::Action::kRun: break;
  }
  std::string error;
  if (!ResolveWorkingFolder(cl, folder, &error)) {
    ShowStartupError("korvalin: " + error + "\n");
    return 2;
  }
  return -1;
}

}  // namespace kv
