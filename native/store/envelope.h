#pragma once

// The sealed file on disk: an indented JSON envelope `{"version": 2, "payload": <sealed text>}`,
// written owner-only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace lumivane {

struct EncryptedEnvelope {
  std::uint32_t version = 2;
  std::string payload;
};
std::optional<EncryptedEnvelope> read_envelope(std::string_view text);
std::string envelope_text(const EncryptedEnvelope& envelope);

// Seals `content` with the sealing key and writes it as an envelope file.
Status write_encrypted_file(const std::filesystem::path& path, std::string_view content);
// The integration configuration's text: opened when the file is a sealed envelope, as it stands
// otherwise; nothing when there is no file.
Result<std::optional<std::string>> read_integration_config_raw(const std::filesystem::path& path);

}  // namespace lumivane
