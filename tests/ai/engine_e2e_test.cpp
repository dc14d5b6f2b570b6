// One engine's article cycle end to end: the real HTTP client against the local chat
// service on 127.0.0.1, over HTTP and HTTPS, with the failures a service can give.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "ai/article_checks.h"
#include "ai/article_file.h"
#include "ai/chat_channel.h"
#include "ai/connection_test.h"
#include "ai/engine_cycle.h"
#include "ai/engine_slot.h"
#include "ai/key_pool.h"
#include "ai/service_settings.h"
#include "ai/usage_meter.h"
#include "ai/writing_options.h"
#include "local_chat_service.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "storage/storage_state.h"
#include "support/chinese_corpus.h"
#include "support/writing_fixture.h"

namespace {

namespace fs = std::filesystem;
using kv::CycleEvent;
using kvtest::E;
using kvtest::ServiceScript;
using kvtest::W;

// SetUp puts this key in the settings, so the local service sees it in the Authorization header.
// Its exact text matters further down: the 401 case has the service echo it and expects *** in its
// place, and the ledger checks search each new row for it and must not find it.
const char kKey[] = "test-key-0123456789";
// The writing day these tests write on (the frame would hand it in).
constexpr int32_t kDay = 20261216;

// Returns the file byte for byte, so CRLF line ends and GBK text can be compared exactly. A path
// that cannot be opened gives an empty string instead of an error, and the caller's comparison
// then fails.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Slots hold titles and replies in GBK while the expected strings here are UTF-8, so slot text
// goes through this before it is compared.
std::string U(const std::string& gbk) { return kv::GbkToUtf8(gbk); }

// Binds to port 0 on the loopback address, which has the kernel pick an unused port, reads the
// number back and closes the socket again. Nothing listens there afterwards, so a connection to it
// is refused.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname reads the buffer size from len and writes the real one back, so it has to be set
  // before the call.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port comes back in network byte order and has to be turned round before it can go into a
  // URL.
  return ntohs(a.sin_port);
}

