#include "ai/service_settings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai/key_pool.h"
#include "ai/writing_state.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/secret_store.h"
#include "storage/config.h"

namespace kv {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool ParseLong(const std::string& v, long lo, long hi, long* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || n < lo || n > hi) return false;
  *out = n;
  return true;
}

// `where` names the source in warnings: "line 12" or an environment variable.
void AddKeys(const std::string& list, std::vector<std::string>* keys, const std::string& where) {
  // Several keys may share one line, separated by commas.
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string key = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!key.empty()) {
      if (!IsUsableApiKey(key)) {
        KV_LOG_WARN("service settings: an API key in %s is not usable (too long or odd characters); skipped",
                    where.c_str());
      } else if (static_cast<int>(keys->size()) >= kMaxApiKeys) {
        KV_LOG_WARN("service settings: more than %d API keys; the rest are skipped", kMaxApiKeys);
        return;
      } else {
        keys->push_back(key);
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

const char* const kTemplate =
    "# Korvalin chat service settings. One name=value per line; '#' starts a comment.\n"
    "# This file is readable by its owner only: keep it that way, it holds API keys.\n"
    "#\n"
    "# url=https://api.example.com/v1/chat/completions\n"
    "# model=lite\n"
    "# key=your-api-key            (repeat the line, or separate keys by commas)\n"
    "# key_index=0\n"
    "# ca_file=/path/to/extra-ca.pem\n"
    "# proxy=system                (none, http://host:port or socks5://user:password@host:port)\n"
    "# connect_timeout=15\n"
    "# stall_timeout=120\n"
    "# reasoning_timeout=300       (seconds a reasoning model may think before writing)\n"
    "# show_reasoning=1            (1: the reply box shows \"思考中… N 秒\" while it thinks)\n"
    "# daily_token_budget=0        (tokens a day; batch writing stops there; 0: no budget)\n";

}  // namespace

bool IsUsableApiKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxApiKeyLength) return false;
  for (unsigned char c : key)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

bool IsUsableServiceUrl(const std::string& url) {
  auto startsWith = [&](const char* p) { return url.compare(0, std::strlen(p), p) == 0; };
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return false;
  if (startsWith("https://")) return url.size() > 8;
  if (startsWith("http://")) {
    std::string rest = url.substr(7);
    size_t end = rest.find_first_of("/?#");
    std::string host = rest.substr(0, end);
    if (host.find('@') != std::string::npos) return false;
    if (host.compare(0, 5, "[::1]") == 0) return host.size() == 5 || host[5] == ':';
    size_t colon = host.find(':');
    std::string name = host.substr(0, colon);
    return name == "127.0.0.1" || name == "localhost";
  }
  return false;
}

bool IsLocalServiceUrl(const std::string& url) {
  if (!IsUsableServiceUrl(url)) return false;
  const size_t scheme = url.find("://");
  std::string rest = url.substr(scheme + 3);
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string::npos) return false;
  if (host.compare(0, 5, "[::1]") == 0) return host.size() == 5 || host[5] == ':';
  const std::string name = host.substr(0, host.find(':'));
  return name == "127.0.0.1" || name == "localhost";
}

int ParseServiceSettings(const std::string& text, ServiceSettings* out) {
  int skipped = 0, lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    const size_t length = (nl == std::string::npos ? text.size() : nl) - pos;
    const size_t start = pos;
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ++lineNo;
    if (length > kMaxServiceSettingsLine) {
      KV_LOG_WARN("service settings: line %d is longer than %zu bytes, skipped", lineNo, kMaxServiceSettingsLine);
      ++skipped;
      continue;
    }
    std::string line = Trim(text.substr(start, length));
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      KV_LOG_WARN("service settings: line %d has no '=', skipped", lineNo);
      ++skipped;
      continue;
    }
    std::string name = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    long n = 0;
    if (name == "url") {
      out->url = value;
    } else if (name == "model") {
      out->model = value;
    } else if (name == "key" || name == "keys") {
      AddKeys(value, &out->keys, "line " + std::to_string(lineNo));
    } else if (name == "key_index" && ParseLong(value, 0, 1 << 30, &n)) {
      out->keyIndex = static_cast<int>(n);
      out->keyIndexSet = true;
    } else if (name == "ca_file") {
      out->caFile = value;
    } else if (name == "proxy" && IsUsableProxySetting(value)) {
      out->proxy = value;
    } else if (name == "connect_timeout" && ParseLong(value, 1, 3600, &n)) {
      out->connectTimeoutSeconds = n;
    } else if (name == "stall_timeout" && ParseLong(value, 1, 86400, &n)) {
      out->stallTimeoutSeconds = n;
    } else if (name == "reasoning_timeout" && ParseLong(value, 10, 86400, &n)) {
      out->reasoningTimeoutSeconds = n;
    } else if (name == "show_reasoning" && (value == "0" || value == "1")) {
      out->showReasoning = value == "1";
    } else if (name == "daily_token_budget" && ParseLong(value, 0, kMaxDailyTokenBudget, &n)) {
      out->dailyTokenBudget = n;
    } else if (name == "key_store" && (value == "keyring" || value == "file")) {
      out->keysInKeyring = value == "keyring";
    } else {
      // The line number only: a key pasted on a line of its own (a base64 key ends
      // in '=') must not end up in a log.
      KV_LOG_WARN("service settings: line %d not understood or out of range, skipped", lineNo);
      ++skipped;
    }
  }
  return skipped;
}

