// The settings box with what a user may type: a field cleared or filled with a
// number too long while the keyring is still saving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/headless/headless_platform.h"
#include "platform/secret_store.h"
#include "support/test_support.h"
#include "support/writing_fixture.h"
#include "ui/boxes/service_box.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A keyring that keeps its answer to a store back until the test lets it go.
struct SlowKeyring final : SecretStore {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  bool Available() override { return true; }
  bool StoreKeys(const std::vector<std::string>&) override {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    return true;
  }
  bool LoadKeys(std::vector<std::string>*) override { return false; }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    cv.notify_all();
  }
};

TEST(ServiceBoxInput, BadNumbersAreShownBesideTheirFieldNeverThrown) {
  struct Case {
    const char* what;
    const char *connect, *stall, *budget;
    bool closeBox;  // the box closed while the keyring saved, else the keyring answered
  } cases[] = {
      {"connect cleared, box closed", "", "120", "0", true},
      {"stall too long a number, keyring answers", "15", "99999999999999999999999", "0", false},
      {"budget with letters, box closed", "15", "120", "12abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessPlatform platform;
    SetPlatform(&platform);
    kvtest::FreshWriting writing;
    kvtest::TempDir temp;
    ASSERT_TRUE(temp.Ok());
    const std::string dir = temp.Path();
    auto keyring = std::make_shared<SlowKeyring>();
    SetSecretStore(keyring);
    ServiceBox box;
    box.workDir = [dir] { return dir; };
    box.Open(1200, 800);
    box.lines[ServiceBox::kUrl].text = "https://llm.example.org/v1/chat/completions";
    box.keys = {"key-0123456789abcdef"};
    box.keyring = ServiceBox::Keyring::Available;
    box.keysInKeyring = true;
    ASSERT_TRUE(box.Save());
    ASSERT_TRUE(box.savingToKeyring);
    // The user edits the fields while the keyring has not answered yet.
    box.lines[ServiceBox::kConnect].text = c.connect;
    box.lines[ServiceBox::kStall].text = c.stall;
    box.lines[ServiceBox::kBudget].text = c.budget;
    if (c.closeBox) {
      EXPECT_NO_THROW(box.Close());
    } else {
      keyring->Release();
      for (int i = 0; i < 500 && box.savingToKeyring; ++i) {
        EXPECT_NO_THROW(box.Hover(-1, -1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    keyring->Release();
    EXPECT_EQ(box.status, "未保存：请改正标红的设置。");
    const bool shown = !box.lines[ServiceBox::kConnect].problem.empty() ||
                       !box.lines[ServiceBox::kStall].problem.empty() ||
                       !box.lines[ServiceBox::kBudget].problem.empty();
    EXPECT_TRUE(shown) << "the message stands beside the field";
    std::ifstream in(fs::path(dir) / "service.cfg");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("llm.example.org"), std::string::npos) << "nothing half-checked was written";
    SetSecretStore(nullptr);
    SetPlatform(nullptr);
  }
}

}  // namespace
}  // namespace kv
