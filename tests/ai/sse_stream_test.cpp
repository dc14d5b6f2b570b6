// Reading the event stream: line classification, and the real write callback fed
// in pieces of every size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/chat_channel.h"
#include "ai/engine_slot.h"
#include "ai/service_answers.h"
#include "ai/sse_stream.h"
#include "local_chat_service.h"
#include "platform/encoding.h"
#include "storage/storage_state.h"
#include "support/writing_fixture.h"

namespace {

using kv::SseEvent;
using kvtest::E;
using kvtest::W;

// Checks ParseSseLine on single lines, without any buffering: the kind it returns and the text it
// extracts. A field name has to begin the line, so the indented data line is ignored, and broken
// JSON is ignored instead of being reported as an error.
TEST(SseLine, EventsAreClassifiedLikeTheServicesSendThem) {
  // When a delta has both reasoning and content, non-empty reasoning wins and the content is not
  // returned: "thinking" with "x" gives Reasoning. Empty reasoning does not count, so the next
  // text, "after", is Content.
  struct Case {
    const char* line;
    SseEvent kind;
    const char* text;
  } cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"你好"}}]})", SseEvent::Content, "你好"},
      {R"(data:{"choices":[{"delta":{"content":"tight"}}]})", SseEvent::Content, "tight"},
      {R"(data: {"choices" : [ { "delta" : { "content" : "blanks" } } ] })", SseEvent::Content, "blanks"},
      {R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"x"},"finish_reason":null}]})",
       SseEvent::Content, "x"},
      {R"(data: {"choices":[{"delta":{"content":"a\nb \"q\" \\ \u4e2d"}}]})", SseEvent::Content, "a\nb \"q\" \\ 中"},
      {R"(data: {"choices":[{"delta":{"reasoning_content":"thinking","content":"x"}}]})", SseEvent::Reasoning,
       "thinking"},
      {R"(data: {"choices":[{"delta":{"reasoning_content" : "thinking"}}]})", SseEvent::Reasoning, "thinking"},
      {R"(data: {"choices":[{"delta":{"reasoning":"ollama thinks","content":""}}]})", SseEvent::Reasoning,
       "ollama thinks"},
      {R"(data: {"choices":[{"delta":{"reasoning_content":"","content":"after"}}]})", SseEvent::Content, "after"},
      {R"(data: {"choices":[{"delta":{"content":""}}]})", SseEvent::Ignored, ""},
      {R"(data: {"choices":[{"delta":{"content":null}}]})", SseEvent::Ignored, ""},
      {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", SseEvent::Ignored, ""},
      {R"(data: {"choices":[]})", SseEvent::Ignored, ""},
      {R"(data: {"error":{"message":"quota exceeded"}})", SseEvent::Error, "quota exceeded"},
      {"data: [DONE]", SseEvent::Done, ""},
      {"data:[DONE]", SseEvent::Done, ""},
      {": keep-alive", SseEvent::Ignored, ""},
      {"event: message", SseEvent::Ignored, ""},
      {"id: 7", SseEvent::Ignored, ""},
      {"data: ", SseEvent::Ignored, ""},
      {"data:", SseEvent::Ignored, ""},
      {"data: {broken", SseEvent::Ignored, ""},
      {"data: [1,2]", SseEvent::Ignored, ""},
      {"", SseEvent::Ignored, ""},
      {R"(  data: {"choices":[{"delta":{"content":"indented"}}]})", SseEvent::Ignored, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text;
    EXPECT_EQ(kv::ParseSseLine(c.line, &text), c.kind);
    // For Ignored and Done the text is not compared, so callers should not rely on what it holds
    // then.
    if (c.kind == SseEvent::Content || c.kind == SseEvent::Error || c.kind == SseEvent::Reasoning) {
      EXPECT_EQ(text, c.text);
    }
  }
}

