/*
 * Stores text as sealed JSON envelope files and reads such files back. Writing asks for the
 * current sealing key, encrypts the content and wraps the result in a version 2 envelope. Reading
 * peels the envelope and leaves the choice of key to decrypt_bytes, so a file sealed before the
 * session key changed can still open under another known key.
 */
#include "store/envelope.h"

#include "store/keys.h"
#include "util/files.h"
#include "util/json.h"

namespace lumivane {

std::optional<EncryptedEnvelope> read_envelope(std::string_view text) {
  // Further keys are ignored, so only a repeated `version` or `payload` spoils the envelope.
  auto parsed = parse_json_strict(text, [](const std::vector<std::string>& path, const std::string& key) {
    return path.empty() && (key == "version" || key == "payload");
  });
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto record = RecordView::open(*parsed, "EncryptedEnvelope", {"version", "payload"});
  if (!record) return std::nullopt;
  auto version = record->u32("version");
  auto payload = record->string("payload");
  if (!version || !payload) return std::nullopt;
  return EncryptedEnvelope{*version, std::move(payload).value()};
}

std::string envelope_text(const EncryptedEnvelope& envelope) {
  return "{\n  \"version\": " + std::to_string(envelope.version) + ",\n  \"payload\": " +
         canonical_json(Json(envelope.payload)) + "\n}";
}

Status write_encrypted_file(const std::filesystem::path& path, std::string_view content) {
  LV_TRY(ensure_dir(path));
  LV_ASSIGN(Key key, sealing_key());
  LV_ASSIGN(std::string sealed, encrypt_with_key(content, key));
  LV_TRY(write_private_file(path, envelope_text({2, std::move(sealed)})));
  return set_private_permissions(path);
}

Result<std::optional<std::string>> read_integration_config_raw(const std::filesystem::path& path) {
  if (!path_exists(path)) return std::optional<std::string>();
  LV_ASSIGN(std::string text, read_text_file(path));
  auto envelope = read_envelope(text);
  // Text that is no envelope, or one of version 0 or 1, counts as plain: {"version": 1, "payload":
  // "x"} comes back whole, wrapper included. From version 2 on the payload must decrypt, and a
  // failure is an error rather than the raw text.
  if (!envelope || envelope->version <= 1) return std::optional<std::string>(std::move(text));
  LV_ASSIGN(std::string plain, decrypt_bytes(envelope->payload));
  LV_ASSIGN(std::string decoded, utf8_text(std::move(plain)));
  return std::optional<std::string>(std::move(decoded));
}

}  // namespace lumivane
