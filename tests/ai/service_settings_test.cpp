// Service settings: the file, the environment, key choice and the URL check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ai/service_settings.h"
#include "ai/writing_state.h"
#include "platform/headless/headless_platform.h"
#include "platform/log.h"
#include "platform/secret_store.h"
#include "support/test_support.h"
#include "support/writing_fixture.h"

namespace {

namespace fs = std::filesystem;

// Gives each settings test an empty temporary folder and an environment with the service variables
// cleared, so a value can come from nowhere but the test itself. The tests write service.cfg into
// dir_, set variables where needed, call LoadServiceSettings on the folder and check the result.
// Capture covers those that also care what was logged.
class ServiceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so a variable set in the developer's shell or
    // left by another test would override the file under test.
    for (const char* v : kVars) unsetenv(v);
    ASSERT_TRUE(temp_.Ok());
    dir_ = temp_.Path();
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    // The log file lies in dir_, so logging is moved off it before the folder is removed.
    kv::SetLogFile("");
    fs::remove_all(dir_);
  }
  // What was logged while fn ran.
  template <typename Fn>
  std::string Capture(Fn fn) {
    const fs::path log = dir_ / "log.txt";
    // Tests call this more than once. Without the removal a later capture could still hold lines
    // from an earlier one and pass on them.
    fs::remove(log);
    kv::SetLogFile(log.string());
    fn();
    // Logging leaves the file before it is read back, so the text holds what fn caused and nothing
    // later.
    kv::SetLogFile("");
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // SetUp and TearDown both walk this list. A variable that LoadServiceSettings starts to read
  // must be added here, or it leaks between tests.
  static constexpr const char* kVars[] = {"KORVALIN_API_URL", "KORVALIN_API_KEY", "KORVALIN_MODEL", "OPENAI_BASE_URL",
                                          "OPENAI_API_KEY"};
  kvtest::TempDir temp_{"kv_service"};
  fs::path dir_;
};

TEST_F(ServiceSettingsTest, FileIsReadAndMistakesAreSkipped) {
  kv::ServiceSettings s;
  // The sample mixes good and bad lines on purpose: the url line has blanks around the equals sign
  // and ends in CRLF, and neither may end up in the value.
  int skipped = kv::ParseServiceSettings(
      "# comment\n"
      "url = https://api.example.com/v1/chat/completions\r\n"
      "model=qwen-plus\n"
      "key=aaaaaaaaaaaaaaaaaaaa:bbbbbbbbbbbbbbbbbbbb\n"
      "key = k2, k3\n"
      "key=has space inside\n"
      "key_index=4\n"
      "ca_file=/etc/ca.pem\n"
      "connect_timeout=7\n"
      "stall_timeout=0\n"
      "no equals here\n"
      "colour=blue\n",
      &s);
  EXPECT_EQ(s.url, "https://api.example.com/v1/chat/completions");
  EXPECT_EQ(s.model, "qwen-plus");
  // One key comes from the first key line and two from the comma list "k2, k3", whose blank is
  // trimmed. The key with blanks inside adds nothing, which makes three.
  ASSERT_EQ(s.keys.size(), 3u);
  EXPECT_EQ(s.keys[1], "k2");
  EXPECT_TRUE(s.keyIndexSet);
  // The index is stored as written although there are just three keys. Fitting it to the list is
  // left to ChannelKey.
  EXPECT_EQ(s.keyIndex, 4);
  EXPECT_EQ(s.caFile, "/etc/ca.pem");
  EXPECT_EQ(s.connectTimeoutSeconds, 7);
  EXPECT_EQ(s.stallTimeoutSeconds, 120) << "0 is out of range and keeps the default";
  EXPECT_EQ(skipped, 3);
}

