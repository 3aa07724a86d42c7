#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace lumivane {

// A store of generic-password items addressed by service and account.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's value; nullopt when there is no such item; a failure carries the store's text.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  virtual Status store(std::string_view service, std::string_view account,
                       std::string_view value) = 0;
};

// The process-wide keychain: the Secret Service unless another one was installed.
std::shared_ptr<Keychain> keychain();
void install_keychain(std::unique_ptr<Keychain> store);

std::unique_ptr<Keychain> make_secret_service_keychain();

// Keeps items in memory only; failures can be injected for tests.
class MemoryKeychain : public Keychain {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Status store(std::string_view service, std::string_view account, std::string_view value) override;

  void set_read_failure(std::optional<std::string> text);
  void set_store_failure(std::optional<std::string> text);
  void put(std::string_view service, std::string_view account, std::string_view value);
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> store_failure_;
};

}  // namespace lumivane