void ApplyServiceEnvironment(ServiceSettings* out) {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? Trim(v) : std::string();
  };
  std::string url = env("KORVALIN_API_URL");
  if (url.empty()) {
    // OPENAI_BASE_URL names the API root (".../v1"), not the endpoint.
    std::string base = env("OPENAI_BASE_URL");
    if (!base.empty()) {
      while (!base.empty() && base.back() == '/') base.pop_back();
      const std::string tail = "/chat/completions";
      url = base.size() >= tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0 ? base
                                                                                                          : base + tail;
    }
  }
  if (!url.empty()) out->url = url;
  // KORVALIN_PROXY names the proxy for this run (its value as the file's line takes it).
  if (const std::string proxy = env("KORVALIN_PROXY"); !proxy.empty()) {
    if (IsUsableProxySetting(proxy))
      out->proxy = proxy;
    else
      KV_LOG_WARN("service settings: KORVALIN_PROXY is not a proxy the program can use; it is ignored");
  }
  const char* keyVariable = "KORVALIN_API_KEY";
  std::string key = env(keyVariable);
  if (key.empty()) {
    keyVariable = "OPENAI_API_KEY";
    key = env(keyVariable);
  }
  if (!key.empty()) {
    std::vector<std::string> keys;
    AddKeys(key, &keys, keyVariable);
    if (!keys.empty())
      out->keys = std::move(keys);
    else
      KV_LOG_WARN("service settings: %s holds no usable API key; the keys of %s are used", keyVariable,
                  kServiceSettingsFile);
  }
  std::string model = env("KORVALIN_MODEL");
  if (!model.empty()) out->model = model;
}

namespace {
std::string SettingsPath(const std::string& workDirGbk) {
  std::string path = workDirGbk;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kServiceSettingsFile;
}
}  // namespace

ServiceSettings LoadServiceSettingsFile(const std::string& workDirGbk) {
  ServiceSettings s;
  s.file = SettingsPath(workDirGbk);
  std::vector<uint8_t> bytes;
  if (ReadSettingsFile(s.file, kMaxServiceSettingsBytes, &bytes) == SettingsFileRead::kOk)
    ParseServiceSettings(std::string(bytes.begin(), bytes.end()), &s);
  return s;
}

std::string EnvironmentOverrides() {
  std::string out;
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v && !Trim(v).empty();
  };
  for (const char* name :
       {"KORVALIN_API_URL", "OPENAI_BASE_URL", "KORVALIN_API_KEY", "OPENAI_API_KEY", "KORVALIN_MODEL"}) {
    if (!set(name)) continue;
    // The fallbacks count only where the first choice is unset.
    if (std::strcmp(name, "OPENAI_BASE_URL") == 0 && set("KORVALIN_API_URL")) continue;
    if (std::strcmp(name, "OPENAI_API_KEY") == 0 && set("KORVALIN_API_KEY")) continue;
    if (!out.empty()) out += "、";
    out += name;
  }
  return out;
}

bool ParseSettingNumber(const std::string& text, long lo, long hi, long* out) { return ParseLong(text, lo, hi, out); }

SettingsProblems CheckServiceSettings(const std::string& url, const std::string& model,
                                      const std::vector<std::string>& keys, const std::string& connectTimeout,
                                      const std::string& stallTimeout, const std::string& budget) {
  SettingsProblems p;
  if (url.empty())
    p.url = "请填写服务地址";
  else if (!IsUsableServiceUrl(url))
    p.url = "须为 https 地址（http 仅限本机 127.0.0.1、localhost）";
  if (model.empty())
    p.model = "请填写模型名称";
  else
    for (unsigned char c : model)
      if (c < 0x20 || c == 0x7F) p.model = "模型名称含有控制字符";
  // A server on this machine (Ollama, LM Studio, vLLM, llama.cpp's server) needs no key.
  if (keys.empty() && !IsLocalServiceUrl(url)) p.keys = "至少需要一个 API 密钥";
  if (keys.size() > static_cast<size_t>(kMaxApiKeys)) p.keys = "密钥最多 " + std::to_string(kMaxApiKeys) + " 个";
  for (const std::string& k : keys)
    if (!IsUsableApiKey(k)) p.keys = "密钥须为可打印的 ASCII 字符、不含空格，最长 105 个字符";
  long n = 0;
  if (!ParseLong(connectTimeout, 1, 3600, &n)) p.connectTimeout = "连接超时须为 1 到 3600 秒";
  if (!ParseLong(stallTimeout, 1, 86400, &n)) p.stallTimeout = "停顿超时须为 1 到 86400 秒";
  if (!budget.empty() && !ParseLong(budget, 0, kMaxDailyTokenBudget, &n))
    p.budget = "每日预算须为 0 到 2000000000 个 token（0 为不限）";
  return p;
}