TEST_F(ServiceSettingsTest, DefaultsAndEnvironmentOverrides) {
  kv::ServiceSettings d;
  EXPECT_EQ(d.model, "lite");
  EXPECT_EQ(d.connectTimeoutSeconds, 15);
  EXPECT_EQ(d.stallTimeoutSeconds, 120);

  std::ofstream(dir_ / "service.cfg") << "url=https://file.example/v1/chat/completions\nkey=filekey\nmodel=m1\n";
  fs::permissions(dir_ / "service.cfg", fs::perms::owner_read | fs::perms::owner_write);
  // This variable holds a base address, so the chat path has to be added: ".../v1/" becomes
  // ".../v1/chat/completions" with no doubled slash.
  setenv("OPENAI_BASE_URL", "https://fallback.example/v1/", 1);
  setenv("OPENAI_API_KEY", "fallbackkey", 1);
  kv::ServiceSettings s = kv::LoadServiceSettings(dir_.string());
  EXPECT_EQ(s.url, "https://fallback.example/v1/chat/completions");
  ASSERT_EQ(s.keys.size(), 1u);
  EXPECT_EQ(s.keys[0], "fallbackkey");
  // Nothing in the environment names a model yet, so the file's m1 stays while the address and key
  // are overridden.
  EXPECT_EQ(s.model, "m1");

  // The OPENAI_ variables are still set here, so this load shows that the program's own variables
  // win over them as well as over the file.
  setenv("KORVALIN_API_URL", "https://own.example/v1/chat/completions", 1);
  setenv("KORVALIN_API_KEY", "ownkey1,ownkey2", 1);
  setenv("KORVALIN_MODEL", "m2", 1);
  s = kv::LoadServiceSettings(dir_.string());
  EXPECT_EQ(s.url, "https://own.example/v1/chat/completions");
  // A comma list in the variable replaces the file's keys as a whole; the two sources are not
  // merged.
  EXPECT_EQ(s.keys, (std::vector<std::string>{"ownkey1", "ownkey2"}));
  EXPECT_EQ(s.model, "m2");
}

TEST_F(ServiceSettingsTest, MissingFileGetsAnOwnerOnlyTemplate) {
  kv::ServiceSettings s = kv::LoadServiceSettings(dir_.string());
  EXPECT_TRUE(s.keys.empty());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "service.cfg").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left must be read and write for the
  // owner and nothing for anyone else, since users put keys in this file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServiceSettingsTest, KeysNeverReachTheLog) {
  const std::string secret = "zzzzsecretzzzzkey";
  fs::path log = dir_ / "log.txt";
  kv::SetLogFile(log.string());
  // The key text is put wherever a message might quote it: a good value, a value with a blank, a
  // line without an equals sign, the name before an equals sign, and an address with an
  // unsupported scheme.
  std::ofstream(dir_ / "service.cfg") << "key=" << secret << "\nkey=" << secret << " broken\nkey" << secret << "\n"
                                      << secret << "==\nurl=ftp://x/" << secret << "\n";
  fs::permissions(dir_ / "service.cfg", fs::perms::all);  // readable by others: warned about
  kv::ServiceSettings s = kv::LoadServiceSettings(dir_.string());
  kv::SetLogFile("");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // An empty log would pass the search below without proving anything.
  EXPECT_FALSE(text.str().empty()) << "the problems were logged";
  // Looking for a fragment instead of the whole key also catches a message that quotes a shortened
  // line.
  EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
}

// A folder or a FIFO named service.cfg: start-up does not wait on it, says so, and
// goes on with the defaults and the environment; nothing replaces it.
TEST_F(ServiceSettingsTest, SettingsFileThatIsNotAFileIsReportedAndLeftAlone) {
  struct Case {
    const char* what;
    bool fifo;
  } cases[] = {{"FIFO", true}, {"folder", false}};
  const fs::path file = dir_ / "service.cfg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before leaves a FIFO here, and both mkfifo and create_directory would fail on an
    // existing name.
    fs::remove_all(file);
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // loader that opened it that way would hang the test.
    if (c.fifo)
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else
      ASSERT_TRUE(fs::create_directory(file));
    setenv("KORVALIN_API_URL", "https://env.example/v1/chat/completions", 1);
    const std::string log = Capture([&] {
      kv::ServiceSettings s = kv::LoadServiceSettings(dir_.string());
      EXPECT_EQ(s.url, "https://env.example/v1/chat/completions");
      EXPECT_EQ(s.model, "lite");
      EXPECT_TRUE(s.keys.empty());
    });
    EXPECT_NE(log.find(c.fifo ? "service.cfg is not a regular file" : "service.cfg is a folder"), std::string::npos)
        << log;
    // A missing file gets a template, but an entry of the wrong kind must still be there,
    // unchanged in kind, after the load.
    EXPECT_TRUE(c.fifo ? fs::is_fifo(file) : fs::is_directory(file));
  }
}

