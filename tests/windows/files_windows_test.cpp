// The Windows file layer where other programs and other places meet it: a file a
// scanner or a sync client holds for a moment, network folders and mapped drives,
// paths past MAX_PATH, and who may read the keys file.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/user_dirs.h"
#include "platform/win32/wide_path.h"
#include "support/test_support.h"

namespace kv {
namespace {

// Opens the file as a virus scanner or an indexer does (reading, sharing neither
// writing nor deletion) and lets it go after `ms` milliseconds.
class HeldFor {
 public:
  HeldFor(const std::string& path, int ms) {
    h_ = CreateFileW(SystemFilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h_ != INVALID_HANDLE_VALUE)
      thread_ = std::thread([h = h_, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        CloseHandle(h);
      });
  }
  ~HeldFor() {
    if (thread_.joinable()) thread_.join();
  }
  HeldFor(const HeldFor&) = delete;
  HeldFor& operator=(const HeldFor&) = delete;
  bool Ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

// A save over a file another program holds for 200 ms waits for it instead of
// failing (the article or the settings would be lost); every kind of save.
TEST(WindowsFiles, ASaveWaitsForAFileHeldForAMoment) {
  kvtest::TempDir dir("kv_held");
  ASSERT_TRUE(dir.Ok());
  const std::string text = "the new text";
  struct Case {
    const char* name;
    int (*save)(const std::string&, const void*, size_t);
  };
  const Case cases[] = {{"atomic", &WriteFileAtomic}, {"private", &WritePrivateFileAtomic}};
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    ASSERT_TRUE(kvtest::WriteText(path, "old"));
    HeldFor held(path, 200);
    ASSERT_TRUE(held.Ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.save(path, text.data(), text.size()), kIoOk) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150))
        << c.name << ": the held file did not stand in the way, so nothing was shown";
    EXPECT_EQ(kvtest::ReadText(path), text) << c.name;
  }
  // Held longer than any wait: the save fails clearly and the old file is whole.
  const std::string path = dir / "long";
  ASSERT_TRUE(kvtest::WriteText(path, "old"));
  {
    HeldFor held(path, 4000);
    ASSERT_TRUE(held.Ok());
    EXPECT_EQ(WriteFileAtomic(path, text.data(), text.size()), kIoWriteFailed);
  }
  EXPECT_EQ(kvtest::ReadText(path), "old");
  EXPECT_EQ(RemoveDeadTempFiles(dir.Path(), false, ""), 0);
}

// What GetFinalPathNameByHandleW gives back, as the program keeps it: a network
// folder (also behind a mapped drive, which the system names by its share) stays
// absolute; and the other way, a long path gets the extended-length prefix.
TEST(WindowsFiles, PathConversions) {
  struct Final {
    const wchar_t* system;
    const wchar_t* program;
  };
  const Final finals[] = {
      {L"\\\\?\\C:\\Users\\a\\Korvalin", L"C:/Users/a/Korvalin"},
      {L"\\\\?\\UNC\\server\\share\\Korvalin", L"//server/share/Korvalin"},
      {L"\\\\?\\UNC\\fs01.corp\\marketing$\\team", L"//fs01.corp/marketing$/team"},
      {L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\a",
       L"//?/Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}/a"},
      {L"D:\\plain", L"D:/plain"},
  };
  for (const Final& f : finals) EXPECT_EQ(ProgramPathFromFinal(f.system), f.program) << f.program;

  const std::wstring longName(240, L'x');
  struct Extended {
    std::wstring in, out;
  };
  const Extended extended[] = {
      {L"C:/short/path", L"C:\\short\\path"},
      {L"//server/share/short", L"\\\\server\\share\\short"},
      {L"Z:/" + longName + L"/a.txt", L"\\\\?\\Z:\\" + longName + L"\\a.txt"},
      {L"//server/share/" + longName, L"\\\\?\\UNC\\server\\share\\" + longName},
      {L"C:/a/../b/" + longName, L"\\\\?\\C:\\b\\" + longName},  // cleaned before the prefix
      {L"\\\\?\\C:\\" + longName, L"\\\\?\\C:\\" + longName},    // already prefixed
  };
  for (const Extended& e : extended) EXPECT_EQ(ExtendedLengthPath(e.in), e.out);
}

// A scene path of about 300 characters opens and also saves.
TEST(WindowsFiles, PathsPastMaxPathSave) {
  kvtest::TempDir dir("kv_long");
  ASSERT_TRUE(dir.Ok());
  std::string folder = dir.Path();
  while (folder.size() < 280) folder += "/folder_of_a_long_name";
  ASSERT_TRUE(MakeFolderTree(folder, 0755));  // user_dirs.h
  const std::string path = folder + "/scene.dv4";
  const std::string bytes(1000, 'k');
  ASSERT_EQ(WriteFileAtomic(path, bytes.data(), bytes.size()), kIoOk);
  ASSERT_EQ(WriteFileAtomic(path, bytes.data(), 10), kIoOk);  // and over itself
  std::vector<uint8_t> back;
  ASSERT_EQ(ReadFileBounded(path, 4096, &back), kIoOk);
  EXPECT_EQ(back.size(), 10u);
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ListFolderFiles(folder, 10), std::vector<std::string>{"scene.dv4"});
}

// The keys file gets a list of its own that keeps other accounts out wherever it
// stands, and reading tells what a file's list really allows.
TEST(WindowsFiles, TheKeysFileIsOwnerOnlyAndTheStateIsTrue) {
  kvtest::TempDir dir("kv_acl");
  ASSERT_TRUE(dir.Ok());
  const std::string keys = dir / "service.cfg";
  ASSERT_EQ(WritePrivateFileAtomic(keys, "k=1\n", 4), kIoOk);
  std::vector<uint8_t> bytes;
  uint32_t mode = 0;
  ASSERT_EQ(ReadSettingsFile(keys, 100, &bytes, &mode), SettingsFileRead::kOk);
  EXPECT_FALSE(SharedWithOthers(mode));

  // Everyone may read it now: said so.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FR;;;WD)(A;;FA;;;SY)", SDDL_REVISION_1, &sd,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  std::wstring wide = SystemFilePath(keys);
  EXPECT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(sd);
  ASSERT_EQ(ReadSettingsFile(keys, 100, &bytes, &mode), SettingsFileRead::kOk);
  EXPECT_TRUE(SharedWithOthers(mode));
  // Saved again, it is the user's alone once more.
  ASSERT_EQ(WritePrivateFileAtomic(keys, "k=2\n", 4), kIoOk);
  ASSERT_EQ(ReadSettingsFile(keys, 100, &bytes, &mode), SettingsFileRead::kOk);
  EXPECT_FALSE(SharedWithOthers(mode));
}

}  // namespace
}  // namespace kv
