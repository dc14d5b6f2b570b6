// The Windows HTTP client against the Linux build's local sample service on
// 127.0.0.1 (KV_SAMPLE_URL; the test command starts it with --close-delimited):
// the answer arrives in pieces as sent, a refused port is a clear failure, and a
// receiver that stops ends the transfer at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/http_client.h"

namespace kv {
namespace {

class Collect : public HttpReceiver {
 public:
  void OnHeader(std::string_view line) override { headers += std::string(line) + "\n"; }
  bool OnBody(long, const char* data, size_t size) override {
    body.append(data, size);
    ++pieces;
    return stopAfter == 0 || pieces < stopAfter;
  }
  bool KeepGoing() override { return keepGoing; }
  std::string headers, body;
  int pieces = 0;
  int stopAfter = 0;
  bool keepGoing = true;
};

HttpPostRequest Request(const std::string& url) {
  HttpPostRequest r;
  r.url = url;
  r.headers = {"Authorization: Bearer local-sample", "Content-Type: application/json"};
  r.body = R"({"model":"lite","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  r.connectTimeoutSeconds = 5;
  return r;
}

const char* SampleUrl() {
  const char* url = std::getenv("KV_SAMPLE_URL");
  return url && *url ? url : nullptr;
}

TEST(HttpClient, StreamsTheAnswerInPiecesAsSent) {
  if (!SampleUrl()) GTEST_SKIP() << "KV_SAMPLE_URL is not set (the test command sets it)";
  ASSERT_EQ(InitHttp(), 0);
  Collect rx;
  long status = 0;
  EXPECT_EQ(HttpPostStreamed(Request(SampleUrl()), rx, &status), HttpResult::Ok);
  EXPECT_EQ(status, 200);
  EXPECT_NE(rx.headers.find("text/event-stream"), std::string::npos) << rx.headers;
  EXPECT_NE(rx.body.find("data: [DONE]"), std::string::npos);
  EXPECT_NE(rx.body.find("本地示例服务"), std::string::npos);
  EXPECT_GT(rx.pieces, 3);  // the service sends 24-byte pieces 40 ms apart
}

TEST(HttpClient, AReceiverThatStopsEndsTheTransfer) {
  if (!SampleUrl()) GTEST_SKIP() << "KV_SAMPLE_URL is not set";
  Collect rx;
  rx.stopAfter = 2;
  long status = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpPostStreamed(Request(SampleUrl()), rx, &status), HttpResult::Aborted);
  EXPECT_EQ(rx.pieces, 2);
  // Stopped from outside (the stall check, shutdown) while nothing arrives either.
  Collect idle;
  idle.keepGoing = false;
  EXPECT_EQ(HttpPostStreamed(Request(SampleUrl()), idle, &status), HttpResult::Aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpClient, RefusedAndMalformedAddressesFailClearly) {
  Collect rx;
  long status = -1;
  // Port 9 (discard) on the loopback: nothing listens there in the test machine.
  EXPECT_EQ(HttpPostStreamed(Request("http://127.0.0.1:9/v1/chat/completions"), rx, &status), HttpResult::NoConnect);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(HttpPostStreamed(Request("ftp://127.0.0.1/x"), rx, &status), HttpResult::BadUrl);
  EXPECT_EQ(HttpPostStreamed(Request("not a url"), rx, &status), HttpResult::BadUrl);
  EXPECT_TRUE(rx.body.empty());
}

}  // namespace
}  // namespace kv