// Every line counts, however long the lines before it; an over-long line is named
// by its number and skipped, and a file past the bound is refused whole.
TEST_F(ServiceSettingsTest, LongLinesAreSkippedAndTheRestStillCounts) {
  const fs::path file = dir_ / "service.cfg";
  {
    std::ofstream out(file, std::ios::binary);
    out << "model=m1\n"
        << "note=" << std::string(2 << 20, 'x') << "\n"
        << "url=https://api.example.com/v1/chat/completions\n"
        << "key=" << std::string(kv::kMaxServiceSettingsLine, 'k') << "\n"
        << "key=k1\n";
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  std::string log = Capture([&] {
    kv::ServiceSettings s = kv::LoadServiceSettings(dir_.string());
    EXPECT_EQ(s.model, "m1");
    EXPECT_EQ(s.url, "https://api.example.com/v1/chat/completions");
    EXPECT_EQ(s.keys, std::vector<std::string>{"k1"});
  });
  EXPECT_NE(log.find("line 2 is longer than"), std::string::npos) << log;
  EXPECT_NE(log.find("line 4 is longer than"), std::string::npos) << log;

  // Past the bound: nothing of it is used.
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    // The added bytes alone equal the bound, so the file exceeds it whatever it held before. They
    // start on a new line as a comment, so the missing settings can be put down to the size.
    out << std::string(kv::kMaxServiceSettingsBytes, '#');
  }
  log = Capture([&] {
    kv::ServiceSettings s = kv::LoadServiceSettings(dir_.string());
    EXPECT_EQ(s.model, "lite");
    EXPECT_TRUE(s.url.empty());
    EXPECT_TRUE(s.keys.empty());
  });
  EXPECT_NE(log.find("service.cfg is larger than"), std::string::npos) << log;
}

