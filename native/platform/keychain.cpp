/*
 * Gives the process one shared keychain, backed by the Secret Service through libsecret or by
 * whatever was installed in its place. The accessor creates the default on first use, and both it
 * and the installer work under one mutex. The in-memory variant guards its items and injected
 * failures with a mutex of its own.
 */
#include "platform/keychain.h"

#include <libsecret/secret.h>

namespace lumivane {
namespace {

// Service and account are the lookup attributes, so their names here must match those passed in
// read and store. The entry with a null name ends the list.
const SecretSchema* lumivane_schema() {
  static const SecretSchema schema = {
      "org.lumivane.GenericPassword",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Copies the message before freeing the error, and takes ownership of it; a null error gives the
// fallback text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceKeychain : public Keychain {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    // libsecret needs NUL-terminated strings, which a string_view does not promise.
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(lumivane_schema(), nullptr, &error, "service",
                                               s.c_str(), "account", a.c_str(), nullptr);
    if (error) return fail(take_error(error));
    // No value and no error means that there is no such item, which is not a failure.
    if (!value) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  Status store(std::string_view service, std::string_view account, std::string_view value) override {
    std::string s(service), a(account), v(value);
    std::string label = s + " " + a;
    GError* error = nullptr;
    // An item with the same service and account is updated, not doubled. The final nullptr ends
    // the attribute list.
    gboolean ok = secret_password_store_sync(lumivane_schema(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), v.c_str(), nullptr, &error, "service",
                                             s.c_str(), "account", a.c_str(), nullptr);
    if (error || !ok) return fail(take_error(error));
    return {};
  }
};

std::mutex g_keychain_mutex;
std::shared_ptr<Keychain> g_keychain;

}  // namespace

std::shared_ptr<Keychain> keychain() {
  std::lock_guard lock(g_keychain_mutex);
  // Created under the lock, so that threads arriving together share one instance.
  if (!g_keychain) g_keychain = make_secret_service_keychain();
  return g_keychain;
}

void install_keychain(std::unique_ptr<Keychain> store) {
  std::lock_guard lock(g_keychain_mutex);
  // Callers that already hold the former keychain keep it alive through their shared_ptr.
  // Installing null makes the next keychain() call create the Secret Service one again.
  g_keychain = std::move(store);
}

std::unique_ptr<Keychain> make_secret_service_keychain() {
  return std::make_unique<SecretServiceKeychain>();
}

Result<std::optional<std::string>> MemoryKeychain::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  // An injected failure comes before the lookup and stays in force until it is reset with nullopt
  // or by clear().
  if (read_failure_) return fail(*read_failure_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryKeychain::store(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (store_failure_) return fail(*store_failure_);
  items_[{std::string(service), std::string(account)}] = std::string(value);
  return {};
}

void MemoryKeychain::set_read_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(text);
}

void MemoryKeychain::set_store_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  store_failure_ = std::move(text);
}

// Ignores an injected store failure, so a test can place items while store() is set to fail.
void MemoryKeychain::put(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  items_[{std::string(service), std::string(account)}] = std::string(value);
}

void MemoryKeychain::clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
  read_failure_.reset();
  store_failure_.reset();
}

}  // namespace lumivane
