// A fresh storage state with a temporary working directory, a fixed clock (a
// headless platform whose virtual clock stands still) and a known serial state,
// shared by the storage tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "platform/platform.h"
#include "storage/clock.h"
#include "storage/config.h"
#include "storage/scene_file.h"
#include "storage/scene_store.h"
#include "storage/serial.h"
#include "storage/storage_state.h"
#include "storage/workspace.h"
#include "support/test_support.h"

namespace kvtest {

inline kv::LocalTime At(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
  kv::LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

inline kv::HeadlessOptions StandingClock(const kv::LocalTime& now) {
  kv::HeadlessOptions options;
  options.startTime = now;
  return options;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Ok());
    dir_ = temp_.Path() + "/";
    kv::SetPlatform(&clock_);
    kv::SetWorkspacePaths(kv::MakeWorkspacePaths(dir_, true));
    kv::SeedSerial(12345);
  }
  void TearDown() override {
    // The folder goes: nothing may still load from it or hold a file in it.
    kv::JoinSceneLoad();
    kv::ReleaseSceneFile();
    kv::CloseSceneFile();
    kv::SetPlatform(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Opens (creating when new) the scene file dir_/name.dv4 and loads it on this thread.
  int OpenScene(const std::string& name = "plan") {
    std::string path = dir_ + name + ".dv4";
    EXPECT_EQ(kv::SetSceneFilePath(path.c_str()), kv::SceneFileResult::kOk);
    kv::RunSceneLoad();
    return kv::LoadSignals().loadResult.load();
  }

  // Closes and loads the current scene folder again: check, then load.
  int Reload() {
    kv::CloseSceneFile();
    (void)kv::CheckSceneFile();
    return kv::LoadSceneFile();
  }

  std::string ScenePathOf(int frame, int slot) {
    return kv::StampPathString(kv::kKindScene, kv::SceneTableOf(frame)->stamps[slot], 0);
  }

  // An empty scene folder with frame 0 and n scenes named "s0".."s(n-1)".
  void BuildScenes(int n) {
    std::string path = dir_ + "plan.dv4";
    ASSERT_EQ(kv::SetSceneFilePath(path.c_str()), kv::SceneFileResult::kOk);
    ASSERT_EQ(kv::LoadSceneFile(), 1);
    ASSERT_EQ(kv::CreateFrame(), 0);
    for (int i = 0; i < n; ++i) {
      kv::Stamp st = kv::MakeStamp(kv::kKindScene);
      std::string name = "s" + std::to_string(i);
      int slot = -1;
      ASSERT_EQ(kv::CreateScene(name.c_str(), &st, -1, 1, 0, nullptr, &slot), 0);
      ASSERT_EQ(slot, i);
    }
  }

  // Appends a fragment with a body to a scene of frame 0; returns its index.
  int AddFragment(int scene, const std::string& name, const std::string& body = "text") {
    kv::Stamp st = kv::MakeStamp(101);
    int index = -1;
    EXPECT_EQ(kv::AppendFragmentRecord(name.c_str(), st, 0, scene, &index), 0);
    kv::FragmentAddress a = kv::MakeFragmentAddress(0, scene, index);
    std::memcpy(kv::FragmentBodyOf(kv::FragmentAt(a))->text, body.c_str(), body.size() + 1);
    EXPECT_EQ(kv::SaveFragment(1, a), 0);
    return index;
  }

  std::string FragmentPathOf(int scene, int index, int body = 0) {
    const kv::Stamp& st = kv::SceneAt(0, scene)->fragments[index];
    return kv::StampPathString(st.kind, st, body);
  }

  kvtest::TempDir temp_{"kv_storage"};
  std::string dir_;
  kv::HeadlessPlatform clock_{StandingClock(At(2025, 3, 3, 9, 5, 7))};
  kv::StorageState storage_;
  kv::CurrentStorage currentStorage_{storage_};
};

}  // namespace kvtest