// A key variable holding nothing usable is named in the warning and leaves the
// file's keys in place.
TEST_F(ServiceSettingsTest, UnusableKeyVariableFallsBackToTheFileKeys) {
  std::ofstream(dir_ / "service.cfg") << "key=filekey1\nkey=filekey2\n";
  fs::permissions(dir_ / "service.cfg", fs::perms::owner_read | fs::perms::owner_write);
  const std::string secret = "zzzzsecret";
  for (const char* variable : {"KORVALIN_API_KEY", "OPENAI_API_KEY"}) {
    SCOPED_TRACE(variable);
    // Clears the variable of the previous round, so the warning can come from just the one being
    // tried.
    for (const char* v : kVars) unsetenv(v);
    // Both entries of the list are unusable: the first has blanks inside, the second ends in a
    // control character.
    setenv(variable, (secret + " with blanks, " + secret + "\x01").c_str(), 1);
    const std::string log = Capture([&] {
      kv::ServiceSettings s = kv::LoadServiceSettings(dir_.string());
      EXPECT_EQ(s.keys, (std::vector<std::string>{"filekey1", "filekey2"}));
    });
    EXPECT_NE(log.find(std::string(variable) + " holds no usable API key"), std::string::npos) << log;
    // These keys did not come from the file, so the warning must name the variable and not a
    // made-up line number.
    EXPECT_EQ(log.find("line 0"), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
}

TEST_F(ServiceSettingsTest, ChannelsPickTheirKeys) {
  kv::ServiceSettings s;
  EXPECT_EQ(kv::ChannelKey(s, 1), "");
  s.keys = {"k0", "k1", "k2"};
  EXPECT_EQ(kv::ChannelKey(s, 1), "k0");
  EXPECT_EQ(kv::ChannelKey(s, 2), "k0") << "no configured index: both use the first key";
  s.keyIndexSet = true;
  // Channel 1 takes the configured index and channel 2 the one after it, wrapping at the end: with
  // three keys, 2 gives k2 and then k0.
  s.keyIndex = 2;
  EXPECT_EQ(kv::ChannelKey(s, 1), "k2");
  EXPECT_EQ(kv::ChannelKey(s, 2), "k0");
  // An index past the list wraps as well: 7 modulo 3 is 1, so channel 1 gets k1.
  s.keyIndex = 7;
  EXPECT_EQ(kv::ChannelKey(s, 1), "k1");
}

TEST_F(ServiceSettingsTest, UrlsAndKeysAreChecked) {
  struct Case {
    const char* url;
    bool usable;
  } urls[] = {
      {"https://api.example.com/v1/chat/completions", true},
      {"http://127.0.0.1:8089/v1/chat/completions", true},
      {"http://localhost/v1/chat/completions", true},
      {"http://[::1]:80/v1", true},
      {"http://api.example.com/v1/chat/completions", false},  // the key would travel in the clear
      {"http://127.0.0.1.evil.example/v1", false},
      {"http://user@127.0.0.1/v1", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https://a.example/v1 chat", false},
      {"", false},
  };
  for (const auto& c : urls) EXPECT_EQ(kv::IsUsableServiceUrl(c.url), c.usable) << c.url;
  // 105 characters is the longest key accepted; one more is refused.
  EXPECT_TRUE(kv::IsUsableApiKey(std::string(105, 'k')));
  EXPECT_FALSE(kv::IsUsableApiKey(std::string(106, 'k')));
  // A line break inside a key would end the header it is sent in and begin another.
  EXPECT_FALSE(kv::IsUsableApiKey("key\r\nX-Injected: 1"));
}

// A keyring that is not ready at first (locked at log-in, its service still
// starting) and answers later.
struct LateKeyring final : kv::SecretStore {
  // Atomic because the start-up reading can run on another thread while the test polls and changes
  // these.
  std::atomic<bool> ready{false};
  std::atomic<int> asked{0};
  bool Available() override { return ready; }
  bool StoreKeys(const std::vector<std::string>&) override { return false; }
  bool LoadKeys(std::vector<std::string>* keys) override {
    // Counted before the ready check, so failed readings show up too.
    ++asked;
    if (!ready) return false;
    *keys = {"keyring-key-0123456789"};
    return true;
  }
};

TEST(KeyringKeys, AKeyringNotReadyAtStartIsAskedAgainWithABackOff) {
  kv::HeadlessPlatform platform;
  kv::SetPlatform(&platform);
  kvtest::FreshWriting writing;
  auto keyring = std::make_shared<LateKeyring>();
  kv::SetSecretStore(keyring);
  kv::ServiceSettings s;
  s.url = "https://api.example.com/v1/chat/completions";
  s.keysInKeyring = true;
  kv::SetServiceSettings(kvtest::W(), s);
  kv::BeginLoadingKeyringKeys(kvtest::W());
  // Waits up to 5 seconds (500 times 10 ms) for the start-up reading to reach the keyring.
  for (int i = 0; i < 500 && keyring->asked == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the start-up reading has failed
  // The clock is passed in, so the back-off is tested by adding to t0 and not by waiting.
  const uint64_t t0 = 1000000;
  EXPECT_FALSE(kv::WaitForKeyringKeys(kvtest::W(), t0));  // not ready: asked again at once, still nothing
  const int asks = keyring->asked;
  EXPECT_GE(asks, 2);
  keyring->ready = true;
  // The keyring would answer now, but 1000 ms is less than the first wait of 5000 ms, so the count
  // of asks must not move.
  EXPECT_FALSE(kv::WaitForKeyringKeys(kvtest::W(), t0 + 1000)) << "within the back-off nothing is asked";
  EXPECT_EQ(keyring->asked, asks);
  // Exactly at the end of the wait counts as due.
  EXPECT_TRUE(kv::WaitForKeyringKeys(kvtest::W(), t0 + kv::KeyringRetryWaitMs(1)));
  EXPECT_EQ(kv::CurrentServiceSettings(kvtest::W()).keys, std::vector<std::string>{"keyring-key-0123456789"});
  EXPECT_EQ(kv::KeyringRetryWaitMs(1), 5000u);
  // The wait grows with failed tries but is capped at 300 seconds.
  EXPECT_EQ(kv::KeyringRetryWaitMs(20), 300000u);
  kv::SetSecretStore(nullptr);
  // The platform is a local of this test, so the registered pointer must be cleared before it goes
  // out of scope.
  kv::SetPlatform(nullptr);
}

}  // namespace