// Gives each test a fresh writing state, a text folder of its own and a running local service.
// There is no frame loop: the tests are the frame, and an engine gets on only when they call
// EngineCycleStep, while the request itself runs on a worker thread. What is awaited from a worker
// is therefore polled with a deadline.
class EngineCycleTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, since making certificates is slow work to repeat. The process
  // id in the folder name keeps two runs at the same time apart. A failure to make certificates is
  // only recorded here: the tests that need TLS assert haveCerts_ themselves, so the others still
  // run without openssl.
  static void SetUpTestSuite() {
    ASSERT_EQ(kv::InitNetwork(), 0);
    base_ = fs::temp_directory_path() / ("kv_engine_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "certs");
    haveCerts_ = kvtest::MakeTestCertificates((base_ / "certs").string(), &certs_);
  }
  static void TearDownTestSuite() { fs::remove_all(base_); }

  // The order counts: the slot tables must exist before a slot can be made, the text path before
  // an article is saved, and the service must have started before its URL is read into the
  // settings.
  void SetUp() override {
    ASSERT_EQ(kv::AllocateSlotTables(W()), 0);
    W().day = kDay;
    W().local = kv::LocalTime{2026, 12, 16, 14, 30, 0, 3, 0};
    // Named after the running test, so the file counts in one test cannot see articles written by
    // another.
    text_ = base_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(text_ / "scene");
    kv::SetTextPath(W(), text_.string());
    // The transport tests write short sample answers: no minimum length here (the
    // checks' own tests below set it).
    kv::ArticleCheckSettings checks;
    checks.minChars = 0;
    kv::Guard().Configure(checks, {kv::Utf8ToGbk("国家级"), kv::Utf8ToGbk("最佳")});
    // The quotes and the tab in the material are there for the JSON escaping, and the newline
    // after the first option for the joining of lines. ArticleOverHttp looks for both in the
    // request body, so a change here has to be made there too.
    ASSERT_EQ(
        kv::SaveWritingOptions(kv::Utf8ToGbk("墨隼手机\n"), kv::Utf8ToGbk("夜拍好\n续航长"), kv::Utf8ToGbk("影像"),
                               kv::Utf8ToGbk("材料：\"引号\"\t制表"), (text_ / "scene").string()),
        0);
    ASSERT_TRUE(service_.Start());
    settings_ = kv::ServiceSettings();
    settings_.url = service_.Url();
    settings_.keys = {kKey};
    settings_.connectTimeoutSeconds = 3;
    // Much shorter than the 5000 ms for which the stall scripts go silent, so the client's timeout
    // ends those requests and not the script running on.
    settings_.stallTimeoutSeconds = 1;
    kv::SetServiceSettings(settings_);
  }

  // An engine without a running slot passes at once, so this costs nothing after a test that ended
  // its articles. After a test that left a request open it takes the result over before the
  // service stops.
  void TearDown() override {
    // Let running workers end before the service and the slots go.
    for (int e = 1; e <= 2; ++e) WaitFinished(e, 30000);
    service_.Stop();
  }

  // Steps the engine until its running slot is taken over or the time is up. It does not report
  // which of the two happened, so a caller that cares checks the slot afterwards.
  static void WaitFinished(int e, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (E(e).cycle.runningSlot >= 0 && std::chrono::steady_clock::now() < end) {
      // A frame time at or past notBeforeMs keeps a failure wait from holding up the step.
      uint64_t now = std::max(kv::MonotonicMs(), E(e).cycle.notBeforeMs);
      kv::EngineCycleStep(W(), E(e), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Raises the engine's start request and runs its frames until the article ends.
  // `now` is past any failure wait so consecutive failures can be driven at once.
  CycleEvent RunArticle(int e, uint64_t* finishedAt = nullptr) {
    E(e).cycle.startRequest = 1;
    uint64_t now = std::max(kv::MonotonicMs(), E(e).cycle.notBeforeMs);
    // The first step has to give Started. Another event, such as Waiting during a back-off or a
    // failure at once, goes straight to the caller, as there is no request to follow.
    CycleEvent first = kv::EngineCycleStep(W(), E(e), now);
    if (first != CycleEvent::Started) return first;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      // Keeps the frame time from going backwards. If the real clock says 1000 and the engine
      // waits until 6000, the article starts at 6000 and the frames stay there until the real
      // clock has caught up.
      now = std::max(kv::MonotonicMs(), now);
      CycleEvent ev = kv::EngineCycleStep(W(), E(e), now);
      if (ev == CycleEvent::Finished || ev == CycleEvent::Failed) {
        // This is the frame time of the last step, which can be ahead of the real clock. The
        // engine counts its next wait from it, so the back-off checks have to measure from here to
        // get exact figures.
        if (finishedAt) *finishedAt = now;
        return ev;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Reached only when 20 seconds went by without an end, so None from here means a hung article.
    return CycleEvent::None;
  }

  // The article files of the day folders, or of their `shelf` subfolders.
  std::vector<fs::path> ArticleFiles(const std::string& shelf = "") {
    std::vector<fs::path> out;
    if (!fs::exists(text_)) return out;
    for (auto& d : fs::directory_iterator(text_)) {
      // The scene folder lies inside the text folder and is not a day folder, so it must not add
      // to the count.
      if (!d.is_directory() || d.path().filename() == "scene") continue;
      // With a shelf given, day/shelf is read in place of the day folder, and days without that
      // shelf are skipped below.
      const fs::path folder = shelf.empty() ? d.path() : d.path() / shelf;
      if (!fs::is_directory(folder)) continue;
      // Does not go into subfolders, so an article set aside on a shelf is not counted among the
      // day's kept ones. The tests depend on that when they expect an empty list beside one file
      // on a shelf.
      for (auto& f : fs::directory_iterator(folder))
        if (f.is_regular_file() && f.path().extension() == ".txt") out.push_back(f.path());
    }
    return out;
  }

  // Checks one kept article everywhere it leaves a trace: slot, channel, day's count and file. It
  // fits only the first article of a test, since it expects a count of 1, a single file and the
  // first serial number.
  void ExpectArticle(int e, int slot, const std::string& replyUtf8) {
    const kv::EngineSlot& s = kv::Slot(E(e), slot);
    EXPECT_EQ(U(kv::CopySlotReply(W(), E(e), slot)), replyUtf8);
    // The title is the reply's first line. For a reply without a newline find gives npos and
    // substr the whole text, so the title would be all of it.
    EXPECT_EQ(U(s.title), replyUtf8.substr(0, replyUtf8.find('\n')));
    EXPECT_EQ(kv::LoadSlotState(s), kv::kSlotFinished);
    EXPECT_EQ(E(e).channel.status.load(), kv::kChannelIdle);
    EXPECT_EQ(W().dailyCount, 1);
    auto files = ArticleFiles();
    ASSERT_EQ(files.size(), 1u);
    // The serial starts at 1000 because storage_ is new for each test. A second article would be
    // named 1001_.
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("1000_[0-9]{4}\\.txt")));
    EXPECT_EQ(files[0].parent_path().filename().string(), std::to_string(kDay));
    // The file differs from the reply in three ways: each newline becomes CRLF, three more CRLF
    // follow the text, and the whole is GBK. "A\nB" would be stored as A, CRLF, B, then three
    // CRLF.
    std::string crlf;
    for (char c : replyUtf8) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ReadAll(files[0]), kv::Utf8ToGbk(crlf + "\r\n\r\n\r\n"));
  }

  // A failed slot: its title, its reply starting with the service's message (the
  // failure itself when there is none) and saying when the engine tries again.
  void ExpectFailed(int e, int slot, const char* title, const char* message) {
    const kv::EngineSlot& s = kv::Slot(E(e), slot);
    EXPECT_EQ(U(s.title), title);
    std::string reply = U(kv::CopySlotReply(W(), E(e), slot));
    // rfind with position 0 can match only at the start, so this is a starts-with test. An empty
    // message means the service said nothing, and then the reply has to open with the title.
    EXPECT_EQ(reply.rfind(*message ? message : title, 0), 0u) << reply;
    EXPECT_NE(reply.find("秒后"), std::string::npos) << reply;
    EXPECT_NE(reply.find("再次尝试"), std::string::npos) << reply;
    EXPECT_TRUE(kv::SlotMarks(E(e), slot) & kv::kSlotMarkFailed);
    EXPECT_EQ(kv::LoadSlotState(s), kv::kSlotFinished);
    EXPECT_EQ(E(e).channel.status.load(), kv::kChannelIdle);
    // These last two checks make the helper usable only while no article has been kept. A test
    // that kept one earlier has to reset the count and remove the day folder first.
    EXPECT_EQ(W().dailyCount, 0) << "a failed request is not an article";
    EXPECT_TRUE(ArticleFiles().empty()) << "no file for a failed request";
  }

  static inline fs::path base_;
  static inline bool haveCerts_ = false;
  static inline kvtest::TestCertificates certs_;
  kv::StorageState storage_;  // the serial generator the slots draw from
  // Built from storage_, so it must be declared after it. Members are destroyed in reverse order,
  // which takes this one away first.
  kv::CurrentStorage currentStorage_{storage_};
  fs::path text_;
  kvtest::LocalChatService service_;
  kv::ServiceSettings settings_;
  kvtest::FreshWriting writing_;  // declared last: it goes first, its workers joined
};

// The same text as the three content events in StreamedArticle put together, so the two must
// change together. It mixes Chinese, ASCII quotes and an English line so that both the escaping
// and the GBK conversion have something to do.
const std::string kArticle = "《墨隼手机：夜色里的光》\n夜拍清晰，\"续航\"持久。\nA line in English.";

// Puts comments and a reasoning event between the content events. None of these may reach the
// reply, which has to equal kArticle. The piece size sets where the stream is cut: 7 bytes falls
// inside events and inside three-byte UTF-8 characters, so the reader has to join them again.
ServiceScript StreamedArticle(bool crlf, size_t piece) {
  ServiceScript s;
  s.body = kvtest::SseComment("keep-alive", crlf) + kvtest::SseReasoning("先想想标题", crlf) +
           kvtest::SseContent("《墨隼手机：夜色里的光》\n", crlf) + kvtest::SseComment("ping", crlf) +
           kvtest::SseContent("夜拍清晰，\"续航\"持久。\n", crlf) + kvtest::SseContent("A line in English.", crlf) +
           kvtest::SseDone(crlf);
  s.pieceSize = piece;
  s.pieceDelayMs = 1;
  return s;
}

TEST_F(EngineCycleTest, ArticleOverHttp) {
  service_.SetScript(StreamedArticle(/*crlf=*/true, /*piece=*/7));
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  int slot = kv::SlotCount(E(1)) - 1;
  ExpectArticle(1, slot, kArticle);
  EXPECT_EQ(U(kv::Slot(E(1), slot).title), "《墨隼手机：夜色里的光》") << "book-title marks stay in the title";

  // What the service received.
  auto reqs = service_.Requests();
  // Exactly one request: a first try that works must not be followed by another.
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/chat/completions");
  EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // 99 stands for not found. If Authorization were absent it would stay at 99, and the comparison
  // below would fail.
  size_t auth = 99, type = 99;
  for (size_t i = 0; i < r.headers.size(); ++i) {
    if (r.headers[i].first == "Authorization") auth = i;
    if (r.headers[i].first == "Content-Type") type = i;
  }
  EXPECT_LT(auth, type) << "the two header lines in their order";
  // The stored prompt keeps its line breaks while the request carries it on one line, so they are
  // turned into spaces before the expected body is built. Comparing with the raw prompt would
  // fail.
  std::string prompt = kv::Slot(E(1), slot).prompt;
  std::string text = U(prompt);
  for (char& c : text)
    if (c == '\n') c = ' ';
  // The test names no model, so this also pins the default one. The whole body is compared, layout
  // included.
  EXPECT_EQ(r.body, kv::BuildRequestBody("lite", text, /*includeUsage=*/true));
  EXPECT_NE(r.body.find("写作目标：墨隼手机 文章题目："), std::string::npos);
  // Quotes must arrive as \" and the tab as the two characters \t. The closing brackets after it
  // show that the material is the last thing in the message.
  EXPECT_NE(r.body.find("材料：\\\"引号\\\"\\t制表\"}]\n}"), std::string::npos);
}

TEST_F(EngineCycleTest, ArticleOverHttpsWithTheTestCa) {
  ASSERT_TRUE(haveCerts_) << "openssl could not make the test certificates";
  // The service from SetUp speaks plain HTTP. It is started again with a certificate, and the URL
  // must be read anew afterwards because the old one names the HTTP service.
  service_.Stop();
  ASSERT_TRUE(service_.Start(0, certs_.certFile, certs_.keyFile));
  service_.SetScript(StreamedArticle(false, 64));
  settings_.url = service_.Url();
  settings_.model = "my-model";

  // Without the test CA the certificate is not trusted: a failed slot.
  kv::SetServiceSettings(settings_);
  // The failure has to come first, since ExpectFailed wants a day without articles. RunArticle
  // then moves its clock past the resulting wait, so the second try can start at once.
  ASSERT_EQ(RunArticle(1), CycleEvent::Failed);
  ExpectFailed(1, kv::SlotCount(E(1)) - 1, "请求失败：TLS 错误", "");

  settings_.caFile = certs_.caFile;
  kv::SetServiceSettings(settings_);
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  ExpectArticle(1, kv::SlotCount(E(1)) - 1, kArticle);
  auto reqs = service_.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_NE(reqs.back().body.find("\"model\": \"my-model\","), std::string::npos);
}

// Runs eight kinds of failure one after the other on the same engine without resetting it, so each
// adds to the back-off of the one before, and then checks that a success ends it.
TEST_F(EngineCycleTest, FailedRequestsAreFailedSlotsAndBackOff) {
  int closedPort = FreePort();
  struct Case {
    const char* name;
    ServiceScript script;
    bool noService;
    const char* title;
    const char* message;
    // What FailureWaitMs is given for the expected wait; -1 stands for an answer without a
    // Retry-After.
    int retryAfter;
  };
  auto status = [](int code, const std::string& body, int retryAfter = -1) {
    ServiceScript s;
    s.status = code;
    s.body = body;
    s.retryAfter = retryAfter;
    return s;
  };
  // Both positions are byte offsets into the body, and -1 turns them off. A stall at byte 0 sends
  // no text at all, and a break at byte 12 comes inside the first event, so neither leaves
  // anything worth keeping.
  auto stream = [](const std::string& body, long stallAt = -1, long disconnectAt = -1) {
    ServiceScript s;
    s.body = body;
    s.stallAtByte = stallAt;
    s.stallMs = 5000;
    s.disconnectAtByte = disconnectAt;
    return s;
  };
  // The order matters to the waits, which run 5, 10, 20, 40, 80, 160 and 300 seconds for the first
  // seven. The 429 stands eighth, where the doubling would give 300 seconds, so the expected 42
  // can come only from its Retry-After.
  Case cases[] = {
      {"401", status(401, kvtest::ErrorBody(std::string("Incorrect API key provided: ") + kKey)), false,
       "请求失败：HTTP 401", "Incorrect API key provided: ***", -1},
      {"500", status(500, kvtest::ErrorBody("服务器忙")), false, "请求失败：HTTP 500", "服务器忙", -1},
      {"error event", stream(kvtest::SseComment() + kvtest::SseError("model overloaded")), false, "请求失败：服务报错",
       "model overloaded", -1},
      {"stall", stream(kvtest::SseStream({"never"}), 0), false, "请求失败：超时", "", -1},
      {"disconnect", stream(kvtest::SseStream({"never"}), -1, 12), false, "请求失败：连接中断", "", -1},
      {"empty answer", stream(kvtest::SseReasoning("only thinking") + kvtest::SseDone()), false, "请求失败：回复为空",
       "", -1},
      {"no connection", ServiceScript(), true, "请求失败：无法连接", "", -1},
      {"429", status(429, kvtest::ErrorBody("slow down"), 42), false, "请求失败：HTTP 429", "slow down", 42},
  };
  int failures = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.url =
        c.noService ? "http://127.0.0.1:" + std::to_string(closedPort) + "/v1/chat/completions" : service_.Url();
    // The frame clock below jumps past the engine's wait; the key pool rests on the
    // real monotonic clock, so each case starts with its key fresh.
    kv::SetPoolKeys(W().keys, {}, 0);
    kv::SetServiceSettings(settings_);
    service_.SetScript(c.script);
    uint64_t at = 0;
    ASSERT_EQ(RunArticle(1, &at), CycleEvent::Failed);
    ExpectFailed(1, kv::SlotCount(E(1)) - 1, c.title, c.message);
    ++failures;
    EXPECT_EQ(E(1).cycle.consecutiveFailures, failures);
    // Measured from the frame time at which the failure was taken over, so the whole wait is still
    // left and can be compared exactly. The real clock would give another figure.
    EXPECT_EQ(kv::EngineWaitRemainingMs(E(1), at), kv::FailureWaitMs(failures, c.retryAfter));
  }
  // 5 s doubling up to 5 minutes; a Retry-After replaces it within that range.
  EXPECT_EQ(kv::FailureWaitMs(1, -1), 5000u);
  EXPECT_EQ(kv::FailureWaitMs(2, -1), 10000u);
  EXPECT_EQ(kv::FailureWaitMs(7, -1), 300000u);
  // Forty doublings of 5000 would not fit in 64 bits, so this also shows that the cap holds long
  // after plain doubling would have overflowed.
  EXPECT_EQ(kv::FailureWaitMs(40, -1), 300000u);
  EXPECT_EQ(kv::FailureWaitMs(3, 42), 42000u);
  // A Retry-After of 0 is still an answer from the service, unlike -1. It is raised to the 5
  // second minimum and does not mean an immediate retry.
  EXPECT_EQ(kv::FailureWaitMs(3, 0), 5000u);
  EXPECT_EQ(kv::FailureWaitMs(3, 100000), 300000u);

  // During the wait a start is dropped without a request.
  size_t before = service_.RequestCount();
  E(1).cycle.startRequest = 1;
  // Uses the real clock on purpose. The cases above drove the frame time far ahead, so by the real
  // clock the engine is still well inside its wait.
  EXPECT_EQ(kv::EngineCycleStep(W(), E(1), kv::MonotonicMs()), CycleEvent::Waiting);
  EXPECT_FALSE(kv::EngineFree(E(1), kv::MonotonicMs()));
  EXPECT_EQ(service_.RequestCount(), before);

  // A success returns to the normal pause (a fresh pool: the key rests after its 429).
  settings_.url = service_.Url();
  kv::SetPoolKeys(W().keys, {}, 0);
  kv::SetServiceSettings(settings_);
  service_.SetScript(StreamedArticle(false, 0));
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  EXPECT_EQ(E(1).cycle.consecutiveFailures, 0);
  // Asked at the real clock, which lies before the waits set by the failures. The engine can be
  // free here only if the success cleared them.
  EXPECT_TRUE(kv::EngineFree(E(1), kv::MonotonicMs()));
  EXPECT_EQ(W().dailyCount, 1);
}