// Checks the facts gathered beside the text. Usage may stand at the top level or inside a choice,
// and an error code may be a string or a number; 1305 is handed on as the text "1305".
TEST(SseLine, FinishReasonsUsageAndErrorCodesWhereverTheServicesPutThem) {
  struct Case {
    const char* line;
    const char* finish;
    // -1 means not reported. Values that cannot be a token count end up the same way: -5 is
    // negative and 1e30 does not fit in 64 bits.
    int64_t prompt, completion;
    const char* code;
  } cases[] = {
      {R"(data: {"choices":[{"delta":{},"finish_reason":"sensitive"}]})", "sensitive", -1, -1, ""},
      {R"(data: {"choices":[{"delta":{"content":"x"},"finish_reason":null}]})", "", -1, -1, ""},
      {R"(data: {"choices":[],"usage":{"prompt_tokens":11,"completion_tokens":22}})", "", 11, 22, ""},
      {R"(data: {"choices":[{"delta":{},"finish_reason":"stop","usage":{"prompt_tokens":3000,"completion_tokens":700}}]})",
       "stop", 3000, 700, ""},
      {R"(data: {"error":{"code":"1301","message":"m"}})", "", -1, -1, "1301"},
      {R"(data: {"error":{"code":1305,"message":"m"}})", "", -1, -1, "1305"},
      {R"(data: {"usage":{"prompt_tokens":-5,"completion_tokens":1e30}})", "", -1, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text;
    // Fresh for each case, so nothing found in one line can be credited to the next.
    kv::SseFacts facts;
    kv::ParseSseLine(c.line, &text, &facts);
    EXPECT_EQ(facts.finishReason, c.finish);
    EXPECT_EQ(facts.usage.prompt, c.prompt);
    EXPECT_EQ(facts.usage.completion, c.completion);
    EXPECT_EQ(facts.errorCode, c.code);
  }
}

// The status alone does not decide the kind. A 429 is Throttle for a per-minute quota but Balance
// for the type insufficient_quota, a 403 about an overdue account is Balance and not KeyRefused,
// and a 200 can still carry a throttling code.
TEST(ServiceAnswers, RefusalsAreReadByTheirMeaning) {
  using kv::AnswerKind;
  // The parameters the request is said to have sent. A refusal can be blamed on a parameter just
  // when its bit is set here.
  const unsigned all = kv::kParamStreamOptions | kv::kParamTemperature | kv::kParamMaxTokens;
  struct Case {
    long status;
    const char *code, *type, *message;
    AnswerKind kind;
  } cases[] = {
      {402, "", "", "Insufficient Balance", AnswerKind::Balance},
      {429, "", "", "You exceeded your quota for requests per minute", AnswerKind::Throttle},
      {429, "", "insufficient_quota", "You exceeded your current quota", AnswerKind::Balance},
      {429, "1113", "", "您的账户已欠费，请充值后重试。", AnswerKind::Balance},
      {429, "1302", "", "并发数过高", AnswerKind::Throttle},
      {200, "1305", "", "当前API请求过多", AnswerKind::Throttle},
      {503, "", "", "Server overloaded", AnswerKind::Throttle},
      {401, "", "", "Incorrect API key", AnswerKind::KeyRefused},
      {403, "AccountOverdueError", "", "overdue balance", AnswerKind::Balance},
      {403, "", "", "forbidden", AnswerKind::KeyRefused},
      {400, "data_inspection_failed", "", "Input data may contain inappropriate content.", AnswerKind::PromptRefused},
      {400, "1301", "", "敏感内容", AnswerKind::PromptRefused},
      {400, "", "", "invalid temperature: only 1 is allowed for this model", AnswerKind::ParamRefused},
      {400, "", "", "Unrecognized request argument supplied: stream_options", AnswerKind::ParamRefused},
      {400, "", "", "messages must not be empty", AnswerKind::Other},
      {500, "", "", "internal error", AnswerKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(kv::ReadServiceAnswer(c.status, c.code, c.type, c.message, all).kind, c.kind);
  }
  // Nearly the same message as in the table, but the temperature bit is missing, so the answer
  // falls to Other.
  EXPECT_EQ(kv::ReadServiceAnswer(400, "", "", "invalid temperature", kv::kParamStreamOptions).kind, AnswerKind::Other)
      << "a parameter not sent cannot be the one refused";
  EXPECT_EQ(kv::FinishReasonText("length"), "长度上限");
  EXPECT_EQ(kv::FinishReasonText("content_filter"), "内容审核中止");
  EXPECT_EQ(kv::FinishReasonText("weird\"<x>"), "结束原因 weird??x?");
}

// The message may be inside an error object, be the error string itself or stand at the top level.
// A body that is not JSON gives an empty string, so callers need a text of their own for that
// case.
TEST(SseLine, ErrorBodiesGiveTheirMessage) {
  EXPECT_EQ(kv::ErrorMessageFromJson(R"({"error":{"message":"Invalid key","type":"auth"}})"), "Invalid key");
  EXPECT_EQ(kv::ErrorMessageFromJson(R"({"error":"plain"})"), "plain");
  EXPECT_EQ(kv::ErrorMessageFromJson(R"({"message":"top"})"), "top");
  EXPECT_EQ(kv::ErrorMessageFromJson("<html>bad gateway</html>"), "");
}

// Feeds a stream through the real write callback in the given pieces and returns
// the channel's answer (UTF-8) and the slot's reply (GBK).
class StreamFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables must exist before CreateSlot can place a slot in them; 0 means success here.
    ASSERT_EQ(kv::AllocateSlotTables(W()), 0);
    slot_ = kv::CreateSlot(E(1), "t");
    ASSERT_GE(slot_, 0);
  }

  // Returns the value OnChunk gave for the last piece.
  size_t Feed(const std::string& stream, const std::vector<size_t>& cuts, kv::StreamReceiver* rx) {
    size_t last = 0, prev = 0;
    std::vector<size_t> points = cuts;
    // The end of the stream is added as the last cut, so the tail is always delivered. With no
    // cuts given, the whole stream arrives as one piece.
    points.push_back(stream.size());
    // Cuts must be in ascending order: p - prev is unsigned and would wrap on a step back. Equal
    // neighbours are fine and give an empty piece.
    for (size_t p : points) {
      std::string piece = stream.substr(prev, p - prev);
      // Feeding goes on even after OnChunk returns 0, so the tests also cover data that arrives
      // after the end.
      last = kv::OnChunk(piece.data(), 1, piece.size(), rx);
      prev = p;
    }
    return last;
  }
  std::unique_ptr<kv::StreamReceiver> Receiver() {
    auto rx = std::make_unique<kv::StreamReceiver>();
    kv::ChatChannel& ch = E(1).channel;
    // The channel outlives the receivers, and tests make several in a row, so the old answer must
    // be emptied or the next stream would be added to it.
    ch.answer[0] = '\0';
    ch.answerLen = 0;
    // The receiver borrows the engine and the lock and owns neither.
    rx->engine = &E(1);
    rx->textLock = &W().textLock;
    rx->slotIndex = slot_;
    return rx;
  }
  // Both buffers hold GBK, so they are converted before being compared with the UTF-8 texts of the
  // tests. The answer is read by its stored length, the reply up to its terminating zero.
  std::string Answer() { return kv::GbkToUtf8(std::string(E(1).channel.answer, E(1).channel.answerLen)); }
  std::string Reply() { return kv::GbkToUtf8(kv::Slot(E(1), slot_).reply); }

  kv::StorageState storage_;  // the serial generator the slots draw from
  kv::CurrentStorage currentStorage_{storage_};
  kvtest::FreshWriting writing_;
  int slot_ = -1;
};

