/*
 * Runs the dialog, open, launch and capture functions against small shell scripts instead of real
 * desktop programs. A script records its arguments in args.txt or prints a fixed text, and the
 * tests compare that with what the function passed on or returned. Callers speak GBK while the
 * programs speak UTF-8, so both directions of the conversion are exercised. PATH and the dialog
 * answer variable belong to the whole process, so the fixture sets them before each test and puts
 * them back after.
 */
#include "platform/posix_shell.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;

// One character in both encodings: a skipped conversion in either direction shows up as a
// mismatch.
const std::string kZhongGbk = "\xD6\xD0";  // 中
const std::string kZhongUtf8 = "\xE4\xB8\xAD";

class PosixShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Ok());
    dir_ = temp_.Path();
    fs::create_directories(dir_ / "bin");
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    // Our folder comes first, so a fake wins over an installed program of the same name.
    setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    unsetenv("KORVALIN_DIALOG_ANSWER");
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("KORVALIN_DIALOG_ANSWER");
    fs::remove_all(dir_);
  }
  // A stand-in program: writes each argument on its own line to args.txt, prints
  // `out` and exits with `code`.
  void FakeProgram(const std::string& name, const std::string& out, int code) {
    fs::path p = dir_ / "bin" / name;
    std::ofstream f(p);
    // Quoting "$@" keeps an argument with spaces on one line. `out` lands between single quotes,
    // so it may hold newlines but no single quote.
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args.txt").string()
      << "'\nprintf '%s' '" << out << "'\nexit " << code << "\n";
    // Closed before it is run: Linux refuses to execute a file still open for writing.
    f.close();
    fs::permissions(p, fs::perms::owner_all);
  }
  // With `waitMs` it polls for the file, 5000 giving up to 500 looks 10 ms apart; with 0 it reads
  // at once. A missing file reads as "".
  std::string ReadArgs(int waitMs = 0) {
    fs::path p = dir_ / "args.txt";
    for (int i = 0; i < waitMs / 10 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before the script writes to it, so existing does not yet mean
    // filled.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs ? 50 : 0));
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  kvtest::TempDir temp_{"kv_shell"};
  fs::path dir_;
  std::string oldPath_;
};

TEST_F(PosixShellTest, DialogArgumentsCarryTitleStartAndFilters) {
  FileDialogRequest r;
  r.save = true;
  r.title = kZhongGbk;
  r.initialDir = "/w/" + kZhongGbk;
  r.defaultName = "a.dv4";
  // The filters in their order; "*.*" means every file, dot or not.
  r.filters = {{"x|y(*.dv4)", "*.dv4"}, {"All Files(*.*)", "*.*"}};
  // The bar in the filter's name turns into a slash, since zenity splits name and patterns at a
  // bar.
  std::vector<std::string> want = {"zenity",
                                   "--file-selection",
                                   "--save",
                                   "--confirm-overwrite",
                                   "--title=" + kZhongUtf8,
                                   "--filename=/w/" + kZhongUtf8 + "/a.dv4",
                                   "--file-filter=x/y(*.dv4) | *.dv4",
                                   "--file-filter=All Files(*.*) | *"};
  EXPECT_EQ(ZenityDialogArgs(r), want);
  r.save = false;
  std::vector<std::string> kd = KdialogDialogArgs(r);
  // Program, --title, its text, the mode, the start path, then all filters joined in one argument.
  ASSERT_EQ(kd.size(), 6u);
  EXPECT_EQ(kd[3], "--getopenfilename");
  EXPECT_EQ(kd[5], "*.dv4|x/y(*.dv4)\n*|All Files(*.*)");
  // No filters: the programs' own default (every file).
  r.filters.clear();
  EXPECT_EQ(KdialogDialogArgs(r).size(), 5u);
  // Opening drops --save and --confirm-overwrite, and no filters drops two more: 8 - 4 = 4.
  EXPECT_EQ(ZenityDialogArgs(r).size(), 4u);
}

TEST_F(PosixShellTest, FileDialogAnswersInGbkAndCancelsCleanly) {
  FileDialogRequest r;
  r.title = "t";
  struct Case {
    const char* what;
    std::string printed;
    int exitCode;
    std::string want;
  } cases[] = {
      {"chosen", "/w/" + kZhongUtf8 + " 1.dv4\n", 0, "/w/" + kZhongGbk + " 1.dv4"},
      {"cancelled", "", 1, ""},
      {"not spelled in GBK", "/w/\xF0\x9F\x98\x80.dv4\n", 0, ""},
      {"two lines", "/a\n/b\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProgram("zenity", c.printed, c.exitCode);
    EXPECT_EQ(PosixFileDialog(r), c.want);
  }
  // Each run overwrites args.txt, so this is the last case's call; with no folder or name,
  // --filename is left out.
  EXPECT_EQ(ReadArgs(), "--file-selection\n--title=t\n");

  // Without zenity (a PATH holding only our folder), kdialog answers.
  fs::remove(dir_ / "bin" / "zenity");
  FakeProgram("kdialog", "/k.dv4\n", 0);
  setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  EXPECT_EQ(PosixFileDialog(r), "/k.dv4");
  EXPECT_EQ(ReadArgs(), "--title\nt\n--getopenfilename\n.\n");
  fs::remove(dir_ / "bin" / "kdialog");
  EXPECT_EQ(PosixFileDialog(r), "");  // neither: cancel

  // The test hook answers without starting anything.
  fs::remove(dir_ / "args.txt");
  setenv("KORVALIN_DIALOG_ANSWER", ("/x/" + kZhongUtf8).c_str(), 1);
  EXPECT_EQ(PosixFileDialog(r), "/x/" + kZhongGbk);
  EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

// A leading dash gets "./" in front, so it reads as a path, and the semicolon stays plain text
// within the single argument.
TEST_F(PosixShellTest, OpenInShellPassesOneArgumentNeverAnOption) {
  FakeProgram("xdg-open", "", 0);
  ASSERT_TRUE(PosixOpenInShell("-rf /x; touch " + (dir_ / "pwned").string()));
  EXPECT_EQ(ReadArgs(5000), "./-rf /x; touch " + (dir_ / "pwned").string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(PosixOpenInShell(""));
}

TEST_F(PosixShellTest, LaunchProgramRunsThePathItselfWithoutArguments) {
  // A program whose name would mean something to a shell.
  fs::path prog = dir_ / ("up date;touch pwned $(x)" + kZhongUtf8);
  {
    std::ofstream f(prog);
    f << "#!/bin/sh\necho \"$#\" > '" << (dir_ / "args.txt").string() << "'\n";
  }
  fs::permissions(prog, fs::perms::owner_all);
  // The file on disk has the UTF-8 name, while the caller passes the GBK one.
  std::string gbkPath = (dir_ / "up date;touch pwned $(x)").string() + kZhongGbk;
  ASSERT_TRUE(PosixLaunchProgram(gbkPath));
  EXPECT_EQ(ReadArgs(5000), "0\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  // A failed start is reported to the caller even though the program runs detached.
  EXPECT_FALSE(PosixLaunchProgram((dir_ / "missing").string()));
  EXPECT_FALSE(SpawnDetached({"kv-no-such-program"}, true));
}

TEST_F(PosixShellTest, CapturedOutputIsBounded) {
  FakeProgram("big", std::string(3000, 'x'), 3);
  std::string out;
  int code = 0;
  // A non-zero exit still counts as success here: 3000 bytes are cut to 100 and code 3 comes
  // through. False means the program could not be started.
  ASSERT_TRUE(RunAndCapture({"big"}, &out, &code, 100));
  EXPECT_EQ(out.size(), 100u);
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(RunAndCapture({"kv-no-such-program"}, &out, &code));
}

}  // namespace
}  // namespace kv