// Once some text has arrived, a broken stream is no longer a failed request: the article ends as
// Finished, but on the shelf for unfinished ones. The same breaks before the first text are
// failures in the test above.
TEST_F(EngineCycleTest, StreamBrokenAfterTextKeepsTheText) {
  std::string first = kvtest::SseContent("《半篇》\n已经写下的");
  struct Case {
    const char* name;
    long stallAt, disconnectAt;
    // The expected title: the mark for unfinished, the reason for the break, then the article's
    // own title.
    const char* row;
  } cases[] = {{"disconnect", -1, static_cast<long>(first.size()), "未完成 连接中断：《半篇》"},
               {"stall", static_cast<long>(first.size()), -1, "未完成 超时：《半篇》"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases write on the same day, so the first one's file has to go before the second counts
    // one.
    fs::remove_all(text_ / std::to_string(kDay));
    ServiceScript s;
    // first.size() is the offset just after the first event, so that event arrives whole and
    // nothing of the second does.
    s.body = first + kvtest::SseContent("never arrives") + kvtest::SseDone();
    s.stallAtByte = c.stallAt;
    s.stallMs = 5000;
    s.disconnectAtByte = c.disconnectAt;
    service_.SetScript(s);
    ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
    // Kept, but as an unfinished article: its own subfolder, not counted.
    const int slot = kv::SlotCount(E(1)) - 1;
    EXPECT_EQ(U(kv::CopySlotReply(W(), E(1), slot)), "《半篇》\n已经写下的");
    EXPECT_EQ(U(kv::Slot(E(1), slot).title), c.row);
    EXPECT_TRUE(kv::SlotMarks(E(1), slot) & kv::kSlotMarkSetAside);
    EXPECT_TRUE(E(1).channel.outcome.brokenAfterText);
    EXPECT_EQ(W().dailyCount, 0);
    EXPECT_TRUE(ArticleFiles().empty());
    EXPECT_EQ(ArticleFiles("未完成").size(), 1u);
  }
}

// Covers failures that come before a request is sent. The service must have seen none at the end,
// and each one still has to leave a finished slot that tells the user what to do, or the engine
// would stay busy with it.
TEST_F(EngineCycleTest, MissingSettingsAndStartFailuresFinishAsFailedSlots) {
  settings_.keys.clear();
  settings_.url = "https://api.example.com/v1/chat/completions";  // a service elsewhere needs a key
  kv::SetServiceSettings(settings_);
  ASSERT_EQ(RunArticle(2), CycleEvent::Failed);
  // Without a service the slot says what to set and where.
  ExpectFailed(2, kv::SlotCount(E(2)) - 1, "请求失败：未设置 API 密钥", "请设置聊天服务：");
  std::string help = U(kv::CopySlotReply(W(), E(2), kv::SlotCount(E(2)) - 1));
  for (const char* part : {"service.cfg", "url=", "key=", "KORVALIN_API_URL", "KORVALIN_API_KEY"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  settings_.keys = {kKey};
  settings_.url = "http://api.example.com/v1/chat/completions";  // the key would go out in the clear
  kv::SetServiceSettings(settings_);
  ASSERT_EQ(RunArticle(2), CycleEvent::Failed);
  ExpectFailed(2, kv::SlotCount(E(2)) - 1, "请求失败：服务地址无效", "请设置聊天服务：");
  EXPECT_EQ(service_.RequestCount(), 0u);

  // A request that could not start (status -2) does not stall its engine.
  int slot = kv::CreateSlot(E(2), "x");
  // Builds by hand what a failed start leaves behind: a running slot and a channel whose status
  // says so, with no worker that could ever finish it. Only the next step can free the engine.
  kv::StoreSlotState(kv::Slot(E(2), slot), kv::kSlotRunning);
  E(2).cycle.runningSlot = slot;
  E(2).channel.status.store(kv::kChannelStartFailed);
  EXPECT_FALSE(kv::EngineFree(E(2), kv::MonotonicMs())) << "the failed start is taken over first";
  E(2).cycle.startRequest = 1;  // the countdown may have raised a start meanwhile
  // The step has to deal with the failed start before the new start request. Started here would
  // mean that the old slot was left running for good.
  EXPECT_EQ(kv::EngineCycleStep(W(), E(2), kv::MonotonicMs()), CycleEvent::Failed);
  ExpectFailed(2, slot, "请求失败：无法启动请求", "");
  EXPECT_EQ(E(2).cycle.runningSlot, -1);
}

// The whole answer the script in BothEnginesStreamAtOnce gives an engine: for engine 1 it runs
// from 壹0 to 壹39, each followed by a space. The two use different characters, so text that strays
// into the other's slot shows up.
std::string Expected(int e) {
  std::string s;
  for (int i = 0; i < 40; ++i) s += std::string(e == 2 ? "贰" : "壹") + std::to_string(i) + " ";
  return s;
}

TEST_F(EngineCycleTest, FullTableMakesRoomWithItsOldestFinishedArticle) {
  settings_.url.clear();  // fails at once, without the network
  kv::SetServiceSettings(settings_);
  // Takes slot 0, which leaves 1 to 999 for the loop below and fills the table of 1000.
  kv::CreateWelcomeSlots(W(), "f", "w");
  for (int i = 1; i < kv::kSlotsPerEngine; ++i) {
    int s = kv::CreateSlot(E(1), ("s" + std::to_string(i)).c_str());
    // Slot 1 is still new (no request ran in it): it is not a finished article.
    if (i != 1) kv::StoreSlotState(kv::Slot(E(1), s), kv::kSlotFinished);
  }
  // Starting needs a slot and the table is full. Slot 0 is the welcome text and slot 1 has not
  // run, so s2 goes, s3 moves from index 3 to 2 and the new slot lands at 999.
  ASSERT_EQ(RunArticle(1), CycleEvent::Failed);
  EXPECT_EQ(kv::SlotCount(E(1)), 1000);
  EXPECT_EQ(U(kv::Slot(E(1), 0).title), "欢迎您使用！") << "the welcome slot stays";
  EXPECT_STREQ(kv::Slot(E(1), 1).title, "s1");
  EXPECT_STREQ(kv::Slot(E(1), 2).title, "s3") << "s2, the oldest finished article, made room";
  EXPECT_EQ(U(kv::Slot(E(1), 999).title), "请求失败：未设置服务地址");
  EXPECT_EQ(E(1).cycle.selectedSlot, 999);
}

// Deleting a slot while a request streams: the running slot is refused; a slot
// before it goes, and the worker keeps writing into its own (moved) slot.
TEST_F(EngineCycleTest, DeletingBeforeTheRunningSlotMovesItsWorkerAlong) {
  ServiceScript s;
  std::vector<std::string> parts;
  for (int i = 0; i < 60; ++i) parts.push_back("段" + std::to_string(i) + " ");
  s.body = kvtest::SseStream(parts);
  // Small pieces with a pause keep the stream open long enough for the deletions below to happen
  // in the middle of it.
  s.pieceSize = 24;
  s.pieceDelayMs = 3;
  service_.SetScript(s);
  // Three finished slots take indexes 0 to 2, so the running one gets index 3.
  for (const char* t : {"a", "b", "c"}) kv::StoreSlotState(kv::Slot(E(1), kv::CreateSlot(E(1), t)), kv::kSlotFinished);
  E(1).cycle.startRequest = 1;
  ASSERT_EQ(kv::EngineCycleStep(W(), E(1), kv::MonotonicMs()), CycleEvent::Started);
  ASSERT_EQ(E(1).cycle.runningSlot, 3);
  // The worker is still writing into this slot, so it cannot be taken away. Clearing the engine is
  // refused for the same reason, and the count after it shows that neither call removed anything.
  EXPECT_EQ(kv::RemoveSlot(W(), E(1), 3), -1) << "the running slot stays";
  EXPECT_EQ(kv::ClearEngine(E(1)), -1) << "clear while busy does nothing";
  EXPECT_EQ(kv::SlotCount(E(1)), 4);
  while (E(1).channel.status.load() != kv::kChannelReceiving) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Traced through: a, b, c, running loses index 0 and becomes b, c, running. Index 1 is now c,
  // and after it goes b, running is left, with the running slot at 1. The engine's running and
  // selected indexes must follow both moves.
  ASSERT_EQ(kv::RemoveSlot(W(), E(1), 0), 0);
  ASSERT_EQ(kv::RemoveSlot(W(), E(1), 1), 0);
  EXPECT_EQ(E(1).cycle.runningSlot, 1);
  EXPECT_EQ(E(1).cycle.selectedSlot, 1) << "the selection stays on its article";
  WaitFinished(1, 20000);
  std::string all;
  for (auto& p : parts) all += p;
  EXPECT_EQ(U(kv::CopySlotReply(W(), E(1), 1)), all);
  EXPECT_STREQ(kv::Slot(E(1), 0).title, "b");
  // The answer has no newline, so its first line, and with it the title, is the whole text.
  EXPECT_EQ(U(kv::Slot(E(1), 1).title), all);
  EXPECT_EQ(W().dailyCount, 1);
  // Allowed now that the article has been taken over; the same call was refused above while the
  // stream ran.
  EXPECT_EQ(kv::ClearEngine(E(1)), 0);
  EXPECT_EQ(kv::SlotCount(E(1)), 0);
}

// The text folder cannot be written: the article is held, not lost; its row says
// it waits, it is not counted, and once the folder can be written it is saved by
// itself, once, and counted then.
TEST_F(EngineCycleTest, AnArticleThatCannotBeSavedIsHeldAndSavedLater) {
  service_.SetScript(StreamedArticle(false, 0));
  // The text "folder" is a file: neither the day folder nor the article can be made.
  fs::path blocker = text_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  kv::SetTextPath(W(), blocker.string());
  // The held copy goes below the scene folder, which can still be written while the text path
  // cannot.
  W().saves.SetPendingRoots({(text_ / "scene").string()});
  // The shortest wait between tries, so that the short sleep further down is enough for the next
  // try to be due.
  W().saves.SetBackOff(1, 1);
  // Finished and not Failed, because the answer itself arrived. Only the saving waits, and that
  // shows in the title, the slot's mark and the queue.
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  int slot = kv::SlotCount(E(1)) - 1;
  EXPECT_EQ(W().dailyCount, 0);
  EXPECT_EQ(U(kv::Slot(E(1), slot).title), "待保存：《墨隼手机：夜色里的光》");
  EXPECT_TRUE(kv::SlotMarks(E(1), slot) & kv::kSlotMarkUnsaved);
  EXPECT_EQ(W().saves.Waiting(), 1);
  EXPECT_EQ(kv::OldestFinishedSlot(E(1)), -1) << "a waiting row is never reused";
  EXPECT_EQ(U(kv::CopySlotReply(W(), E(1), slot)), kArticle) << "the text stays in the slot";
  EXPECT_EQ(E(1).cycle.consecutiveFailures, 0) << "the service did its part: no back-off";
  size_t held = 0;
  // Adds 1 for each match, since a true comparison counts as 1.
  for (auto& f : fs::directory_iterator(text_ / "scene" / "待保存")) held += f.path().extension() == ".kvp";
  EXPECT_EQ(held, 1u) << "a copy beside the scene";
  // Batch writing pauses while it waits.
  kv::SetBatchWriting(W(), true);
  kv::WritingInputs in;
  in.nowMs = kv::MonotonicMs();
  in.date = kDay;
  // Makes the countdown run out, so a start is due in this very step. Without it None would prove
  // nothing, as no article would have been due anyway.
  E(1).countdown.elapsedMs = E(1).countdown.durationMs;
  kv::WritingReport r = kv::RunWritingStep(W(), in);
  EXPECT_FALSE(r.batchOn);
  EXPECT_EQ(r.event[0], CycleEvent::None) << "no article starts while one waits";
  kv::SetBatchWriting(W(), false);

  // The folder comes back.
  fs::remove(blocker);
  fs::create_directories(blocker);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This step does the retry, with no new request. The slot loses its mark and its waiting title,
  // and only now does the article count for the day.
  r = kv::RunWritingStep(W(), in);
  EXPECT_TRUE(r.saveNews);
  EXPECT_EQ(W().saves.Waiting(), 0);
  EXPECT_EQ(W().dailyCount, 1);
  EXPECT_EQ(U(kv::Slot(E(1), slot).title), "《墨隼手机：夜色里的光》");
  EXPECT_FALSE(kv::SlotMarks(E(1), slot) & kv::kSlotMarkUnsaved);
  size_t files = 0;
  // Searches all levels, because the article lies in a day folder below the path. Finding one file
  // shows that the retry did not save it twice.
  for (auto& d : fs::recursive_directory_iterator(blocker)) files += d.path().extension() == ".txt";
  EXPECT_EQ(files, 1u);
  EXPECT_TRUE(fs::is_empty(text_ / "scene" / "待保存")) << "the held copy goes once saved";
}

// Shutdown while both engines stream from a slow service: the transfers are
// aborted and both workers joined at once, long before the streams would end.
TEST_F(EngineCycleTest, StopRequestsEndsRunningTransfers) {
  ServiceScript s;
  // Enough pieces to outlast the test by far, so a quick return from StopRequests can come only
  // from aborting the transfers.
  std::vector<std::string> parts(400, "慢");
  s.body = kvtest::SseStream(parts);
  s.pieceSize = 8;
  s.pieceDelayMs = 20;  // about a minute in all
  service_.SetScript(s);
  for (int e = 1; e <= 2; ++e) {
    E(e).cycle.startRequest = 1;
    ASSERT_EQ(kv::EngineCycleStep(W(), E(e), kv::MonotonicMs()), CycleEvent::Started);
  }
  // Waits until both streams deliver data, so that the stop meets open transfers and not requests
  // still connecting.
  for (int e = 1; e <= 2; ++e)
    while (E(e).channel.status.load() != kv::kChannelReceiving)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto t0 = std::chrono::steady_clock::now();
  kv::StopRequests(W());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  for (int e = 1; e <= 2; ++e) {
    // Finished and not Idle, since no engine step has run since the stop to take the result over.
    // For the same reason runningSlot still names the slot that the next line reads.
    EXPECT_EQ(E(e).channel.status.load(), kv::kChannelFinished) << "the worker has ended";
    EXPECT_EQ(kv::LoadSlotState(kv::Slot(E(e), E(e).cycle.runningSlot)), kv::kSlotFinished);
  }
}

// Two workers write while this thread reads, so this is the test for the locking between them. It
// also covers what both share: the key pool, the serial numbers and the day's count.
TEST_F(EngineCycleTest, BothEnginesStreamAtOnce) {
  settings_.keys = {"key-engine-one", "key-engine-two"};
  settings_.keyIndexSet = true;
  settings_.keyIndex = 0;
  kv::SetServiceSettings(settings_);
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) {
    // The service cannot see which engine is asking and tells them apart by a phrase in the prompt
    // of engine 2.
    bool two = r.body.find("补充的材料") != std::string::npos;
    std::vector<std::string> parts;
    for (int i = 0; i < 40; ++i) parts.push_back(std::string(two ? "贰" : "壹") + std::to_string(i) + " ");
    ServiceScript s;
    s.body = kvtest::SseStream(parts);
    s.pieceSize = 16;
    s.pieceDelayMs = 1;
    return s;
  });
  E(1).cycle.startRequest = 1;
  E(2).cycle.startRequest = 1;
  uint64_t now = kv::MonotonicMs();
  ASSERT_EQ(kv::EngineCycleStep(W(), E(1), now), CycleEvent::Started);
  ASSERT_EQ(kv::EngineCycleStep(W(), E(2), now), CycleEvent::Started);
  E(1).cycle.startRequest = 1;
  // Calls EngineStart directly while a request is open. It must refuse before it makes a slot,
  // which the count of 1 below shows.
  EXPECT_EQ(kv::EngineStart(W(), E(1), now), CycleEvent::Busy) << "one request per channel";
  EXPECT_EQ(kv::SlotCount(E(1)), 1);

  // The drawing thread follows both streams while the workers write them.
  bool done[3] = {true, false, false};
  int receiving = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(done[1] && done[2]) && std::chrono::steady_clock::now() < end) {
    for (int e = 1; e <= 2; ++e) {
      if (done[e]) continue;
      CycleEvent ev = kv::EngineCycleStep(W(), E(e), kv::MonotonicMs());
      if (ev == CycleEvent::Receiving) {
        std::string partial = U(kv::CopySlotReply(W(), E(e), E(e).cycle.selectedSlot));
        ++receiving;
        // A reply that has caught part of a character, or a piece out of order, would not match
        // the start of the answer. An empty reply counts as a prefix too, so the first frames
        // pass.
        EXPECT_EQ(Expected(e).rfind(partial, 0), 0u) << "the reply is always a prefix of the answer";
      }
      ASSERT_NE(ev, CycleEvent::Failed);
      done[e] = ev == CycleEvent::Finished;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_TRUE(done[1] && done[2]);
  EXPECT_GT(receiving, 0);
  for (int e = 1; e <= 2; ++e) {
    EXPECT_EQ(U(kv::CopySlotReply(W(), E(e), kv::SlotCount(E(e)) - 1)), Expected(e));
  }
  EXPECT_EQ(W().dailyCount, 2) << "one each";
  auto files = ArticleFiles();
  ASSERT_EQ(files.size(), 2u);
  // Which engine ends first is open, so the names are sorted. The first five characters hold the
  // serial, and the rest of the name is left out of the comparison.
  std::vector<std::string> names;
  for (auto& f : files) names.push_back(f.filename().string().substr(0, 5));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1000_", "1001_"}));
  std::vector<std::string> auths;
  // One header for each key shows that the pool spread two simultaneous requests instead of giving
  // both to the first key.
  for (auto& r : service_.Requests()) auths.push_back(r.Header("Authorization"));
  std::sort(auths.begin(), auths.end());
  EXPECT_EQ(auths, (std::vector<std::string>{"Bearer key-engine-one", "Bearer key-engine-two"}));
}

// ---------------------------------------------------------------------------------
// What requests cost, and which keys carry them.
// ---------------------------------------------------------------------------------

std::string Data(const std::string& json) { return "data: " + json + "\n\n"; }

// Reads the rows of the ledger files in a folder, without their headers, which it checks on the
// way; a folder that does not exist gives no rows. The order of directory_iterator is not fixed,
// so the last row is the newest only while the folder holds a single file.
std::vector<std::string> LedgerRows(const fs::path& folder) {
  std::vector<std::string> rows;
  if (!fs::exists(folder)) return rows;
  for (auto& f : fs::directory_iterator(folder)) {
    std::istringstream in(ReadAll(f.path()));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", kv::LedgerHeader());
    while (std::getline(in, line)) rows.push_back(line);
  }
  return rows;
}

TEST_F(EngineCycleTest, UsageReportedAbsentRefusedAndOnTheLastContentChunk) {
  const fs::path usage = text_ / "usage";
  kv::SetUsageFolder(W().usage, usage.string());
  const std::string usageChunk =
      Data(R"({"id":"x","choices":[],"usage":{"prompt_tokens":11,"completion_tokens":22,"total_tokens":33}})");
  // Carries content and says that usage is null. That has to be read as no figure yet: neither as
  // 0 tokens nor as a reason to drop the text.
  const std::string nullUsage = Data(R"({"choices":[{"index":0,"delta":{"content":"正文"}}],"usage":null})");
  // Usage and the last content share one event here, so a reader that expects a usage event
  // without choices would lose either the figure or the final character.
  const std::string deepSeekLast = Data(R"({"choices":[{"index":0,"delta":{"content":"。"},"finish_reason":"stop"}],)"
                                        R"("usage":{"prompt_tokens":7,"completion_tokens":5,"total_tokens":12}})");
  // The estimated case must stay last. One estimate marks the day's total as estimated, and the
  // two cases before it expect that mark to be unset.
  struct Case {
    const char* name;
    std::string body;
    int64_t tokens;  // -1: an estimate
    const char* source;
  } cases[] = {
      {"reported in a chunk of its own", kvtest::SseContent("《标题》\n") + nullUsage + usageChunk + kvtest::SseDone(),
       33, "reported"},
      {"on the last content chunk", kvtest::SseContent("《标题》\n") + nullUsage + deepSeekLast + kvtest::SseDone(), 12,
       "reported"},
      {"absent: estimated", kvtest::SseContent("《标题》\n") + nullUsage + kvtest::SseDone(), -1, "estimated"},
  };
  const int32_t today = kDay;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The day's total grows from case to case, so each one compares the difference.
    const int64_t before = kv::TodayTokens(W().usage, today);
    ServiceScript s;
    s.body = c.body;
    s.pieceSize = 9;
    service_.SetScript(s);
    ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
    const kvtest::ReceivedRequest r = service_.Requests().back();  // a copy: Requests() returns one
    EXPECT_NE(r.body.find("\"stream_options\": {\"include_usage\": true}"), std::string::npos);
    if (c.tokens >= 0) {
      EXPECT_EQ(kv::TodayTokens(W().usage, today) - before, c.tokens);
      EXPECT_FALSE(kv::TodayTokensEstimated(W().usage, today));
    } else {
      EXPECT_GT(kv::TodayTokens(W().usage, today) - before, 10) << "the prompt and the answer, estimated";
      EXPECT_TRUE(kv::TodayTokensEstimated(W().usage, today));
    }
    const auto rows = LedgerRows(usage);
    ASSERT_FALSE(rows.empty());
    // The source and the outcome stand side by side in a row, so one search checks both.
    EXPECT_NE(rows.back().find(std::string(",") + c.source + ",ok"), std::string::npos) << rows.back();
    // Rows name the key by its fingerprint, which tells keys apart without writing them to disk.
    EXPECT_NE(rows.back().find("," + kv::KeyFingerprint(kKey) + ","), std::string::npos) << rows.back();
    EXPECT_EQ(rows.back().find(kKey), std::string::npos) << "never the key";
  }

  // A service that refuses stream_options with a 400: asked again without it, and
  // the endpoint is remembered.
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) {
    ServiceScript s;
    if (r.body.find("stream_options") != std::string::npos) {
      s.status = 400;
      s.body = kvtest::ErrorBody("Unrecognized request argument supplied: stream_options");
    } else {
      s.body = kvtest::SseStream({"《无用量》\n", "正文"});
    }
    return s;
  });
  const size_t before = service_.RequestCount();
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  // One article cost two requests here: the refused one and the repeat without the option. The
  // engine counts that as a success.
  EXPECT_EQ(service_.RequestCount(), before + 2);
  EXPECT_TRUE(kv::EndpointRefusesUsage(W(), settings_.url));
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  EXPECT_EQ(service_.RequestCount(), before + 3) << "asked without stream_options from then on";
  EXPECT_EQ(service_.Requests().back().body.find("stream_options"), std::string::npos);
  const auto rows = LedgerRows(usage);
  ASSERT_GE(rows.size(), 3u);
  // The last three rows are the refused request, its repeat and the next article, so the refusal
  // is third from the end. It has a row of its own although the article came through.
  EXPECT_NE(rows[rows.size() - 3].find(",none,http 400"), std::string::npos) << rows[rows.size() - 3];
}

