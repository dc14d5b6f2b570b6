// The keyring through libsecret (the Secret Service on the session bus). Each key
// is one secret with the attributes application=korvalin, fingerprint (the first
// 8 hex digits of its SHA-256) and its place in the list.
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/digest.h"
#include "platform/log.h"
#include "platform/secret_store.h"

namespace kv {
namespace {

// Keeps a list of keys in the user's keyring and reads it back in the same order. Storing clears
// the items found by the application attribute, then writes one item per key with its list
// position as an attribute; loading searches by that same attribute and sorts on the position.
// Both go through one schema, so its name and attribute names must stay the same for stored items
// to be found again. Failures are logged in one place and come back as false.
const SecretSchema* Schema() {
  // The entry with a null name ends the attribute list. With no flags set, libsecret matches the
  // schema name as well as the attributes.
  static const SecretSchema schema = {"org.korvalin.ApiKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"fingerprint", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"order", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Turns a GError into the caller's result: null means success, anything else is logged, freed and
// returned as false. The caller's pointer dangles after false, so it must return without using it
// again.
bool Report(GError* error, const char* what) {
  if (!error) return true;
  KV_LOG_WARN("keyring: %s failed (%s)", what, error->message ? error->message : "no reason");
  g_error_free(error);
  return false;
}

class LibsecretStore final : public SecretStore {
 public:
  bool Available() override {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (!service) return Report(error, "looking for the Secret Service");
    // A keyring that can keep secrets: the default collection is there (unlocking it
    // is the keyring's own business when a secret is stored).
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (!collection) {
      // A missing default collection gives null without an error; Report would take that for
      // success, hence the plain false.
      if (error) return Report(error, "finding the default keyring");
      return false;
    }
    g_object_unref(collection);
    return true;
  }

  bool StoreKeys(const std::vector<std::string>& keys) override {
    GError* error = nullptr;
    // The program's old secrets go first: the list replaces them whole.
    secret_password_clear_sync(Schema(), nullptr, &error, "application", "korvalin", nullptr);
    // Judged by the error, not the return value: clearing also returns false when there was
    // nothing to remove.
    if (!Report(error, "removing the old keys")) return false;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string fp = ShortFingerprint(keys[i]);
      const std::string label = "Korvalin API key " + fp;
      // The attributes are varargs read by their schema types, so the size_t index must be cast to
      // int, and a null ends the list.
      secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), keys[i].c_str(), nullptr, &error,
                                 "application", "korvalin", "fingerprint", fp.c_str(), "order", static_cast<int>(i),
                                 nullptr);
      if (!Report(error, "storing a key")) return false;
    }
    return true;
  }

  bool LoadKeys(std::vector<std::string>* keys) override {
    GError* error = nullptr;
    GList* items = secret_password_search_sync(
        Schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, "application", "korvalin", nullptr);
    // Returns before the output is touched, so a failed search leaves the caller's list as it was.
    if (error) return Report(error, "reading the keys");
    std::vector<std::pair<int, std::string>> found;
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<SecretRetrievable*>(l->data);
      SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
      GHashTable* attrs = secret_retrievable_get_attributes(item);
      const char* order = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "order")) : nullptr;
      // An item whose secret cannot be retrieved is skipped.
      if (value) {
        gsize n = 0;
        const gchar* text = secret_value_get(value, &n);
        // A missing order counts as 0. The bytes are copied before the value that owns them is
        // released.
        found.emplace_back(order ? std::atoi(order) : 0, std::string(text, n));
        secret_value_unref(value);
      }
      if (attrs) g_hash_table_unref(attrs);
    }
    g_list_free_full(items, g_object_unref);
    // Positions compare as numbers, so 2 comes before 10; equal ones keep the search's order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keys->clear();
    for (auto& f : found) keys->push_back(std::move(f.second));
    return true;
  }
};

}  // namespace

std::unique_ptr<SecretStore> MakeSystemSecretStore() { return std::make_unique<LibsecretStore>(); }

}  // namespace kv