TEST_F(StreamFeed, EveryTwoPieceSplitGivesTheSameAnswer) {
  const std::string expected = "《标题》\n正文 body\n";
  for (bool crlf : {false, true}) {
    // The reasoning and the content after [DONE] are in the stream to prove that neither reaches
    // the answer.
    std::string stream = kvtest::SseComment("ping", crlf) + "event: message" + (crlf ? "\r\n" : "\n") +
                         kvtest::SseReasoning("先想一想", crlf) + kvtest::SseContent("《标题》\n", crlf) +
                         kvtest::SseContent("正文", crlf) + kvtest::SseContent(" body\n", crlf) +
                         kvtest::SseDone(crlf) + kvtest::SseContent("after done", crlf);
    // Each byte position is tried, so cuts fall inside multi-byte characters, between CR and LF
    // and within the JSON. Positions 0 and size() give an empty first or last piece.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "crlf " << crlf << " cut " << cut);
      auto rx = Receiver();
      EXPECT_EQ(Feed(stream, {cut}, rx.get()), 0u) << "the transfer ends after [DONE]";
      // A failure stops the test at once, as the same fault would otherwise be reported for
      // hundreds of cuts.
      ASSERT_EQ(Answer(), expected);
      EXPECT_EQ(Reply(), expected);
      EXPECT_TRUE(rx->done);
    }
  }
}

TEST_F(StreamFeed, OneBytePiecesAndTwoEventsInOnePiece) {
  std::string stream = kvtest::SseStream({"一", "二", "three"});
  std::vector<size_t> cuts;
  // Cuts at 1, 2, 3 and so on leave one byte per piece.
  for (size_t i = 1; i < stream.size(); ++i) cuts.push_back(i);
  auto rx = Receiver();
  Feed(stream, cuts, rx.get());
  EXPECT_EQ(Answer(), "一二three");

  rx = Receiver();
  Feed(stream, {}, rx.get());
  EXPECT_EQ(Answer(), "一二three");
  // Even after a complete stream the channel still counts as receiving, so the callback alone does
  // not mark it as finished.
  EXPECT_EQ(E(1).channel.status.load(), kv::kChannelReceiving);
}