// A bad key must cost a request, not an article: when one is refused or throttled, the same
// article goes on with another key. Eight articles therefore make ten requests, one each for the
// two bad keys and eight for the good one.
TEST_F(EngineCycleTest, ThreeKeyPoolSharesRequestsAmongTheKeysThatWork) {
  const std::string good = "key-good-0123456789", refused = "key-refused-0123456789", busy = "key-busy-0123456789";
  service_.SetScriptFunction([&](const kvtest::ReceivedRequest& r) {
    ServiceScript s;
    const std::string auth = r.Header("Authorization");
    if (auth == "Bearer " + refused) {
      s.status = 401;
      s.body = kvtest::ErrorBody("invalid key " + refused);
    } else if (auth == "Bearer " + busy) {
      s.status = 429;
      s.retryAfter = 30;
      s.body = kvtest::ErrorBody("rate limited");
    } else {
      s.body = kvtest::SseStream({"《文章》\n", "正文"});
    }
    return s;
  });
  settings_.keys = {refused, busy, good};
  kv::SetServiceSettings(settings_);
  constexpr int kArticles = 8;
  // The engines take turns, so a mark that one of them puts on a key has to hold for the other as
  // well.
  for (int i = 0; i < kArticles; ++i) ASSERT_EQ(RunArticle(i % 2 + 1), CycleEvent::Finished) << i;
  std::map<std::string, int> share;
  // Cuts off "Bearer ", which is seven characters, and leaves the key.
  for (const auto& r : service_.Requests()) share[r.Header("Authorization").substr(7)]++;
  EXPECT_EQ(share[refused], 1) << "set aside after its 401";
  EXPECT_EQ(share[busy], 1) << "resting for its Retry-After";
  EXPECT_EQ(share[good], kArticles) << "every article, none lost to a bad key";

  const auto figures = kv::PoolFigures(W().keys, kv::MonotonicMs(), kDay);
  ASSERT_EQ(figures.size(), 3u);
  EXPECT_EQ(figures[0].state, kv::KeyState::Refused);
  EXPECT_EQ(figures[1].state, kv::KeyState::Resting);
  // The service asked for 30 seconds, and the margin of 10 allows for the time the eight articles
  // took.
  EXPECT_GT(figures[1].restLeftMs, 20000u);
  EXPECT_EQ(figures[2].state, kv::KeyState::Ready);
  EXPECT_EQ(figures[2].requests, kArticles);
  EXPECT_EQ(figures[0].failures, 1);
  EXPECT_GT(figures[2].tokens, 0);
  // Shows the first four and the last four characters only.
  EXPECT_EQ(figures[0].masked, "key-…6789");

  // New settings: the refused key is tried again; the resting one still rests.
  kv::SetServiceSettings(settings_);
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  share.clear();
  for (const auto& r : service_.Requests()) share[r.Header("Authorization").substr(7)]++;
  // The second request with this key comes from the new settings, which lifted its mark. It is
  // refused again, and the article still ends well through the good key.
  EXPECT_EQ(share[refused], 2);
  EXPECT_EQ(share[busy], 1);
}

