#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/encoding.h"
#include "platform/files.h"
#include "storage_fixture.h"

namespace kv {
namespace {

using kvtest::StorageTest;
namespace fs = std::filesystem;

// A scene saved in a folder with a Chinese name, itself named in Chinese: the tree
// is made under the Unicode names the user sees, found again when its frame table
// and frame list are gone (the scene records are listed folder by folder), and
// loads with its ten scenes.
TEST_F(StorageTest, ASceneInAChineseFolderIsMadeFoundAndRebuilt) {
  const std::string folder = dir_ + Utf8ToGbk("我的场景");
  ASSERT_TRUE(MakeFolder(folder));
  const std::string scene = folder + "/" + Utf8ToGbk("春季 推广.dv4");
  ASSERT_EQ(SetSceneFilePath(scene.c_str()), SceneFileResult::kOk);
  RunSceneLoad();
  ASSERT_EQ(LoadSignals().loadResult.load(), 1);
  ASSERT_EQ(SceneTableOf(0)->count, 10u);

  const fs::path host = fs::path(dir_) / fs::path(u8"我的场景");
  EXPECT_EQ(fs::file_size(host / fs::path(u8"春季 推广.dv4")), 2232u);
  EXPECT_TRUE(fs::is_regular_file(host / fs::path(u8"春季 推广") / "0" / "frame" / "root.frame"));
  EXPECT_FALSE(FileExists(CurrentScenePaths().sceneFolder + "0/frame/unfinished")) << "creation finished";

  // Only the scene records are left.
  const std::string list = StampPathString(kKindFrameList, Model().root.stamps[0], 0);
  ReleaseSceneFile();
  CloseSceneFile();
  ASSERT_TRUE(RemoveFile(list));
  ASSERT_TRUE(RemoveFile(RootFramePath()));
  EXPECT_EQ(CheckSceneFile(), 0);
  EXPECT_TRUE(SceneRepair().rootRebuilt);
  ASSERT_EQ(LoadSceneFile(), 0);
  ASSERT_EQ(SceneTableOf(0)->count, 10u);
  // Gathered in stamp order, which need not be the order they were made in.
  int found = 0;
  for (int i = 0; i < 10; ++i)
    found += std::string(SceneAt(0, i)->name) == Utf8ToGbk("题目命名方式") ||
             std::string(SceneAt(0, i)->name) == Utf8ToGbk("要求");
  EXPECT_EQ(found, 2);
}

}  // namespace
}  // namespace kv
