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

int64_t TokenField(const json& usage, const char* name) {
  auto it = usage.find(name);
  if (it == usage.end() || !it->is_number()) return -1;
  const double v = it->get<double>();
  // Bounded: a hostile figure neither wraps the day's total nor stops it at once.
  return v >= 0 && v <= 1e9 ? static_cast<int64_t>(v) : -1;
}

}  // namespace

SseEvent ParseSseLine(std::string_view line, std::string* text, bool* cutAtLimit, TokenUsage* usage) {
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
  if (err != event.end() && !err->is_null()) {
    *text = MessageOf(*err);
    return SseEvent::Error;
  }
  if (usage) {
    auto u = event.find("usage");
    if (u != event.end() && u->is_object()) {
      TokenUsage read;
      read.prompt = TokenField(*u, "prompt_tokens");
      read.completion = TokenField(*u, "completion_tokens");
      if (read.Known()) *usage = read;
    }
  }
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return SseEvent::Ignored;
  const json& first = (*choices)[0];
  if (!first.is_object()) return SseEvent::Ignored;
  if (cutAtLimit) {
    auto reason = first.find("finish_reason");
    if (reason != first.end() && reason->is_string() && reason->get_ref<const std::string&>() == "length")
      *cutAtLimit = true;
  }
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return SseEvent::Ignored;

  // Reasoning text is the model thinking aloud: an event carrying it adds nothing,
  // even when it also carries content.
  auto reasoning = delta->find("reasoning_content");
  if (reasoning != delta->end() && reasoning->is_string() && !reasoning->get_ref<const std::string&>().empty())
    return SseEvent::Reasoning;
  auto content = delta->find("content");
  if (content != delta->end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
    *text = content->get<std::string>();
    return SseEvent::Content;
  }
  return SseEvent::Ignored;
}

std::string ErrorMessageFromJson(std::string_view body) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::string();
  auto err = doc.find("error");
  if (err != doc.end()) return MessageOf(*err);
  return MessageOf(doc);
}

}  // namespace kv