std::string ServiceSettingsText(const ServiceSettings& s) {
  std::string text =
      "# Korvalin chat service settings, written by the settings box. One name=value per line.\n"
      "# This file is readable by its owner only: keep it that way, it holds API keys.\n";
  text += "url=" + s.url + "\n";
  text += "model=" + s.model + "\n";
  if (s.keysInKeyring)
    text += "key_store=keyring\n";  // the keys themselves are in the desktop keyring
  else
    for (const std::string& k : s.keys) text += "key=" + k + "\n";
  if (s.keyIndexSet) text += "key_index=" + std::to_string(s.keyIndex) + "\n";
  if (!s.caFile.empty()) text += "ca_file=" + s.caFile + "\n";
  if (!s.proxy.empty()) text += "proxy=" + s.proxy + "\n";
  text += "connect_timeout=" + std::to_string(s.connectTimeoutSeconds) + "\n";
  text += "stall_timeout=" + std::to_string(s.stallTimeoutSeconds) + "\n";
  text += "reasoning_timeout=" + std::to_string(s.reasoningTimeoutSeconds) + "\n";
  text += "show_reasoning=" + std::string(s.showReasoning ? "1" : "0") + "\n";
  text += "daily_token_budget=" + std::to_string(s.dailyTokenBudget) + "\n";
  return text;
}

int SaveServiceSettings(const std::string& workDirGbk, const ServiceSettings& s) {
  std::string text = ServiceSettingsText(s);
  const int rc = WritePrivateFileAtomic(SettingsPath(workDirGbk), text.data(), text.size());
  std::fill(text.begin(), text.end(), '\0');
  if (rc != 0) {
    KV_LOG_WARN("service settings: %s could not be written; the settings stay as they were", kServiceSettingsFile);
    return -1;
  }
  ServiceSettings now = LoadServiceSettings(workDirGbk);
  // Keys kept in the keyring are not in the file: the saved ones stand (unless the
  // environment names its own).
  if (now.keys.empty() && s.keysInKeyring) now.keys = s.keys;
  SetServiceSettings(now);
  for (std::string& k : now.keys) std::fill(k.begin(), k.end(), '\0');
  return 0;
}

ServiceSettings LoadServiceSettings(const std::string& workDirGbk) {
  ServiceSettings s;
  std::string path = workDirGbk;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kServiceSettingsFile;
  s.file = path;

  std::vector<uint8_t> bytes;
  uint32_t mode = 0;
  const SettingsFileRead read = ReadSettingsFile(path, kMaxServiceSettingsBytes, &bytes, &mode);
  switch (read) {
    case SettingsFileRead::kMissing:
      CreatePrivateFile(path, kTemplate);  // owner-only: it is where the keys go
      break;
    case SettingsFileRead::kOk: {
      ParseServiceSettings(std::string(bytes.begin(), bytes.end()), &s);
      const bool shared = SharedWithOthers(mode);
      if (shared && !s.keys.empty())
        KV_LOG_WARN("service settings: %s holds API keys and can be read by other users; chmod 600 it",
                    kServiceSettingsFile);
      break;
    }
    case SettingsFileRead::kFolder:
    case SettingsFileRead::kNotRegular:
      KV_LOG_WARN("service settings: %s is %s; it is not read and the defaults apply", kServiceSettingsFile,
                  read == SettingsFileRead::kFolder ? "a folder" : "not a regular file");
      break;
    case SettingsFileRead::kTooLong:
      KV_LOG_WARN("service settings: %s is larger than %zu bytes; it is not read and the defaults apply",
                  kServiceSettingsFile, kMaxServiceSettingsBytes);
      break;
    case SettingsFileRead::kReadFailed:
      KV_LOG_WARN("service settings: %s cannot be read; the defaults apply", kServiceSettingsFile);
      break;
  }
  ApplyServiceEnvironment(&s);
  if (!s.url.empty() && !IsUsableServiceUrl(s.url))
    KV_LOG_WARN("service settings: the service URL must be https (or http to this machine); requests will fail");
  return s;
}

