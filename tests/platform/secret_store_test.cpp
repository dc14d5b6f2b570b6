// The API keys in a real Secret Service: gnome-keyring-daemon on a private session
// bus, its login keyring unlocked with a test password in a temporary home; and a
// session without any keyring, where the calls fail quickly instead of hanging.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/headless/headless_platform.h"
#include "platform/secret_store.h"
#include "private_bus.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

class PrivateKeyring {
 public:
  bool Start(const std::string& home) {
    address_ = bus_.Start();
    if (address_.empty()) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    // The daemon unlocks (creating) the login keyring with the password on stdin.
    int in[2];
    if (::pipe(in) != 0) return false;
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets",
               nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    (void)!::write(in[1], "test-password", 13);
    ::close(in[1]);
    std::this_thread::sleep_for(500ms);  // the daemon takes its bus name
    return true;
  }
  ~PrivateKeyring() {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  kvtest::PrivateBus bus_;
  pid_t daemon_ = -1;
  std::string address_;
};

TEST(SecretStore, KeysGoIntoARealKeyringAndComeBackInOrder) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gnome-keyring";
  kvtest::TempDir home("kv_keyring");
  ASSERT_TRUE(home.Ok());
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  {
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.Start(home.Path()));
    auto store = kv::MakeSystemSecretStore();
    bool available = false;
    for (int i = 0; i < 20 && !(available = store->Available()); ++i) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(available) << "the private keyring did not come up";
    const std::vector<std::string> keys = {"sk-first-0123456789", "sk-second-abcdefghij", "sk-third-zyxwvu"};
    ASSERT_TRUE(store->StoreKeys(keys));
    std::vector<std::string> back;
    ASSERT_TRUE(store->LoadKeys(&back));
    EXPECT_EQ(back, keys);
    // Stored again: the list replaces the old one whole.
    ASSERT_TRUE(store->StoreKeys({"sk-only-0123456789"}));
    ASSERT_TRUE(store->LoadKeys(&back));
    EXPECT_EQ(back, std::vector<std::string>{"sk-only-0123456789"});
    // The keyring file holds no key in the clear, and nothing names it outside.
    for (auto& f : std::filesystem::recursive_directory_iterator(home.Path())) {
      if (!f.is_regular_file()) continue;
      std::string bytes(static_cast<size_t>(f.file_size()), '\0');
      FILE* fp = std::fopen(f.path().c_str(), "rb");
      if (!fp) continue;
      const size_t n = std::fread(bytes.data(), 1, bytes.size(), fp);
      std::fclose(fp);
      EXPECT_EQ(bytes.substr(0, n).find("sk-only-0123456789"), std::string::npos) << f.path();
    }
  }
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(SecretStore, WithoutAKeyringTheCallsFailAndTheTaskTimesOut) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvalin-no-bus", 1);
  auto store = kv::MakeSystemSecretStore();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(store->Available());
  std::vector<std::string> keys;
  EXPECT_FALSE(store->LoadKeys(&keys));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // A keyring that never answers: the task gives up at its time-out and the
  // caller never waits longer.
  struct Hanging final : kv::SecretStore {
    bool Available() override {
      std::this_thread::sleep_for(2s);
      return true;
    }
    bool StoreKeys(const std::vector<std::string>&) override { return true; }
    bool LoadKeys(std::vector<std::string>*) override { return true; }
  };
  kv::HeadlessPlatform sys;  // the keyring is the platform's
  kv::SetPlatform(&sys);
  kv::SetSecretStore(std::make_shared<Hanging>());
  kv::SecretTask task;
  const auto t1 = std::chrono::steady_clock::now();
  task.Start([](kv::SecretStore& s) { return s.Available(); }, 200);
  EXPECT_EQ(task.Poll(), kv::SecretTask::State::Running);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 50ms) << "Start returns at once";
  EXPECT_EQ(task.Wait(), kv::SecretTask::State::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 1s);
  kv::SetSecretStore(nullptr);
  kv::SecretTask none;
  none.Start([](kv::SecretStore&) { return true; }, 200);
  EXPECT_EQ(none.Poll(), kv::SecretTask::State::Failed) << "no store: nothing to ask";
  kv::SetPlatform(nullptr);
}

}  // namespace
