// Where the Windows program keeps its files: the local application data folder,
// not the folder it was started in; beside itself when the portable marker stands
// there; the named folder first of all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/command_line.h"
#include "platform/user_dirs.h"
#include "support/test_support.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

bool Resolve(const std::string& option, std::string* folder, std::string* error) {
  CommandLine cl;
  cl.folder = option;
  return ResolveWorkingFolder(cl, folder, error);
}

// A UTF-8 path as the library's path (a narrow string would be read in the ANSI code page).
fs::path U8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ProgramFolder() {
  const std::string exe = ExecutablePath();
  return exe.substr(0, exe.rfind('/'));
}

TEST(WorkingFolderTest, LocalAppDataUnlessPortableOrNamed) {
  // Started in a writable folder of its own: still the per-user folder.
  kvtest::TempDir start("kv_start");
  ASSERT_TRUE(start.Ok());
  const fs::path before = fs::current_path();
  fs::current_path(start.Path());
  std::string folder, error;
  ASSERT_TRUE(Resolve("", &folder, &error)) << error;
  fs::current_path(before);
  const std::string local = XdgDataHome();
  ASSERT_FALSE(local.empty());
  EXPECT_NE(local.find("AppData/Local"), std::string::npos) << local;
  EXPECT_EQ(folder, CanonicalPath(local + "/Korvalin"));
  EXPECT_TRUE(fs::is_directory(U8(folder)));
  EXPECT_TRUE(fs::is_empty(start.Path())) << "nothing is written where it was started";

  // The portable marker beside the executable keeps the files there.
  const std::string marker = ProgramFolder() + "/" + kPortableMarkerName;
  { std::ofstream(U8(marker)) << "portable\n"; }
  const bool portable = Resolve("", &folder, &error);
  fs::remove(U8(marker));
  ASSERT_TRUE(portable) << error;
  EXPECT_EQ(folder, CanonicalPath(ProgramFolder()));

  // A named folder wins; a Chinese name is made under its Unicode spelling.
  const std::string named = start.Path() + "/" + "\xE6\x96\x87\xE7\xAB\xA0";  // 文章
  ASSERT_TRUE(Resolve(named, &folder, &error)) << error;
  EXPECT_TRUE(fs::is_directory(U8(named)));
  EXPECT_EQ(folder, CanonicalPath(named));
}

}  // namespace
}  // namespace kv
