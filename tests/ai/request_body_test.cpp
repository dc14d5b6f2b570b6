// The request the service sees: the body byte for byte and the request text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ai/chat_channel.h"
#include "platform/encoding.h"

namespace {

const std::string kPiece1 =
    "{\n"
    "            \"model\": \"lite\",\n"
    "            \"stream\": true,\n"
    "            \"temperature\": 1.2,\n"
    "            \"max_tokens\" : 4096,\n"
    "        ";
const std::string kPiece2 = "\n    \"messages\": [{\"role\": \"user\", \"content\": \"";
const std::string kPiece3 = "\"}]\n}";

std::string RequestTextOf(const std::string& promptUtf8) {
  std::string gbk = kv::Utf8ToGbk(promptUtf8);
  static char out[kv::kRequestTextSize];
  size_t n = kv::MakeRequestText(gbk.data(), gbk.size(), out, sizeof out);
  return std::string(out, n);
}

TEST(RequestBody, FixedPiecesHaveTheirSizes) {
  EXPECT_EQ(kPiece1.size(), 132u);
  EXPECT_EQ(kPiece2.size(), 47u);
  EXPECT_EQ(kPiece3.size(), 5u);
}

TEST(RequestBody, PromptsAreEscapedByteForByte) {
  struct Case {
    const char* prompt;   // UTF-8, as the user wrote it
    const char* escaped;  // what stands between the content quotes
  } cases[] = {
      {"", ""},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\file", "C:\\\\dir\\\\file"},
      {"a\tb", "a\\tb"},
      {"line one\nline two\n", "line one line two "},  // line feeds become spaces
      {"cr\r\nlf", "cr\\r lf"},                        // a CR stays, escaped
      {"bell\x01"
       "end",
       "bell\\u0001end"},
      {"写作目标：手机\n写作风格：简洁风", "写作目标：手机 写作风格：简洁风"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    std::string body = kv::BuildRequestBody("lite", RequestTextOf(c.prompt));
    EXPECT_EQ(body, kPiece1 + kPiece2 + c.escaped + kPiece3);
    // Whatever the prompt held, the body is valid JSON carrying it.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    std::string sent = c.prompt;
    for (char& ch : sent)
      if (ch == '\n') ch = ' ';
    EXPECT_EQ(doc["messages"][0]["content"], sent);
    EXPECT_EQ(doc["messages"].size(), 1u);
    EXPECT_EQ(doc["messages"][0]["role"], "user");
  }
}

TEST(RequestBody, ModelComesFromSettingsAndIsEscaped) {
  std::string body = kv::BuildRequestBody("deepseek-v3", "x");
  EXPECT_EQ(body.substr(0, 38), "{\n            \"model\": \"deepseek-v3\",\n");
  auto doc = nlohmann::json::parse(kv::BuildRequestBody("odd\"name", "x"), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["model"], "odd\"name");
  EXPECT_EQ(doc["stream"], true);
  EXPECT_EQ(doc["max_tokens"], 4096);
}

TEST(RequestBody, LongestPromptIsNeverCut) {
  // 65,535 bytes of two-byte characters grow by half in UTF-8.
  std::string gbk;
  std::string zhong = kv::Utf8ToGbk("中");
  while (gbk.size() + 2 <= 65534) gbk += zhong;
  static char out[kv::kRequestTextSize];
  size_t n = kv::MakeRequestText(gbk.data(), gbk.size(), out, sizeof out);
  EXPECT_EQ(n, gbk.size() / 2 * 3);
}

}  // namespace
