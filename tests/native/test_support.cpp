/*
 * Gives tests a throwaway HOME with an in-memory keychain, plus plain file helpers. The
 * constructor swaps both in, and the destructor puts the old HOME back, or unsets it if there was
 * none, before deleting the folder.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace lumivane::fixtures {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumivane-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (const char* h = std::getenv("HOME")) {
    old_home_ = h;
    had_home_ = true;
  }
  setenv("HOME", path_.c_str(), 1);
  auto kc = std::make_unique<MemoryKeychain>();
  // Taken before the move below hands ownership to install_keychain, so keychain() can still reach
  // the object.
  keychain_ = kc.get();
  install_keychain(std::move(kc));
}

TempHome::~TempHome() {
  if (had_home_) setenv("HOME", old_home_.c_str(), 1);
  else unsetenv("HOME");
  // The error_code form keeps a failed delete from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace lumivane::fixtures
