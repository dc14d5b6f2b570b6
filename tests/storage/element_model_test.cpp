/*
 * Creates fragments in prepared scenes and checks where they land, what their records hold and
 * what a reload brings back. BuildScenes comes first, then BeginElementModel picks the current
 * scene, and CreateFragment answers with the new fragment's index or -1. The position comes from
 * the window size in an empty scene and otherwise from the last mouse position in CurrentView().
 * FragmentsInScene() is a writable counter kept beside the count in the scene record.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "board/element_model.h"
#include "platform/files.h"
#include "storage_fixture.h"
#include "support/fresh_states.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class ElementModelTest : public kvtest::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Reads the members at each call, so a test can resize the window halfway through.
    ElementModel().windowSize = [this](int* w, int* h) {
      *w = width_;
      *h = height_;
    };
  }
  void TearDown() override { StorageTest::TearDown(); }
  // Ctrl+N with quick creation: the last mouse position goes to the window's middle.
  int CtrlN() {
    // With 1200 by 800 this is 600 - 133 = 467 and 400 - 66 = 334, the same place that an empty
    // scene takes from the window size.
    CurrentView().mouseX = width_ / 2 - 133;
    CurrentView().mouseY = height_ / 2 - 66;
    return CreateFragment("", MakeStamp(101), kFragmentCreated);
  }
  size_t FilesUnder(const std::string& dir) {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) ++n;
    return n;
  }
  kvtest::FreshBoard fresh_;
  int width_ = 1200, height_ = 800;
};

TEST_F(ElementModelTest, TheFirstFragmentOfAnEmptyScene) {
  BuildScenes(2);
  BeginElementModel(1);
  EXPECT_EQ(FragmentsInScene(), 0);
  CurrentView().mouseX = 900;  // an empty scene ignores the mouse
  CurrentView().mouseY = 900;
  ASSERT_EQ(CreateFragment("名", MakeStamp(101), kFragmentCreated), 0);
  const FragmentAddress a = MakeFragmentAddress(0, 1, 0);
  const FragmentRecord* r = FragmentAt(a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->x, 467);
  EXPECT_EQ(r->y, 334);
  EXPECT_EQ(r->kind, 0);
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(r->size, 0x10000u);
  EXPECT_EQ(r->word2628, -1);
  EXPECT_EQ(SceneAt(0, 1)->fragments[0].order, 1);
  EXPECT_STREQ(FragmentBodyOf(FragmentAt(a))->text, "\n\n\n");
  EXPECT_EQ(FragmentsInScene(), 1);

  // On disk: record, body, and the scene's list.
  ASSERT_EQ(Reload(), 0);
  // Looked up again because the reload may have replaced the record that r pointed to.
  r = FragmentAt(a);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "名");
  EXPECT_EQ(r->x, 467);
  EXPECT_STREQ(FragmentBodyOf(FragmentAt(a))->text, "\n\n\n");
}

TEST_F(ElementModelTest, LaterFragmentsGoToTheLastMousePosition) {
  BuildScenes(1);
  BeginElementModel(0);
  ASSERT_EQ(CreateFragment("a", MakeStamp(103), 103), 0);
  CurrentView().mouseX = 50;
  CurrentView().mouseY = 60;
  ASSERT_EQ(CreateFragment("b", MakeStamp(101), 106), 1);
  const FragmentRecord* b = FragmentAt(MakeFragmentAddress(0, 0, 1));
  EXPECT_EQ(b->x, 50);
  EXPECT_EQ(b->y, 60);
  EXPECT_EQ(b->kind, 106);
  EXPECT_EQ(SceneAt(0, 0)->fragments[1].order, 2);
  // Ctrl+N lands in the window's middle whether or not the scene is empty.
  ASSERT_EQ(CtrlN(), 2);
  EXPECT_EQ(FragmentAt(MakeFragmentAddress(0, 0, 2))->x, 467);
  EXPECT_EQ(FragmentAt(MakeFragmentAddress(0, 0, 2))->y, 334);
  // Odd window sizes: each half truncates.
  width_ = 1201;
  height_ = 801;
  BeginElementModel(0);
  // Makes the scene count as empty though three fragments are in it; the next index, 3, still
  // follows the fragments there and not this counter.
  FragmentsInScene() = 0;
  ASSERT_EQ(CtrlN(), 3);
  EXPECT_EQ(FragmentAt(MakeFragmentAddress(0, 0, 3))->x, 467);
}

TEST_F(ElementModelTest, AFullSceneOrAMissingSceneRefuses) {
  BuildScenes(1);
  storage_.fragmentLimit = 2;
  BeginElementModel(0);
  ASSERT_EQ(CtrlN(), 0);
  ASSERT_EQ(CtrlN(), 1);
  const size_t files = FilesUnder(CurrentScenePaths().sceneFolder);
  EXPECT_EQ(CtrlN(), -1);
  // A refusal has to leave nothing on disk, or a stray file would belong to no fragment.
  EXPECT_EQ(FilesUnder(CurrentScenePaths().sceneFolder), files);
  EXPECT_EQ(SceneAt(0, 0)->fragmentCount, 2u);

  BeginElementModel(7);  // a current scene with no loaded record
  EXPECT_EQ(CtrlN(), -1);
  BeginElementModel(-3);
  EXPECT_EQ(CtrlN(), -1);
  EXPECT_EQ(FragmentAt(FragmentAddress{1, 0, 0, 0}), nullptr);
  EXPECT_EQ(SaveFragment(2, FragmentAddress{1, 0, 0, 0}), -1);
}

TEST_F(ElementModelTest, StoreViewStateRewritesOnlyAMovedView) {
  BuildScenes(2);
  SceneAt(0, 0)->viewX = 5;
  SceneAt(0, 0)->viewY = 7;
  ASSERT_EQ(SaveScene(0, 0), 0);
  ASSERT_EQ(Reload(), 0);
  // Both files get an old time, so a rewrite shows whatever the clock's resolution.
  const auto old = fs::last_write_time(ScenePathOf(0, 0)) - std::chrono::hours(1);
  fs::last_write_time(ScenePathOf(0, 0), old);
  fs::last_write_time(ScenePathOf(0, 1), old);

  for (int scene : {0, 1}) {
    BeginElementModel(scene);
    // A count other than 0 makes the reset visible, also for scene 1, whose file is not rewritten.
    FragmentsInScene() = 4;
    StoreViewState(0, scene);
    EXPECT_EQ(FragmentsInScene(), 0);
  }
  SceneRecord onDisk;
  // The bytes go straight into a SceneRecord with no container to open, unlike config.cfg.
  ASSERT_EQ(ReadFileExact(ScenePathOf(0, 0), &onDisk, sizeof onDisk), 0);
  EXPECT_EQ(onDisk.viewX, 0);
  EXPECT_EQ(onDisk.viewY, 0);
  EXPECT_NE(fs::last_write_time(ScenePathOf(0, 0)), old);
  EXPECT_EQ(fs::last_write_time(ScenePathOf(0, 1)), old);
}

}  // namespace
}  // namespace kv
