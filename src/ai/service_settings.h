// Settings of the chat-completions service: where to send requests, which model,
// the API keys, and the connection limits.
//
// Read from "service.cfg" in the working directory (key=value lines, see
// docs/service.md), then overridden by the environment: KORVALIN_API_URL,
// KORVALIN_API_KEY, KORVALIN_MODEL, with OPENAI_BASE_URL and OPENAI_API_KEY as
// fallbacks. API keys are secrets: nothing here logs, prints or writes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace kv {

struct WritingState;

inline constexpr const char* kServiceSettingsFile = "service.cfg";
// A settings file larger than this is refused whole; a longer line is skipped.
inline constexpr size_t kMaxServiceSettingsBytes = 4u << 20;
inline constexpr size_t kMaxServiceSettingsLine = 4096;
inline constexpr int kMaxApiKeys = 46;
// "Authorization: Bearer " plus the key must fit a 127-character header line.
inline constexpr size_t kMaxApiKeyLength = 105;
inline constexpr long kMaxDailyTokenBudget = 2000000000;

struct ServiceSettings {
  std::string url;  // full URL of the chat-completions endpoint
  std::string model = "lite";
  std::vector<std::string> keys;  // secret
  int keyIndex = 0;
  bool keyIndexSet = false;  // a key index was configured
  std::string caFile;        // extra CA bundle for TLS verification (empty: system CAs)
  std::string proxy;         // "proxy=": empty or "system", "none", http://... or socks5://... (http_client.h)
  long connectTimeoutSeconds = 15;
  long stallTimeoutSeconds = 120;  // no byte for this long ends the request
  // A reasoning model that thinks this long without writing ends the try as a
  // failure that says so; separate from the stall time, which its thinking resets.
  long reasoningTimeoutSeconds = 300;
  bool showReasoning = true;     // the reply shows "思考中… N 秒" while the model thinks
  int64_t dailyTokenBudget = 0;  // tokens a day before batch writing stops; 0: no budget
  bool keysInKeyring = false;    // "key_store=keyring": the keys live in the desktop keyring
  std::string file;              // the settings file read (GBK); empty: none
};

// Parses settings text (the file's content) into `out`, on top of what it holds.
// Unknown names, malformed lines and lines longer than kMaxServiceSettingsLine are
// skipped with a warning that gives the line's number and never quotes it; the
// lines after them still count. Returns the number of lines that were skipped.
int ParseServiceSettings(const std::string& text, ServiceSettings* out);

// Applies the environment overrides. A key variable that holds no usable key is
// reported by name and leaves the keys as they were (the file's).
void ApplyServiceEnvironment(ServiceSettings* out);

// Reads "<workDir>/service.cfg" and the environment. When the file does not exist a
// commented template is created, readable and writable by its owner only (0600),
// so that the keys the user adds later are not readable by others. Warns (without
// the keys) when an existing file holding keys can be read by other users. Only a
// regular file of at most kMaxServiceSettingsBytes is read, and it is opened
// without blocking; anything else is reported and left alone, and the defaults
// (with the environment) apply.
ServiceSettings LoadServiceSettings(const std::string& workDirGbk);

// The settings of the file alone, without the environment (what the settings box
// shows and saves).
ServiceSettings LoadServiceSettingsFile(const std::string& workDirGbk);

// The environment variables that override settings now (UTF-8, e.g.
// "KORVALIN_API_URL、KORVALIN_API_KEY"); empty when none does.
std::string EnvironmentOverrides();

// Why a field cannot be saved (UTF-8, plain Chinese); empty where it can.
struct SettingsProblems {
  std::string url, model, keys, connectTimeout, stallTimeout, budget;
  bool Any() const {
    return !url.empty() || !model.empty() || !keys.empty() || !connectTimeout.empty() || !stallTimeout.empty() ||
           !budget.empty();
  }
};
// The checks of the settings file, field by field (the numbers as typed).
SettingsProblems CheckServiceSettings(const std::string& url, const std::string& model,
                                      const std::vector<std::string>& keys, const std::string& connectTimeout,
                                      const std::string& stallTimeout, const std::string& budget);

// A number as typed into a field: digits only (a sign allowed), within lo..hi.
// False for an empty field, other characters or a number out of range; never throws.
bool ParseSettingNumber(const std::string& text, long lo, long hi, long* out);

// The settings file's text for the settings (keys included: the file is 0600).
std::string ServiceSettingsText(const ServiceSettings& s);
// Writes "<workDir>/service.cfg" whole (owner-only), then makes the file and the
// environment the settings the next requests use. Returns 0, or -1 when it could
// not be written (the old file and settings stay).
[[nodiscard]] int SaveServiceSettings(const std::string& workDirGbk, const ServiceSettings& s);

// Checks a URL: https anywhere, plain http only to this machine (127.0.0.1,
// localhost, [::1]) since the key travels in the request. Returns true when usable.
bool IsUsableServiceUrl(const std::string& url);

// The address is on this machine (127.0.0.1, localhost, [::1]): a local model
// server, which needs no key.
bool IsLocalServiceUrl(const std::string& url);

// A key fits the header line and holds only printable ASCII without blanks.
bool IsUsableApiKey(const std::string& key);

// The key a channel (1 or 2) uses: channel 1 entry (index mod n); channel 2 entry
// ((index + 1) mod n) when an index was configured, else entry 0. Empty when there
// are no keys.
std::string ChannelKey(const ServiceSettings& s, int channel);

// The keys kept in the desktop keyring (platform/secret_store.h). Start-up begins
// reading them off the frame thread when the file says they live there; the
// settings take them when they come. A request worker that finds no key waits for
// that reading (bounded). Saving puts them there, and the file keeps
// "key_store=keyring" in their place; a keyring that does not answer in time leaves
// them in the file.
void BeginLoadingKeyringKeys(WritingState& w);
// Worker threads: waits for a reading still running; true when it brought keys. A
// reading that failed or timed out is started again once its back-off (5 s,
// doubling to 5 minutes) has passed at `nowMs`, so a keyring that was not ready at
// start is asked again.
bool WaitForKeyringKeys(WritingState& w);
bool WaitForKeyringKeys(WritingState& w, uint64_t nowMs);
uint64_t KeyringRetryWaitMs(int failures);

// The settings the request workers read (a copy per request), part of the writing
// state, with the keyring's reading.
struct ServiceConfig {
  std::mutex mutex;
  ServiceSettings settings;
  std::atomic<int64_t> budget{0};
  std::mutex keyringMutex;
  SecretTask keyringLoad;
  std::atomic<bool> keyringWarned{false};
  int keyringFailures = 0;        // readings in a row that brought nothing (under keyringMutex)
  uint64_t keyringRetryAtMs = 0;  // no new reading before this time
};

// Sets the settings of the writing state (the key pool takes their keys).
void SetServiceSettings(WritingState& w, const ServiceSettings& s);
ServiceSettings CurrentServiceSettings(WritingState& w);
// The same for the current writing state (the frame thread).
void SetServiceSettings(const ServiceSettings& s);
ServiceSettings CurrentServiceSettings();
// The daily token budget of the settings (0: none), without copying them.
int64_t CurrentDailyTokenBudget(const WritingState& w);

}  // namespace kv