// Kills a process in the middle of writing rows and then reads what is left. Each row has to reach
// the file whole, since the day's tokens are counted from it after a restart.
TEST(UsageLedger, AKilledWriterLosesAtMostItsLastRowAndACutLineStaysApart) {
  const fs::path folder = fs::temp_directory_path() / ("kv_ledger_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  kv::UsageRow row;
  row.when = kv::LocalTime{2026, 12, 16, 7, 30, 5, 3, 0};
  row.engine = 2;
  row.keyFingerprint = "1a2b3c4d";
  row.promptTokens = 120;
  row.completionTokens = 800;
  row.reported = true;
  row.outcome = "ok";
  row.model = "deepseek-chat";
  row.costYuan = 0.0026;
  // Pins the layout of a row down to the newline. The size checks below divide by the length of
  // this line.
  EXPECT_EQ(kv::LedgerLine(row), "2026-12-16 07:30:05,2,1a2b3c4d,120,800,reported,ok,deepseek-chat,0,0.002600\n");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Made after the fork, so parent and child each have their own. The parent's gets a folder only
  // after the child is dead.
  kv::UsageMeter meter;
  if (child == 0) {
    kv::SetUsageFolder(meter, folder.string());
    for (;;) (void)kv::AppendUsageRow(meter, row);
  }
  const fs::path file = kv::LedgerPath(folder.string(), row.when);
  // Waits until the child has written 20000 bytes, well over two hundred rows, so the kill comes
  // while rows are being written. The loop gives up after about two seconds, so a child that never
  // writes cannot hang the test.
  for (int i = 0; i < 2000 && (!fs::exists(file) || fs::file_size(file) < 20000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(fs::path(file).filename(), "2026-12.csv");
  // Only the owner may read or write the ledger.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string text = ReadAll(file);
  ASSERT_GT(text.size(), kv::LedgerHeader().size());
  EXPECT_EQ(text.rfind(kv::LedgerHeader(), 0), 0u);
  EXPECT_EQ(text.back(), '\n') << "no half row";
  const std::string body = text.substr(kv::LedgerHeader().size());
  const size_t line = kv::LedgerLine(row).size();
  // The child wrote the same row again and again, so the body must be a whole number of row
  // lengths. A remainder would be a row cut short.
  EXPECT_EQ(body.size() % line, 0u);
  EXPECT_EQ(body.find(kv::LedgerLine(row), body.size() - line), body.size() - line);

  // A row cut short (a crash of the whole machine): the next row starts a line.
  { std::ofstream(file, std::ios::app) << "2026-12-16 07:31:00,1,dead"; }
  kv::SetUsageFolder(meter, folder.string());
  // The file now ends without a newline. The writer has to notice that and add one, or this row
  // would be glued to the cut one and both would be lost.
  ASSERT_TRUE(kv::AppendUsageRow(meter, row));
  text = ReadAll(file);
  EXPECT_NE(text.find("dead\n" + kv::LedgerLine(row)), std::string::npos);

  // A restart counts what the day already cost: whole rows of that day only.
  kv::UsageRow other = row;
  other.when.day = 15;
  other.estimated = true;
  other.reported = false;
  ASSERT_TRUE(kv::AppendUsageRow(meter, other));
  // text was read before the row for the 15th went in, so it holds rows of the 16th and the cut
  // line. That line has 27 bytes with its newline and a row has 76, so the division drops it.
  const size_t rows = (text.size() - kv::LedgerHeader().size()) / line;  // the cut line is shorter
  // Starts as true so that the false expected below must have been set by the call.
  bool estimated = true;
  // Each whole row stands for 120 + 800 = 920 tokens. Neither the cut line nor the row of the 15th
  // may add to it.
  EXPECT_EQ(kv::LedgerTokensOn(folder.string(), row.when, &estimated), static_cast<int64_t>(rows) * 920);
  EXPECT_FALSE(estimated);
  EXPECT_EQ(kv::LedgerTokensOn(folder.string(), other.when, &estimated), 920);
  EXPECT_TRUE(estimated);
  fs::remove_all(folder);
}

// Goes through the outcomes that a user can meet while entering settings and checks the exact
// sentence shown for each, including that a key echoed by the service is masked.
TEST_F(EngineCycleTest, ConnectionTestSaysWhatHappenedInPlainWords) {
  ASSERT_TRUE(haveCerts_);
  // A second service with a certificate runs beside the plain one from SetUp, so one table can
  // hold cases for both.
  kvtest::LocalChatService tls;
  ASSERT_TRUE(tls.Start(0, certs_.certFile, certs_.keyFile));
  service_.SetScriptFunction([](const kvtest::ReceivedRequest& r) {
    ServiceScript s;
    if (r.Header("Authorization") == std::string("Bearer ") + kKey) {
      s.body = kvtest::SseStream({"你好！"});
    } else {
      s.status = 401;
      s.body = kvtest::ErrorBody("Incorrect API key provided: wrong-key-000");
    }
    return s;
  });
  const std::string base = service_.Url();
  // Keeps scheme, host and port and changes only the path, so the service is reached but answers
  // 404.
  const std::string wrongPath = base.substr(0, base.find("/v1/")) + "/v2/chat";
  struct Case {
    const char* name;
    std::string url, key, caFile;
    kv::ConnectionOutcome outcome;
    const char* text;
  } cases[] = {
      {"ok", base, kKey, "", kv::ConnectionOutcome::Ok, "连接成功，模型已回答。"},
      {"401", base, "wrong-key-000", "", kv::ConnectionOutcome::KeyRefused,
       "服务拒绝了密钥（HTTP 401）。服务的说明：Incorrect API key provided: ***"},
      {"wrong path", wrongPath, kKey, "", kv::ConnectionOutcome::WrongAddress,
       "地址不对：服务没有这个接口（HTTP 404）。服务的说明：no such path"},
      {"refused connection", "http://127.0.0.1:" + std::to_string(FreePort()) + "/v1/chat/completions", kKey, "",
       kv::ConnectionOutcome::NoConnection, "无法连接到服务：请检查地址和网络。"},
      {"untrusted certificate", tls.Url(), kKey, "", kv::ConnectionOutcome::Untrusted, "服务的证书不受信任。"},
      {"trusted with the CA", tls.Url(), kKey, certs_.caFile, kv::ConnectionOutcome::Ok, "连接成功，模型已回答。"},
      {"plain http elsewhere", "http://example.com/v1/chat/completions", kKey, "", kv::ConnectionOutcome::BadSettings,
       "设置不完整，无法测试。"},
  };
  tls.SetScript(StreamedArticle(false, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the address and CA of one case do not carry over to the next or to
    // settings_.
    kv::ServiceSettings s = settings_;
    s.url = c.url;
    s.caFile = c.caFile;
    // The key is handed over on its own, apart from the list in the settings, so one that has not
    // been saved yet can be tried.
    const kv::ConnectionReport r = kv::RunConnectionTest(s, c.key);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(kv::ConnectionReportText(r), c.text);
  }
  // On its own thread: polled until it has an answer.
  kv::ConnectionTest test;
  test.Start(settings_, kKey);
  for (int i = 0; i < 2000 && test.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(test.Poll().outcome, kv::ConnectionOutcome::Ok);
  tls.Stop();
}

// [SECTION] the checks before an answer is saved
TEST_F(EngineCycleTest, NearCopiesAreSetAsideAndNotCounted) {
  kv::Guard().Configure(kv::ArticleCheckSettings(), {});  // the default minimum length
  // A fixed seed gives the same articles in each run, and with them the same similarity figures.
  std::mt19937 rng(5);
  const auto base = kvtest::CorpusArticle(rng, 300);
  const std::string original = U(kvtest::CorpusGbk(base, "《原文》"));
  // Answer 0 is the original, 1 an exact repeat and 2 the original with one edit under another
  // title. Answers 3 to 5 are written independently and must pass.
  std::vector<std::string> answers = {original, original,
                                      U(kvtest::CorpusGbk(kvtest::CorpusEdit(rng, base, 1), "《只改一句》"))};
  for (int i = 0; i < 3; ++i)
    answers.push_back(U(kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 300), "《另一篇" + std::to_string(i) + "》")));
  // Atomic because the script function runs on the service's side while the test thread drives the
  // engine.
  std::atomic<size_t> next{0};
  service_.SetScriptFunction([&](const kvtest::ReceivedRequest&) {
    ServiceScript s;
    s.body = kvtest::SseStream({answers[next++ % answers.size()]});
    return s;
  });
  for (size_t i = 0; i < answers.size(); ++i) ASSERT_EQ(RunArticle(1), CycleEvent::Finished) << i;
  const int first = kv::SlotCount(E(1)) - static_cast<int>(answers.size());
  // The row names the article that was copied. For answer 2 that is again 《原文》 and not the title
  // it came with.
  EXPECT_EQ(U(kv::Slot(E(1), first + 1).title), "重复 100%：《原文》");
  EXPECT_TRUE(std::regex_match(U(kv::Slot(E(1), first + 2).title), std::regex("重复 [789][0-9]%：《原文》")))
      << U(kv::Slot(E(1), first + 2).title);
  for (int i : {1, 2}) EXPECT_TRUE(kv::SlotMarks(E(1), first + i) & kv::kSlotMarkSetAside);
  for (int i : {0, 3, 4, 5}) EXPECT_FALSE(kv::SlotMarks(E(1), first + i) & kv::kSlotMarkSetAside) << i;
  // Six answers less the two copies. Those are saved too, but on their own shelf.
  EXPECT_EQ(W().dailyCount, 4);
  EXPECT_EQ(ArticleFiles().size(), 4u);
  EXPECT_EQ(ArticleFiles("重复").size(), 2u);
  EXPECT_EQ(kv::Guard().SetAsideCount(kv::ArticleShelf::NearCopy), 2);
}

TEST_F(EngineCycleTest, CutShortAndForbiddenAnswers) {
  kv::Guard().Configure(kv::ArticleCheckSettings(), {kv::Utf8ToGbk("国家级"), kv::Utf8ToGbk("最佳")});
  std::mt19937 rng(9);
  auto body = [&](const std::string& title) { return U(kvtest::CorpusGbk(kvtest::CorpusArticle(rng, 200), title)); };
  // An event that ends the answer because the token limit was reached. It carries no text, so the
  // reason can be learned only from finish_reason.
  const std::string lengthEvent = "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"length\"}]}\n\n";
  struct Case {
    const char* name;
    std::string sse;
    const char* shelf;
    const char* title;
  } cases[] = {
      {"token limit", kvtest::SseContent(body("《写到上限》")) + lengthEvent + kvtest::SseDone(), "未完成",
       "未完成 长度上限：《写到上限》"},
      {"terms", kvtest::SseStream({body("《最佳之选》") + "这是国家级的好手机。"}), "待审",
       "待审 最佳、国家级：《最佳之选》"},
  };
  // The title lists the terms as they occur in the text, 最佳 in the heading before 国家级 at the end,
  // although they were configured the other way round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceScript s;
    s.body = c.sse;
    service_.SetScript(s);
    ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
    const int slot = kv::SlotCount(E(1)) - 1;
    EXPECT_EQ(U(kv::Slot(E(1), slot).title), c.title);
    EXPECT_TRUE(kv::SlotMarks(E(1), slot) & kv::kSlotMarkSetAside);
    EXPECT_EQ(ArticleFiles(c.shelf).size(), 1u);
  }
  EXPECT_EQ(E(1).channel.outcome.cutAtLimit, false) << "reset for the next request";
  EXPECT_EQ(W().dailyCount, 0);
  EXPECT_TRUE(ArticleFiles().empty());

  // Too short to be an article: a failed request that says why; no file.
  service_.SetScript(StreamedArticle(false, 0));
  // The sample article was long enough in other tests only because SetUp turns the minimum off.
  // With the default in force the same text is a failure.
  ASSERT_EQ(RunArticle(1), CycleEvent::Failed);
  ExpectFailed(1, kv::SlotCount(E(1)) - 1, "请求失败：回复过短", "回复只有 ");
  EXPECT_NE(U(kv::CopySlotReply(W(), E(1), kv::SlotCount(E(1)) - 1)).find("夜拍清晰"), std::string::npos)
      << "the short answer is still shown";
}

// ---------------------------------------------------------------------------------
// The services' own accents, replayed from the quirk table of the local service.
// ---------------------------------------------------------------------------------

TEST_F(EngineCycleTest, ServiceQuirksAreTakenByTheirMeaning) {
  // Each entry holds a script and what should become of it. The engine's state carries over from
  // one entry to the next, so counts, failures, files and tokens are compared with their values
  // before the run.
  for (const kvtest::ServiceQuirk& q : kvtest::ServiceQuirks()) {
    SCOPED_TRACE(std::string(q.service) + " / " + q.name + " / " + q.document);
    // Fresh key marks for each shape.
    kv::SetPoolKeys(W().keys, {}, 0);
    kv::SetServiceSettings(settings_);
    // The entry's position in the table, found by subtracting pointers. It gives the script a
    // different variant for each entry, the same in each run.
    const uint32_t variant = static_cast<uint32_t>(&q - kvtest::ServiceQuirks().data());
    service_.SetScriptFunction([&q, variant](const kvtest::ReceivedRequest& r) { return q.script(r, variant); });
    const size_t requestsBefore = service_.RequestCount();
    const int countBefore = W().dailyCount;
    const int failuresBefore = E(1).cycle.consecutiveFailures;
    const size_t unfinishedBefore = ArticleFiles("未完成").size();
    const int64_t tokensBefore = kv::TodayTokens(W().usage, kDay);
    uint64_t at = 0;
    const CycleEvent ev = RunArticle(1, &at);
    const int slot = kv::SlotCount(E(1)) - 1;
    const std::string title = U(kv::Slot(E(1), slot).title);
    const std::string reply = U(kv::CopySlotReply(W(), E(1), slot));
    switch (q.expect) {
      case kvtest::QuirkExpect::Kept:
        EXPECT_EQ(ev, CycleEvent::Finished);
        EXPECT_EQ(title, q.row);
        EXPECT_EQ(W().dailyCount, countBefore + 1);
        // Reasoning sent inside the content has to be taken out, so the reply must begin directly
        // with the title line.
        EXPECT_EQ(reply.rfind("《夜色里的光》\n", 0), 0u) << "no reasoning before the article: " << reply;
        EXPECT_EQ(reply.find("[r]"), std::string::npos) << "the reasoning is never saved";
        EXPECT_EQ(reply.find("think>"), std::string::npos);
        break;
      case kvtest::QuirkExpect::Unfinished:
        EXPECT_EQ(ev, CycleEvent::Finished);
        EXPECT_EQ(title, q.row);
        EXPECT_TRUE(kv::SlotMarks(E(1), slot) & kv::kSlotMarkSetAside);
        EXPECT_EQ(W().dailyCount, countBefore) << "never counted";
        EXPECT_EQ(ArticleFiles("未完成").size(), unfinishedBefore + 1);
        break;
      case kvtest::QuirkExpect::Failed:
        EXPECT_EQ(ev, CycleEvent::Failed);
        EXPECT_EQ(title, q.row);
        EXPECT_EQ(W().dailyCount, countBefore);
        EXPECT_EQ(E(1).cycle.consecutiveFailures, failuresBefore + 1) << "the back-off applies";
        EXPECT_GT(kv::EngineWaitRemainingMs(E(1), at), 0u);
        break;
      // The service refused this prompt, not the engine's way of asking. The event is still
      // Failed, but no wait is added, because the next prompt may well be accepted.
      case kvtest::QuirkExpect::PromptSetAside:
        EXPECT_EQ(ev, CycleEvent::Failed);
        EXPECT_EQ(title, q.row);
        EXPECT_NE(reply.find("这条提示已搁置"), std::string::npos) << reply;
        EXPECT_EQ(E(1).cycle.consecutiveFailures, failuresBefore) << "not the engine's failure";
        EXPECT_EQ(kv::EngineWaitRemainingMs(E(1), at), 0u) << "the engine goes on with the next prompt";
        break;
    }
    // Includes repeats: a shape that makes the client ask again without some parameter has a
    // higher figure in its entry.
    EXPECT_EQ(service_.RequestCount() - requestsBefore, static_cast<size_t>(q.requests));
    const auto figures = kv::PoolFigures(W().keys, kv::MonotonicMs(), kDay);
    ASSERT_EQ(figures.size(), 1u);
    // An entry that names none of the three marks expects the key to stay ready.
    const kv::KeyState want = std::string(q.key) == "spent"     ? kv::KeyState::Spent
                              : std::string(q.key) == "resting" ? kv::KeyState::Resting
                              : std::string(q.key) == "refused" ? kv::KeyState::Refused
                                                                : kv::KeyState::Ready;
    EXPECT_EQ(figures[0].state, want);
    if (want == kv::KeyState::Spent) {
      EXPECT_FALSE(figures[0].words.empty()) << "the service's own words are kept";
      EXPECT_NE(kv::KeyStateText(figures[0]).find(figures[0].words), std::string::npos);
    }
    const std::string name = q.name;
    if (name == "kimi-choice-usage") {
      EXPECT_EQ(kv::TodayTokens(W().usage, kDay) - tokensBefore, 3700);
    }
    if (name == "deepseek-reasoning") {
      EXPECT_EQ(kv::TodayTokens(W().usage, kDay) - tokensBefore, 340);
    }
    if (name == "glm-1301-in-stream") {
      EXPECT_EQ(ArticleFiles("未完成").size(), unfinishedBefore + 1) << "the text before the error is kept";
      EXPECT_NE(reply.find("系统检测到"), std::string::npos) << "the service's message is shown";
    }
    if (name == "kimi-temperature") {
      // Looks at the last request, the repeat that must leave out the parameter the service
      // objected to.
      EXPECT_EQ(service_.Requests().back().body.find("temperature"), std::string::npos);
    }
  }
  // The prompt refusals do not hold the engine back; a run of them does.
  EXPECT_LE(E(1).cycle.promptRefusals, 3);
}

TEST_F(EngineCycleTest, AnAnswerPastItsRoomIsUnfinishedAndNotCounted) {
  std::vector<std::string> texts = {"《很长的回复》\n"};
  // Sixty lines of 301 bytes come to about 18,000, more than a slot has room for. The surplus is
  // dropped, and the article has to say so in its title instead of passing as complete.
  for (int i = 0; i < 60; ++i) texts.push_back(std::string(300, 'x') + "\n");
  service_.SetScript([&] {
    ServiceScript s;
    s.body = kvtest::SseStream(texts);
    return s;
  }());
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  const int slot = kv::SlotCount(E(1)) - 1;
  EXPECT_EQ(U(kv::Slot(E(1), slot).title), "未完成 超出回复容量：《很长的回复》");
  EXPECT_EQ(W().dailyCount, 0);
  EXPECT_EQ(ArticleFiles("未完成").size(), 1u);
}

TEST_F(EngineCycleTest, ReasoningIsShownWhileItRunsAndBoundedByItsOwnLimit) {
  // While the model thinks the reply shows the seconds; the article replaces them.
  ServiceScript s;
  for (int i = 0; i < 30; ++i) s.body += kvtest::SseReasoning("想");
  s.body += kvtest::SseStream({"《想好了》\n", "正文"});
  s.pieceSize = 200;
  s.pieceDelayMs = 60;
  service_.SetScript(s);
  E(1).cycle.startRequest = 1;
  ASSERT_EQ(kv::EngineCycleStep(W(), E(1), kv::MonotonicMs()), CycleEvent::Started);
  const int slot = E(1).cycle.runningSlot;
  bool sawThinking = false;
  CycleEvent ev = CycleEvent::None;
  for (int i = 0; i < 5000 && ev != CycleEvent::Finished && ev != CycleEvent::Failed; ++i) {
    // Read before the step, so the thinking line is looked for in each frame in which it could
    // show. It has to appear at least once; its seconds are not checked.
    if (U(kv::CopySlotReply(W(), E(1), slot)).rfind("思考中… ", 0) == 0) sawThinking = true;
    ev = kv::EngineCycleStep(W(), E(1), kv::MonotonicMs());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(ev, CycleEvent::Finished);
  EXPECT_TRUE(sawThinking);
  EXPECT_EQ(U(kv::CopySlotReply(W(), E(1), slot)), "《想好了》\n正文");

  // Thinking with no content past its limit ends the try as a failure that says so;
  // the stall time (1 s here) does not cut it, since the thinking keeps coming.
  settings_.reasoningTimeoutSeconds = 2;
  settings_.stallTimeoutSeconds = 1;
  kv::SetServiceSettings(settings_);
  ServiceScript endless;
  for (int i = 0; i < 200; ++i) endless.body += kvtest::SseReasoning("还在想");
  endless.body += kvtest::SseDone();
  // One event in each piece, every 300 ms, would make a minute of thinking in all. That is far
  // past the 2 second limit, while each gap stays below the 1 second stall time, so only the
  // reasoning limit can end it.
  endless.pieceSize = kvtest::SseReasoning("还在想").size();
  endless.pieceDelayMs = 300;
  service_.SetScript(endless);
  // The first half of the test kept an article, and ExpectFailed wants a day without files and
  // with a count of 0.
  fs::remove_all(text_ / std::to_string(kDay));
  W().dailyCount = 0;
  ASSERT_EQ(RunArticle(1), CycleEvent::Failed);
  ExpectFailed(1, kv::SlotCount(E(1)) - 1, "请求失败：思考超时", "模型思考了 2 秒");
}

TEST_F(EngineCycleTest, AnEngineWhoseKeysAllRestWaitsWithoutFailing) {
  std::atomic<int> served{0};
  service_.SetScriptFunction([&](const kvtest::ReceivedRequest&) {
    ServiceScript s;
    // The first request is throttled and all later ones get an article, so the outcome depends
    // only on whether the client waits.
    if (served++ == 0) {
      s.status = 429;
      s.retryAfter = 1;
      s.body = kvtest::ErrorBody("Rate limit reached for requests");
    } else {
      s.body = kvtest::SseStream({"《等到了》\n", "正文"});
    }
    return s;
  });
  ASSERT_EQ(RunArticle(1), CycleEvent::Failed);  // engine 1 met the throttle
  // Engine 2 does not start a doomed request, and makes no failed row.
  const int rows = kv::SlotCount(E(2));
  E(2).cycle.startRequest = 1;
  // Engine 2 has had no failure of its own. It waits because the pool's only key rests after the
  // 429 that engine 1 received.
  EXPECT_EQ(kv::EngineCycleStep(W(), E(2), kv::MonotonicMs()), CycleEvent::Waiting);
  EXPECT_EQ(kv::SlotCount(E(2)), rows);
  EXPECT_EQ(E(2).cycle.consecutiveFailures, 0);
  // More than the one second the service asked for: a short Retry-After does not bring the rest
  // down to its own length.
  EXPECT_GT(kv::EngineWaitRemainingMs(E(2), kv::MonotonicMs()), 3000u);

  // A worker that finds every key resting (it started just before the throttle was
  // reported) waits for the first to be free instead of failing.
  const int slot = kv::CreateSlot(E(2), "x");
  // Sets up the slot and the channel by hand and calls StartRequest directly, which goes round the
  // check that has just turned the start away. The worker then meets the resting key itself.
  kv::StoreSlotState(kv::Slot(E(2), slot), kv::kSlotRunning);
  E(2).cycle.runningSlot = slot;
  E(2).channel.status.store(kv::kChannelStarting);
  ASSERT_EQ(kv::StartRequest(W(), E(2), slot), 0);
  CycleEvent ev = CycleEvent::None;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ev != CycleEvent::Finished && ev != CycleEvent::Failed && std::chrono::steady_clock::now() < end) {
    ev = kv::EngineCycleStep(W(), E(2), kv::MonotonicMs());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The worker slept until the key was free again and then wrote the article, so neither a failed
  // row nor a back-off came of it.
  EXPECT_EQ(ev, CycleEvent::Finished);
  EXPECT_EQ(U(kv::Slot(E(2), slot).title), "《等到了》");
  EXPECT_EQ(E(2).cycle.consecutiveFailures, 0);
}

TEST_F(EngineCycleTest, AModelServerOnThisMachineNeedsNoKey) {
  settings_.keys.clear();  // the service's address is 127.0.0.1
  kv::SetServiceSettings(settings_);
  ServiceScript s;
  s.body = kvtest::SseStream({"《本机模型》\n", "正文"});
  s.noKeyNeeded = true;
  service_.SetScript(s);
  ASSERT_EQ(RunArticle(1), CycleEvent::Finished);
  EXPECT_EQ(U(kv::Slot(E(1), kv::SlotCount(E(1)) - 1).title), "《本机模型》");
  // A single request shows that the client did not try with some key first.
  ASSERT_EQ(service_.RequestCount(), 1u);
  EXPECT_EQ(service_.Requests()[0].Header("Authorization"), "") << "no Authorization line without a key";
  EXPECT_TRUE(kv::IsLocalServiceUrl("http://localhost:11434/v1/chat/completions"));
  EXPECT_TRUE(kv::IsLocalServiceUrl("http://[::1]:8000/v1/chat/completions"));
  EXPECT_FALSE(kv::IsLocalServiceUrl("https://api.deepseek.com/v1/chat/completions"));
  EXPECT_FALSE(kv::IsLocalServiceUrl("http://127.0.0.1.evil.example/v1"));
  // An address with a user part does not count as local, even though its host is 127.0.0.1.
  EXPECT_FALSE(kv::IsLocalServiceUrl("http://user@127.0.0.1/v1"));
  const kv::SettingsProblems p =
      kv::CheckServiceSettings("http://127.0.0.1:11434/v1/chat/completions", "qwen3", {}, "15", "120", "0");
  EXPECT_TRUE(p.keys.empty()) << "no key asked for a local server";
}

}  // namespace
