// Reading the service's Server-Sent-Events stream: lines, events and deltas.
//
// The stream is split into lines at LF (a CR before the LF is dropped); only
// "data:" lines are events. Each event's JSON is parsed with a real JSON parser, so
// a producer that puts blanks around colons or orders keys differently is read the
// same. Works on UTF-8; the caller converts the text it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// A line longer than this is dropped whole (up to its line feed) instead of being
// held: the work area stays fixed whatever the service sends.
inline constexpr size_t kMaxStreamLine = 65536;

// The tokens of one request: -1 where the service said nothing.
struct TokenUsage {
  int64_t prompt = -1;
  int64_t completion = -1;
  bool Known() const { return prompt >= 0 && completion >= 0; }
};

enum class SseEvent {
  Ignored,    // not an event, a comment, an event: line, empty or unreadable data
  Content,    // a non-empty choices[0].delta.content: text holds it
  Reasoning,  // a non-empty reasoning_content or reasoning: text holds it; not part of the answer
  Error,      // an {"error": ...} event: text holds its message
  Done,       // data: [DONE]
};

// What an event says beside its text. Fields are only written when the event
// carries them, so one instance can collect a whole stream.
struct SseFacts {
  std::string finishReason;  // choices[0].finish_reason when a non-empty string
  TokenUsage usage;          // a "usage" at the top level or in choices[0]
  std::string errorCode;     // an error event's code (a number is written as digits)
  std::string errorType;     // an error event's type
};

// Classifies one line (without its line end). `text` receives the content, the
// reasoning or the error message (UTF-8). *facts, when given, takes the finish
// reason, the token usage (whether in a chunk of its own with empty choices, beside
// the last content delta, or inside choices[0] as some services put it) and an error
// event's code and type. One JSON parse serves all.
SseEvent ParseSseLine(std::string_view line, std::string* text, SseFacts* facts = nullptr);

// The error of a body or of an event: message, code and type, any of them empty.
struct ServiceError {
  std::string message, code, type;
};
ServiceError ServiceErrorFromJson(std::string_view body);

// Pulls the message out of an error body such as {"error":{"message":"..."}};
// also accepts {"error":"..."} and {"message":"..."}. Empty when there is none.
std::string ErrorMessageFromJson(std::string_view body);

// Splits arriving pieces into lines. The partial last line is held over in a fixed
// work area; each byte is looked at once, so delivery in 1-byte pieces costs the
// same per byte as delivery in 16 KB pieces.
class SseLineSplitter {
 public:
  // Calls onLine(std::string_view) for every complete line, CR dropped.
  template <class F>
  void Feed(const char* data, size_t n, F&& onLine);

  bool DroppedOversizedLine() const { return droppedLines_ != 0; }

 private:
  void Hold(const char* p, size_t n) {
    if (skipping_) return;
    if (heldLen_ + n > kMaxStreamLine) {
      skipping_ = true;
      heldLen_ = 0;
      ++droppedLines_;
      return;
    }
    for (size_t i = 0; i < n; ++i) held_[heldLen_ + i] = p[i];
    heldLen_ += n;
  }

  char held_[kMaxStreamLine];
  size_t heldLen_ = 0;
  bool skipping_ = false;  // inside an oversized line: drop up to its line feed
  int droppedLines_ = 0;
};

template <class F>
void SseLineSplitter::Feed(const char* data, size_t n, F&& onLine) {
  size_t pos = 0;
  while (pos < n) {
    const void* hit = __builtin_memchr(data + pos, '\n', n - pos);
    if (!hit) {
      Hold(data + pos, n - pos);
      return;
    }
    size_t lf = static_cast<const char*>(hit) - data;
    std::string_view line;
    if (skipping_) {
      skipping_ = false;
      pos = lf + 1;
      continue;
    }
    if (heldLen_ == 0) {
      if (lf - pos > kMaxStreamLine) {
        ++droppedLines_;
        pos = lf + 1;
        continue;
      }
      line = std::string_view(data + pos, lf - pos);
    } else {
      Hold(data + pos, lf - pos);
      if (skipping_) {
        skipping_ = false;
        pos = lf + 1;
        continue;
      }
      line = std::string_view(held_, heldLen_);
      heldLen_ = 0;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf + 1;
    onLine(line);
  }
}

}  // namespace kv
