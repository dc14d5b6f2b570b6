/*
 * Turns one line of a streamed reply into an event kind plus its text, and pulls the error out of
 * a whole JSON body. ParseSseLine strips the prefix, then looks at the error, the usage figures,
 * the finish reason and the delta, in that order, and returns as soon as the kind is settled.
 * Stream events and whole bodies both build their errors through ErrorOf, so the same shapes are
 * understood in both. Nothing is kept between calls; what builds up over a stream lives in the
 * caller's SseFacts.
 */
#include "ai/sse_stream.h"

#include <nlohmann/json.hpp>

namespace kv {
namespace {

using nlohmann::json;

std::string MessageOf(const json& err) {
  if (err.is_string()) return err.get<std::string>();
  if (err.is_object()) {
    auto m = err.find("message");
    if (m != err.end() && m->is_string()) return m->get<std::string>();
  }
  return std::string();
}

// A code or type given as a string or a number ("1301" and 1301 alike).
std::string ScalarField(const json& obj, const char* name) {
  if (!obj.is_object()) return std::string();
  auto it = obj.find(name);
  if (it == obj.end()) return std::string();
  if (it->is_string()) return it->get<std::string>().substr(0, 128);
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::string();
}

ServiceError ErrorOf(const json& err, const json& outer) {
  ServiceError e;
  e.message = MessageOf(err);
  e.code = ScalarField(err, "code");
  e.type = ScalarField(err, "type");
  // Some services put the code beside the error object, or the whole error at the
  // top level ({"code": "...", "message": "..."}).
  if (e.code.empty()) e.code = ScalarField(outer, "code");
  if (e.type.empty()) e.type = ScalarField(outer, "type");
  return e;
}

// Gives -1 for a missing, non-numeric, negative or too large figure, the same value TokenUsage
// uses for unknown. Reading as double also accepts 12.0, which becomes 12.
int64_t TokenField(const json& usage, const char* name) {
  auto it = usage.find(name);
  if (it == usage.end() || !it->is_number()) return -1;
  const double v = it->get<double>();
  // Bounded: a hostile figure neither wraps the day's total nor stops it at once.
  return v >= 0 && v <= 1e9 ? static_cast<int64_t>(v) : -1;
}

void ReadUsage(const json& holder, TokenUsage* out) {
  auto u = holder.find("usage");
  if (u == holder.end() || !u->is_object()) return;
  TokenUsage read;
  read.prompt = TokenField(*u, "prompt_tokens");
  read.completion = TokenField(*u, "completion_tokens");
  // Replaced as a pair or not at all: a later event with only one of the two figures leaves an
  // earlier complete reading in place.
  if (read.Known()) *out = read;
}

// On false *out is untouched, so ParseSseLine can try several names in turn with the same text
// pointer.
bool NonEmptyString(const json& obj, const char* name, std::string* out) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
  if (out) *out = it->get<std::string>();
  return true;
}

}  // namespace

SseEvent ParseSseLine(std::string_view line, std::string* text, SseFacts* facts) {
  constexpr std::string_view kData = "data:";
  if (line.substr(0, kData.size()) != kData) return SseEvent::Ignored;
  std::string_view payload = line.substr(kData.size());
  if (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
  while (!payload.empty() && (payload.back() == ' ' || payload.back() == '\t')) payload.remove_suffix(1);
  if (payload.empty()) return SseEvent::Ignored;
  if (payload == "[DONE]") return SseEvent::Done;

  json event = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded() || !event.is_object()) return SseEvent::Ignored;

  auto err = event.find("error");
  // Some events carry "error": null beside ordinary content; that counts as no error.
  if (err != event.end() && !err->is_null()) {
    ServiceError e = ErrorOf(*err, event);
    *text = e.message;
    if (facts) {
      facts->errorCode = e.code;
      facts->errorType = e.type;
    }
    return SseEvent::Error;
  }
  // Must come before the checks on choices: an event with usage and an empty choices array is
  // Ignored below, yet its figures are kept.
  if (facts) ReadUsage(event, &facts->usage);
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return SseEvent::Ignored;
  const json& first = (*choices)[0];
  if (!first.is_object()) return SseEvent::Ignored;
  if (facts) {
    ReadUsage(first, &facts->usage);
    std::string reason;
    // Taken before the delta is checked, so a closing event without a delta still delivers its
    // reason.
    if (NonEmptyString(first, "finish_reason", &reason)) facts->finishReason = reason.substr(0, 64);
  }
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return SseEvent::Ignored;

  // Reasoning text is the model thinking aloud: an event carrying it adds nothing to
  // the answer, even when it also carries content. Services name it either way.
  if (NonEmptyString(*delta, "reasoning_content", text) || NonEmptyString(*delta, "reasoning", text))
    return SseEvent::Reasoning;
  if (NonEmptyString(*delta, "content", text)) return SseEvent::Content;
  return SseEvent::Ignored;
}

ServiceError ServiceErrorFromJson(std::string_view body) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return ServiceError();
  auto err = doc.find("error");
  if (err != doc.end() && !err->is_null()) return ErrorOf(*err, doc);
  // The body itself is the error here, so there is no outer object left to fall back on.
  return ErrorOf(doc, json::object());
}

std::string ErrorMessageFromJson(std::string_view body) { return ServiceErrorFromJson(body).message; }

}  // namespace kv
