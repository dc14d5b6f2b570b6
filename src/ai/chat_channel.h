// The two chat channels: one streamed chat-completions request per article, run on
// a worker thread, with the growing answer copied into the slot's reply.
//
// Road of one request: StartRequest -> RequestWorker (worker thread): BuildRequestBody,
// HttpPostStreamed -> OnChunk per piece (lines, events, deltas -> answer, the new text
// appended to the slot reply under the engine text lock) -> outcome -> slot state 2
// -> status 2.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "ai/sse_stream.h"
#include "ai/usage_meter.h"
#include "platform/http_client.h"
#include "platform/platform.h"

namespace kv {

// Below 0 the channel is free.
enum ChannelStatus : int {
  kChannelIdle = -1,
  kChannelStarting = 0,
  kChannelReceiving = 1,
  kChannelFinished = 2,
  kChannelStartFailed = -2,
};

inline constexpr size_t kChannelTextSize = 65536;
// The answer holds what the slot's reply can hold (16,384 bytes with the zero), so
// the reply is always the whole answer and never a cut copy of it.
inline constexpr size_t kChannelAnswerSize = 16384;
// A GBK prompt of 65,535 bytes grows to at most 1.5 times that in UTF-8; the request
// text is sized for it so no prompt is ever cut on the way out.
inline constexpr size_t kRequestTextSize = 98304;

// How a request ended; written by the worker before it publishes status 2 and read
// by the engine after it sees 2.
struct RequestOutcome {
  bool failed = false;
  char title[128] = {};     // GBK, e.g. "请求失败：HTTP 401"; empty on success
  char message[2048] = {};  // GBK, the service's error message (never a key)
  long httpStatus = 0;      // 0 when no answer came
  HttpResult network = HttpResult::Ok;
  int retryAfterSeconds = -1;    // from a 429 or 503 answer, -1 none
  bool brokenAfterText = false;  // the stream broke after some text arrived
  int64_t tokens = 0;            // what the request cost (prompt + completion)
  bool tokensEstimated = false;  // ... estimated from the text: the service said nothing
  bool cutAtLimit = false;       // the service ended the answer at its token limit
};

struct ChatChannel {
  std::atomic<int> status{kChannelIdle};
  std::atomic<int> slotIndex{-1};
  char promptCopy[kChannelTextSize];
  char requestText[kRequestTextSize];
  char answer[kChannelAnswerSize];  // GBK so far
  size_t answerLen = 0;
  int keyIndex = 0;
  RequestOutcome outcome;
};

struct Engine;
struct WritingState;

// Sets up the HTTP library once for the process. Start-up calls it before any request;
// returns 0, or non-zero when the library cannot be initialised (requests then
// fail with a clear title instead of starting).
[[nodiscard]] int InitNetwork();
void ShutdownNetwork();

// Starts RequestWorker for the engine's channel on its worker thread and returns at
// once; the worker is handed the state, the engine and the writing step's local
// time (its day picks the keys; its ledger row carries it). The caller has written
// the prompt into the slot, set the slot's state to 1 and the status to 0. Returns
// 0; -1 while a request is still served (status 1 or 2); -2 when no thread could be
// started (the status is then -2). The channel's previous worker, which has ended
// by then, is joined first.
[[nodiscard]] int StartRequest(WritingState& w, Engine& engine, int slotIndex);

// Shutdown: aborts every running transfer (the progress callback ends it) and
// joins both workers, so the slot tables and the scene can be freed after it. A
// request started later runs normally again.
void StopRequests(WritingState& w);

// The whole request, on the worker thread.
void RequestWorker(WritingState& w, Engine& engine, int slotIndex, LocalTime startedAt);

// The request text: the GBK prompt in UTF-8 with every line feed replaced by a
// space (other bytes, carriage returns included, stay). Returns the length.
size_t MakeRequestText(const char* promptGbk, size_t len, char* out, size_t outSize);

// The request body: three fixed pieces around the JSON-escaped request text. With
// `includeUsage` the stream is asked to end with the request's token usage.
std::string BuildRequestBody(std::string_view model, std::string_view requestText, bool includeUsage = false);

// Endpoints that refused "stream_options" with a 400: asked without it from then on.
bool EndpointRefusesUsage(WritingState& w, const std::string& url);
// Appends `text` as the inside of a JSON string (quote, backslash, control bytes).
void AppendJsonEscaped(std::string* out, std::string_view text);

// Per-request state of the write callback; lives on the worker's stack.
struct StreamReceiver {
  Engine* engine = nullptr;                     // its channel and slot table
  std::mutex* textLock = nullptr;               // the writing state's text lock
  const std::atomic<bool>* stopping = nullptr;  // the state's stop flag; null: never stops
  const std::function<void()>* wake = nullptr;  // the state's frame wake; null or empty: none
  int slotIndex = 0;
  long httpStatus = 0;      // set by the transport before the first piece; 0 reads as 200
  bool done = false;        // [DONE] seen
  bool answerFull = false;  // the answer reached its room; later text is dropped
  bool cutAtLimit = false;  // an event said finish_reason "length"
  bool errorEvent = false;
  std::string errorMessage;    // UTF-8, from an error event or an error body
  std::string errorBody;       // a non-2xx answer's body, bounded
  int retryAfterSeconds = -1;  // Retry-After of the answer, -1 none
  uint64_t lastByteMs = 0;     // when the service last sent anything
  long stallLimitMs = 0;       // no byte for this long ends the transfer (0: never)
  bool stalled = false;        // it did
  TokenUsage usage;            // the last usage the stream reported
  SseLineSplitter lines;
};

// Takes one body piece of the answer; also driven directly by tests and
// benchmarks. Returns size * count, or 0 to end the transfer after [DONE].
size_t OnChunk(char* data, size_t size, size_t count, void* receiver);

// Turns a finished transfer into its outcome (the failure title and message).
// `key` is removed from the message wherever the service echoed it.
void ClassifyOutcome(const StreamReceiver& r, HttpResult net, bool hadText, const std::string& key,
                     RequestOutcome* out);

// Fails a request that never reached the network (bad settings, no thread, no handle).
void SetFailure(RequestOutcome* out, const char* titleUtf8, const std::string& messageUtf8);

}  // namespace kv
