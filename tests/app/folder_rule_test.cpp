// The command line and the rule that chooses the working folder, on every system:
// the options, and the table of starts (terminal, desktop, portable copy, Windows)
// with the folder each one gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace kv {
namespace {

// Checks two decisions made at program start, each through a table of cases: how arguments become
// an action, a folder and an error text, and which folder the program then works in. Parse puts a
// program name in front, so a row lists just what a user would type. The folder cases start from
// one set of facts that describes an ordinary terminal start, and each row alters a copy of it, so
// the row shows exactly which fact turns the decision.
CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "korvalin");
  // Unlike the argv of main, this array has no null pointer after its last entry, so the parser
  // has to stop by the count. A lone --folder arrives with a count of 2 and must be reported as
  // lacking its value without reading a third entry.
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLineTest, OptionsAndUninterpretedArguments) {
  using A = CommandLine::Action;
  // An unknown option is an error even after --help, so the parser cannot stop at the first action
  // it meets. After "--" nothing is an option any more, and a single "-" counts as an argument
  // too.
  struct Case {
    std::vector<const char*> args;
    A action;
    std::string folder;
    bool hasArguments;
  } cases[] = {
      {{}, A::kRun, "", false},
      {{"--help"}, A::kHelp, "", false},
      {{"-h"}, A::kHelp, "", false},
      {{"--version"}, A::kVersion, "", false},
      {{"-V", "--help"}, A::kVersion, "", false},  // the first one asked for is answered
      {{"--folder", "/a b/c"}, A::kRun, "/a b/c", false},
      {{"--folder=/x"}, A::kRun, "/x", false},
      {{"--folder", "-odd"}, A::kRun, "-odd", false},  // a value, not an option
      {{"plan.dv4"}, A::kRun, "", true},               // not ours: only the tmp path goes
      {{"--folder", "/x", "plan.dv4"}, A::kRun, "/x", true},
      {{"-"}, A::kRun, "", true},
      {{"--", "--help"}, A::kRun, "", true},
      {{"--folder"}, A::kError, "", false},
      {{"--folder="}, A::kError, "", false},
      {{"--fast"}, A::kError, "", false},
      {{"--help", "--nonsense"}, A::kError, "", false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    const CommandLine cl = Parse(c.args);
    EXPECT_EQ(cl.action, c.action) << shown;
    EXPECT_EQ(cl.folder, c.folder) << shown;
    EXPECT_EQ(cl.hasArguments, c.hasArguments) << shown;
    // Comparing the two truth values checks both directions: an error has a text, and every other
    // action leaves it empty.
    EXPECT_EQ(cl.error.empty(), c.action != A::kError) << shown;
  }
  EXPECT_NE(Parse({"--fast"}).error.find("--fast"), std::string::npos);
  EXPECT_EQ(VersionText(), "korvalin 3.1.0\n");
  EXPECT_NE(UsageText().find("--folder DIR"), std::string::npos);
}

TEST(CommandLineTest, WorkingFolderRule) {
  // Fields not set here keep their FolderFacts defaults, and the first row relies on those
  // defaults letting the current folder count.
  FolderFacts base;
  base.current = "/home/u/copy";
  base.currentWritable = true;
  base.home = "/home/u";
  base.dataHome = "/home/u/.local/share";
  // The prefix is matched by whole path parts: /opt/korvalin/bin lies inside it, while
  // /opt/korvalin2 merely shares its first characters and stays usable.
  base.installPrefix = "/opt/korvalin";
  const std::string perUser = "/home/u/.local/share/korvalin";

  struct Case {
    const char* what;
    std::string option;
    void (*change)(FolderFacts&);
    FolderSource source;
    std::string path;
  } cases[] = {
      {"a writable folder from a terminal", "", [](FolderFacts&) {}, FolderSource::kCurrent, "/home/u/copy"},
      {"the option wins", "/srv/x", [](FolderFacts& f) { f.current = "/"; }, FolderSource::kOption, "/srv/x"},
      {"a desktop start in the home folder", "", [](FolderFacts& f) { f.current = "/home/u"; }, FolderSource::kPerUser,
       perUser},
      {"a desktop start in the root folder", "", [](FolderFacts& f) { f.current = "/"; }, FolderSource::kPerUser,
       perUser},
      {"a folder the user cannot write", "", [](FolderFacts& f) { f.currentWritable = false; }, FolderSource::kPerUser,
       perUser},
      {"a folder GBK cannot name", "", [](FolderFacts& f) { f.currentNameUsable = false; }, FolderSource::kPerUser,
       perUser},
      {"no current folder", "", [](FolderFacts& f) { f.current.clear(); }, FolderSource::kPerUser, perUser},
      {"the installation prefix", "", [](FolderFacts& f) { f.current = "/opt/korvalin"; }, FolderSource::kPerUser,
       perUser},
      {"inside the installation", "", [](FolderFacts& f) { f.current = "/opt/korvalin/bin"; }, FolderSource::kPerUser,
       perUser},
      {"beside the installation", "", [](FolderFacts& f) { f.current = "/opt/korvalin2"; }, FolderSource::kCurrent,
       "/opt/korvalin2"},
      {"a build tree has no prefix", "",
       [](FolderFacts& f) {
         // The same current folder is refused when the prefix is set. An empty prefix must match
         // nothing, although as plain text it begins every path.
         f.installPrefix.clear();
         f.current = "/opt/korvalin/bin";
       },
       FolderSource::kCurrent, "/opt/korvalin/bin"},
      {"an installation in / is no reason", "", [](FolderFacts& f) { f.installPrefix = "/"; }, FolderSource::kCurrent,
       "/home/u/copy"},
      {"nothing left", "",
       [](FolderFacts& f) {
         // The root folder is refused, and without a data home there is no per-user folder to fall
         // back on, so the path comes back empty.
         f.current = "/";
         f.dataHome.clear();
       },
       FolderSource::kNone, ""},
      {"the portable marker beside the program", "",
       [](FolderFacts& f) {
         // The current folder is still the writable one from base, so this row shows that the
         // marker outranks a usable current folder.
         f.programFolder = "/media/stick/korvalin";
         f.portable = true;
       },
       FolderSource::kPortable, "/media/stick/korvalin"},
      {"the option wins over the marker", "/srv/x",
       [](FolderFacts& f) {
         f.programFolder = "/media/stick/korvalin";
         f.portable = true;
       },
       FolderSource::kOption, "/srv/x"},
      // Windows: the folder a program is started in is a shortcut's or Explorer's
      // choice, never the user's place for files.
      {"Windows starts in a writable folder", "",
       [](FolderFacts& f) {
         f.current = "C:/Users/u/Desktop";
         f.home = "C:/Users/u";
         f.dataHome = "C:/Users/u/AppData/Local";
         f.installPrefix = "C:/Program Files/Korvalin";
         // The Desktop folder is writable and is neither the home folder nor in the installation,
         // so this flag alone sends the choice to the per-user folder.
         f.startFolderCounts = false;
         f.perUserName = "Korvalin";
       },
       FolderSource::kPerUser, "C:/Users/u/AppData/Local/Korvalin"},
      {"Windows, unpacked with the marker", "",
       [](FolderFacts& f) {
         f.startFolderCounts = false;
         f.programFolder = "D:/korvalin";
         f.portable = true;
       },
       FolderSource::kPortable, "D:/korvalin"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one row's change from reaching the next.
    FolderFacts f = base;
    c.change(f);
    const FolderChoice choice = ChooseWorkingFolder(c.option, f);
    EXPECT_EQ(choice.source, c.source) << c.what;
    EXPECT_EQ(choice.path, c.path) << c.what;
  }
}

}  // namespace
}  // namespace kv