std::string ChannelKey(const ServiceSettings& s, int channel) {
  if (s.keys.empty()) return std::string();
  size_t n = s.keys.size();
  size_t index = 0;
  if (s.keyIndexSet) index = (static_cast<size_t>(s.keyIndex) + (channel == 2 ? 1 : 0)) % n;
  return s.keys[index];
}

void SetServiceSettings(WritingState& w, const ServiceSettings& s) {
  std::lock_guard<std::mutex> lock(w.service.mutex);
  w.service.settings = s;
  w.service.budget.store(s.dailyTokenBudget, std::memory_order_relaxed);
  // Settings set are settings changed: a key the service refused is tried again.
  SetPoolKeys(w.keys, s.keys, s.keyIndexSet ? s.keyIndex : 0);
}

void SetServiceSettings(const ServiceSettings& s) { SetServiceSettings(Writing(), s); }

int64_t CurrentDailyTokenBudget(const WritingState& w) { return w.service.budget.load(std::memory_order_relaxed); }

namespace {
constexpr uint64_t kKeyringLoadMs = 10000;
constexpr uint64_t kKeyringFirstRetryMs = 5000;
constexpr uint64_t kKeyringMaxRetryMs = 300000;
}  // namespace

void BeginLoadingKeyringKeys(WritingState& w) {
  const ServiceSettings s = CurrentServiceSettings(w);
  if (!s.keysInKeyring || !s.keys.empty() || !CurrentSecretStore()) return;
  std::lock_guard<std::mutex> lock(w.service.keyringMutex);
  w.service.keyringLoad.Start(
      [&w](SecretStore& store) {
        std::vector<std::string> keys;
        if (!store.LoadKeys(&keys) || keys.empty()) return false;
        ServiceSettings now = CurrentServiceSettings(w);
        if (now.keys.empty()) {
          // Only the usable ones, as from the file.
          for (const std::string& k : keys)
            if (IsUsableApiKey(k) && static_cast<int>(now.keys.size()) < kMaxApiKeys) now.keys.push_back(k);
          SetServiceSettings(w, now);
          KV_LOG_INFO("service settings: %zu API keys read from the keyring", now.keys.size());
        }
        for (std::string& k : keys) std::fill(k.begin(), k.end(), '\0');
        return true;
      },
      kKeyringLoadMs);
}

uint64_t KeyringRetryWaitMs(int failures) {
  uint64_t ms = kKeyringFirstRetryMs;
  for (int i = 1; i < failures && ms < kKeyringMaxRetryMs; ++i) ms *= 2;
  return ms < kKeyringMaxRetryMs ? ms : kKeyringMaxRetryMs;
}

bool WaitForKeyringKeys(WritingState& w, uint64_t nowMs) {
  bool askAgain = false;
  {
    std::lock_guard<std::mutex> lock(w.service.keyringMutex);
    const SecretTask::State state = w.service.keyringLoad.Poll();
    // A keyring that was not ready (locked at log-in, its service still starting)
    // is asked again when a request needs a key, with a growing pause between asks.
    if ((state == SecretTask::State::Failed || state == SecretTask::State::TimedOut ||
         state == SecretTask::State::Idle) &&
        nowMs >= w.service.keyringRetryAtMs) {
      w.service.keyringFailures += 1;
      w.service.keyringRetryAtMs = nowMs + KeyringRetryWaitMs(w.service.keyringFailures);
      askAgain = true;
    }
  }
  if (askAgain) BeginLoadingKeyringKeys(w);
  SecretTask task;
  {
    std::lock_guard<std::mutex> lock(w.service.keyringMutex);
    task = w.service.keyringLoad;
  }
  const SecretTask::State state = task.Wait();
  if (state == SecretTask::State::TimedOut || state == SecretTask::State::Failed) {
    if (!w.service.keyringWarned.exchange(true))
      KV_LOG_WARN("service settings: the keyring gave no API keys (%s); it is asked again later",
                  state == SecretTask::State::TimedOut ? "it did not answer in time" : "none there, or refused");
  }
  if (state == SecretTask::State::Done) {
    std::lock_guard<std::mutex> lock(w.service.keyringMutex);
    w.service.keyringFailures = 0;
    w.service.keyringRetryAtMs = 0;
  }
  return state == SecretTask::State::Done;
}

bool WaitForKeyringKeys(WritingState& w) { return WaitForKeyringKeys(w, MonotonicMs()); }

ServiceSettings CurrentServiceSettings(WritingState& w) {
  std::lock_guard<std::mutex> lock(w.service.mutex);
  return w.service.settings;
}

ServiceSettings CurrentServiceSettings() { return CurrentServiceSettings(Writing()); }

}  // namespace kv
