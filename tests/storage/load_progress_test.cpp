// The scene-load worker publishes its progress while the main thread reads it.
#include <gtest/gtest.h>

#include <thread>

#include "storage/scene_file.h"
#include "storage_fixture.h"

namespace kv {
namespace {

using kvtest::StorageTest;

TEST_F(StorageTest, ProgressIsReadableWhileTheWorkerLoads) {
  std::string path = dir_ + "busy.dv4";
  AddRecentScene("busy.dv4", path.c_str());
  ASSERT_EQ(OpenSceneFile(0), SceneFileResult::kOk);  // new scene file: filled with the default scenes
  JoinSceneLoad();
  ReleaseSceneFile();
  CloseSceneFile();

  ASSERT_EQ(OpenSceneFile(0), SceneFileResult::kOk);  // the same file again: a full load
  float last = 0.0f;
  int reads = 0;
  while (LoadSignals().sceneReady.load() == 0) {
    float p = LoadPercent();
    std::string name = LoadName();
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 100.0f + 1e-3f);
    EXPECT_LT(name.size(), 64u);
    last = p;
    ++reads;
    std::this_thread::yield();
  }
  JoinSceneLoad();
  (void)last;
  EXPECT_EQ(LoadSignals().loadResult.load(), 0);
  EXPECT_FLOAT_EQ(LoadPercent(), 100.0f);
  EXPECT_FALSE(LoadName().empty());
  EXPECT_EQ(SceneTableOf(0)->count, 10u);
}

}  // namespace
}  // namespace kv