TEST_F(StreamFeed, OversizedLineIsDroppedAndTheStreamGoesOn) {
  std::string huge = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(200000, 'x') + "\"}}]}\n\n";
  std::string stream = kvtest::SseContent("before ") + huge + kvtest::SseContent("after") + kvtest::SseDone();
  // The sizes make the oversized line arrive over many pieces, over a few, and inside a single
  // one. The events around it must survive in all three cases.
  for (size_t piece : {size_t{1000}, size_t{16384}, stream.size()}) {
    SCOPED_TRACE(piece);
    std::vector<size_t> cuts;
    for (size_t i = piece; i < stream.size(); i += piece) cuts.push_back(i);
    auto rx = Receiver();
    Feed(stream, cuts, rx.get());
    EXPECT_EQ(Answer(), "before after");
    // The loss is remembered to the end of the stream, although later lines were read normally.
    EXPECT_TRUE(rx->lines.DroppedOversizedLine());
  }
}

TEST_F(StreamFeed, LongAnswerFillsTheReplyWithoutSplittingACharacter) {
  // 20,000 two-byte characters: the answer and the reply both keep 16,383 bytes at
  // most, ending on a whole character, and agree.
  std::vector<std::string> texts(100, std::string());
  for (auto& t : texts)
    for (int i = 0; i < 200; ++i) t += "字";
  auto rx = Receiver();
  Feed(kvtest::SseStream(texts), {}, rx.get());
  // 16383 bytes hold 8191 characters of two bytes, which is 16382. The next character would need
  // 16384, so the last byte stays unused.
  EXPECT_EQ(E(1).channel.answerLen, 16382u);
  size_t replyLen = std::strlen(kv::Slot(E(1), slot_).reply);
  EXPECT_EQ(replyLen, 16382u);
  EXPECT_EQ(std::string(kv::Slot(E(1), slot_).reply), std::string(E(1).channel.answer));

  // A short character after the cut does not slip into the gap.
  auto more = Receiver();
  // 41 texts of 200 characters make 16400 bytes, already past the limit when "x" arrives. That
  // single byte would fit in the unused place, but then the answer would have a hole before it.
  std::vector<std::string> tail(texts.begin(), texts.begin() + 41);
  tail.push_back("x");
  Feed(kvtest::SseStream(tail), {}, more.get());
  EXPECT_EQ(E(1).channel.answerLen, 16382u);
  // The mask is needed because char may be signed, and 0xD6 would then compare as a negative
  // number.
  EXPECT_EQ(E(1).channel.answer[16381] & 0xFF, 0xD6) << "ends on the trail byte of 字";
}

TEST_F(StreamFeed, ErrorAnswersAreClassifiedWithoutTheKey) {
  const std::string key = "sk-secret-0123456789";
  struct Case {
    long http;
    std::string body;
    const char* title;
    const char* message;
    int retryAfterKept;
  } cases[] = {
      {401, kvtest::ErrorBody("Incorrect API key provided: " + key), "请求失败：HTTP 401",
       "Incorrect API key provided: ***", -1},
      {429, kvtest::ErrorBody("Rate limit reached"), "请求失败：HTTP 429", "Rate limit reached", 30},
      {503, "<html>busy</html>", "请求失败：HTTP 503", "", 30},
      {500, kvtest::ErrorBody("服务器内部错误"), "请求失败：HTTP 500", "服务器内部错误", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.http);
    auto rx = Receiver();
    // The status is set before the body is fed, so the body is kept as an error text and not read
    // as an event stream.
    rx->httpStatus = c.http;
    // All four cases get the same 30 seconds, but the outcome keeps them for 429 and 503 and
    // reports -1 for 401 and 500.
    rx->retryAfterSeconds = 30;
    std::string body = c.body;
    kv::OnChunk(body.data(), 1, body.size(), rx.get());
    kv::RequestOutcome out;
    // The transfer itself is reported as Ok, so the failure has to come from the HTTP status. The
    // key is passed in so that it can be replaced by *** where the service quotes it back.
    kv::ClassifyOutcome(*rx, kv::HttpResult::Ok, false, key, &out);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(kv::GbkToUtf8(out.title), c.title);
    EXPECT_EQ(kv::GbkToUtf8(out.message), c.message);
    EXPECT_EQ(out.retryAfterSeconds, c.retryAfterKept);
    // An error body must not leave anything in the answer, where it would pass for written text.
    EXPECT_EQ(Answer(), "");
  }
}

}  // namespace
