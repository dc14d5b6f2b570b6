// The choice of the working folder against real folders in a temp folder: a desktop
// start goes to the per-user folder, a terminal's stays, a named folder is checked.
// The options and the rule table itself are in folder_rule_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// ResolveWorkingFolder against real folders; HOME, XDG_DATA_HOME and the current
// folder are this process's, so the fixture sets and restores them.
class ResolveFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvalin-folder-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = fs::canonical(tmpl).string();
    before_ = fs::current_path();
    Keep("HOME");
    Keep("XDG_DATA_HOME");
    fs::create_directories(dir_ + "/home");
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(before_);
    for (const auto& [name, value] : kept_) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::permissions(dir_ + "/locked", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  void Keep(const char* name) {
    const char* v = std::getenv(name);
    kept_.push_back({name, {v != nullptr, v ? v : ""}});
  }
  bool Resolve(const std::string& option, std::string* folder, std::string* error) {
    CommandLine cl;
    cl.folder = option;
    return ResolveWorkingFolder(cl, folder, error);
  }

  std::string dir_;
  fs::path before_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> kept_;
};

TEST_F(ResolveFolderTest, HomeStartGoesToAPrivatePerUserFolder) {
  fs::current_path(dir_ + "/home");
  std::string folder, error;
  ASSERT_TRUE(Resolve("", &folder, &error)) << error;
  EXPECT_EQ(folder, dir_ + "/data/korvalin");
  EXPECT_TRUE(fs::is_directory(folder));
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the folder holds the API keys: the owner's only";
  EXPECT_TRUE(fs::is_empty(dir_ + "/home")) << "nothing is written into the home folder itself";

  // A relative XDG_DATA_HOME does not count: the default under the home is used.
  setenv("XDG_DATA_HOME", "data", 1);
  ASSERT_TRUE(Resolve("", &folder, &error)) << error;
  EXPECT_EQ(folder, dir_ + "/home/.local/share/korvalin");
}

TEST_F(ResolveFolderTest, TerminalStartStaysInItsFolder) {
  fs::create_directories(dir_ + "/work");
  fs::current_path(dir_ + "/work");
  std::string folder, error;
  ASSERT_TRUE(Resolve("", &folder, &error)) << error;
  EXPECT_EQ(folder, dir_ + "/work");
  EXPECT_FALSE(fs::exists(dir_ + "/data"));
}

TEST_F(ResolveFolderTest, NamedFolders) {
  std::ofstream(dir_ + "/file") << "x";
  std::string folder, error;
  // Missing folders are made, parents too; a relative name counts from here.
  ASSERT_TRUE(Resolve(dir_ + "/new/deeper", &folder, &error)) << error;
  EXPECT_EQ(folder, dir_ + "/new/deeper");
  fs::current_path(dir_);
  ASSERT_TRUE(Resolve("new/../rel", &folder, &error)) << error;
  EXPECT_EQ(folder, dir_ + "/rel");
  EXPECT_TRUE(fs::is_directory(dir_ + "/rel"));
  // The named folder is used even where a start without it would not be (the home).
  ASSERT_TRUE(Resolve(dir_ + "/home", &folder, &error)) << error;
  EXPECT_EQ(folder, dir_ + "/home");

  struct Bad {
    std::string option, says;
  } bad[] = {
      {dir_ + "/file", "is a file"},
      {dir_ + "/file/below", "cannot be created"},
      {dir_ + "/\xF0\x9F\x98\x80", "GBK"},  // an emoji: no GBK spelling
  };
  for (const Bad& b : bad) {
    error.clear();
    EXPECT_FALSE(Resolve(b.option, &folder, &error)) << b.option;
    EXPECT_NE(error.find(b.says), std::string::npos) << b.option << ": " << error;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/\xF0\x9F\x98\x80")) << "a refused name is not made";
  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directories(dir_ + "/locked");
    fs::permissions(dir_ + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(Resolve(dir_ + "/locked", &folder, &error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace kv
