// TEMPORARY stand-in for the secure store's two sealed-file services, used only until the secure
// store lands. It does NOT seal: it writes the bytes owner-only and reads them back as they are.
// Delete this file once native/secure_store.h exists; the guard below already disables it then.
#if !__has_include("secure_store.h")

#include <cerrno>
#include <sys/stat.h>

#include "agent/sealed_files.h"
#include "util/files.h"

namespace lumivane {

Status write_encrypted_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_private_file(path, bytes);
}

Result<std::optional<std::string>> read_integration_config_raw(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  LV_ASSIGN(std::string text, read_whole_file(path));
  return std::optional<std::string>(std::move(text));
}

}  // namespace lumivane

#endif
