// The keyring on Windows: the Credential Manager. Each key is one generic
// credential named "Korvalin API key NN <fingerprint>" (its place in the list and
// its fingerprint, never the key), the key itself its secret blob.

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <wincred.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/digest.h"
#include "platform/secret_store.h"

namespace kv {
namespace {

constexpr wchar_t kFilter[] = L"Korvalin API key *";

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class CredentialStore final : public SecretStore {
 public:
  bool Available() override { return true; }  // the Credential Manager is part of the system

  bool StoreKeys(const std::vector<std::string>& keys) override {
    if (!RemoveAll()) return false;
    for (size_t i = 0; i < keys.size(); ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Korvalin API key %02u %s", static_cast<unsigned>(i),
                    ShortFingerprint(keys[i]).c_str());
      std::wstring target = Widen(name);
      CREDENTIALW cred{};
      cred.Type = CRED_TYPE_GENERIC;
      cred.TargetName = target.data();
      cred.CredentialBlobSize = static_cast<DWORD>(keys[i].size());
      cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(keys[i].data()));
      cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
      wchar_t user[] = L"korvalin";
      cred.UserName = user;
      if (!CredWriteW(&cred, 0)) return false;
    }
    return true;
  }

  bool LoadKeys(std::vector<std::string>* keys) override {
    keys->clear();
    DWORD count = 0;
    PCREDENTIALW* creds = nullptr;
    if (!CredEnumerateW(kFilter, 0, &count, &creds)) return GetLastError() == ERROR_NOT_FOUND;
    std::vector<std::pair<std::wstring, std::string>> found;
    for (DWORD i = 0; i < count; ++i) {
      const CREDENTIALW* c = creds[i];
      if (!c->TargetName || c->CredentialBlobSize > 4096) continue;
      found.emplace_back(c->TargetName,
                         std::string(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize));
    }
    CredFree(creds);
    std::sort(found.begin(), found.end());  // "NN" keeps the list's order
    for (auto& f : found) keys->push_back(std::move(f.second));
    return true;
  }

 private:
  bool RemoveAll() {
    DWORD count = 0;
    PCREDENTIALW* creds = nullptr;
    if (!CredEnumerateW(kFilter, 0, &count, &creds)) return GetLastError() == ERROR_NOT_FOUND;
    bool ok = true;
    for (DWORD i = 0; i < count; ++i) ok = CredDeleteW(creds[i]->TargetName, CRED_TYPE_GENERIC, 0) && ok;
    CredFree(creds);
    return ok;
  }
};

}  // namespace

std::unique_ptr<SecretStore> MakeSystemSecretStore() { return std::make_unique<CredentialStore>(); }

}  // namespace kv
