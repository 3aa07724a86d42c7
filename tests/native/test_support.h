#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/keychain.h"

namespace lumivane::fixtures {

// A fresh temporary folder set as HOME for the life of the object, with an in-memory keychain.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  MemoryKeychain& keychain() { return *keychain_; }

 private:
  std::filesystem::path path_;
  std::string old_home_;
  bool had_home_ = false;
  MemoryKeychain* keychain_ = nullptr;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
unsigned file_mode(const std::filesystem::path& path);  // permission bits, e.g. 0600

}  // namespace lumivane::fixtures
