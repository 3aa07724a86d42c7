#pragma once

// The data directory, sealed texts and the key hierarchy of the secure local store.

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/base64.h"
#include "util/paths.h"
#include "util/result.h"

namespace lumivane {

// A 256-bit key. Every copy wipes its bytes when it ends, so no key outlives its use in memory
// that is later handed out again.
struct Key : std::array<unsigned char, 32> {
  ~Key();
};

// Overwrites a buffer that held a secret (passcode, key material) in a way the compiler keeps.
void wipe(std::string& secret);
void wipe(Bytes& secret);

// Wipes a secret text when the scope ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  ~WipeOnExit() { wipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& secret_;
};

// Argon2id parameters shared by every computation of the store.
inline constexpr std::uint32_t kArgonMemoryKiB = 19456;
inline constexpr std::uint32_t kArgonPasses = 2;
inline constexpr std::uint32_t kArgonLanes = 1;

inline constexpr std::string_view kKeychainService = "lumivane";
inline constexpr std::string_view kKeychainAccount = "master-data-key";

// Creates the parent folder of `path` with its missing ancestors.
Status ensure_dir(const std::filesystem::path& path);
// Mode 0600 for an existing path; a missing path is left alone.
Status set_private_permissions(const std::filesystem::path& path);

Result<Key> get_or_create_master_key();

// PHC string of the passcode (argon2id, v=19, m=19456,t=2,p=1, 16-byte salt, 32-byte hash).
Result<std::string> hash_passcode(std::string_view passcode);

// The fields of a PHC string that the store needs.
struct PhcString {
  std::string algorithm;            // "argon2id", ...
  std::optional<std::string> salt;  // the salt text as written
};
Result<PhcString> parse_phc(std::string_view phc);

// True when `passcode` matches the PHC string, with the algorithm and parameters it records.
bool verify_passcode(std::string_view passcode, std::string_view phc);

Result<Key> derive_passcode_wrap_key(std::string_view passcode, std::string_view email,
                                     std::string_view phc);
Result<Key> derive_legacy_data_key(std::string_view passcode, std::string_view email,
                                   std::string_view phc);

// The two passcode-derived keys of a sign-in, each derived once, side by side on two threads.
struct SignInKeys {
  Result<Key> wrap;
  Result<Key> legacy;
};
SignInKeys derive_sign_in_keys(std::string_view passcode, std::string_view email,
                               std::string_view phc);
// Sets LEGACY_DECRYPT_KEYS to [legacy data key, wrap key], leaving out what could not be derived.
void set_sign_in_decrypt_keys(const SignInKeys& keys);
void register_login_decrypt_keys(std::string_view passcode, std::string_view email,
                                 std::string_view phc);

// Runs `f` on a thread of its own (inline later, should no thread be had).
template <class F>
auto run_beside(F f) -> std::future<decltype(f())> {
  try {
    return std::async(std::launch::async, std::move(f));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(f));
  }
}

Result<Key> unlock_account_data_key(std::string_view passcode, std::string_view email,
                                    std::string_view phc);
// The two halves of the unlock, for a caller that already holds the wrap key.
// Opens an existing `data-key.enc`; nothing when the file does not exist.
Result<std::optional<Key>> open_existing_data_key(const Key& wrap_key);
// Opens `data-key.enc`, creating it first when it does not exist.
Result<Key> unlock_data_key_with(const Key& wrap_key);

Result<std::string> encrypt_with_key(std::string_view plaintext, const Key& key);
Result<std::string> decrypt_with_key(std::string_view sealed, const Key& key);
std::optional<std::string> try_decrypt_payload(std::string_view sealed);
Result<std::string> decrypt_bytes(std::string_view sealed);

// The sealing key: the session data key, else the master key.
Result<Key> sealing_key();

// Sets or clears the session data key; either way the noted texts below are wiped.
void set_session_data_key(std::optional<Key> key);
std::optional<Key> session_data_key();
void set_legacy_decrypt_keys(std::vector<Key> keys);
void set_unlocked(bool unlocked);
bool is_unlocked();  // false with a poisoned lock
Status require_unlocked();

// Plaintexts of sealed texts this process sealed or opened since the session key was last set
// or cleared, by a name of the caller's choosing (the vault uses case ids), so that a caller can
// tell what a stored sealed text holds without opening it again. They are the signed-in
// analyst's cases: wiped whenever the session key changes, sign-out included.
// `source`, when given, is a text whose canonical form is `plain` (what the page sent for it).
void note_sealed_text(const std::string& name, std::string sealed, std::string plain,
                      std::string source = {});
// Replaces the source text of what is noted under `name`; nothing when nothing is.
void note_source_text(const std::string& name, std::string source);
// The plaintext noted under `name` when `sealed` is exactly the text noted with it; valid until
// the next note or change of the session key.
std::optional<std::string_view> noted_plaintext(const std::string& name, std::string_view sealed);
// The source text and the plaintext noted under `name`, when a source is noted; valid as above.
std::optional<std::pair<std::string_view, std::string_view>> noted_source(const std::string& name);

// The envelope file form.
struct EncryptedEnvelope {
  std::uint32_t version = 2;
  std::string payload;
};
std::optional<EncryptedEnvelope> read_envelope(std::string_view text);
std::string envelope_text(const EncryptedEnvelope& envelope);

Status write_encrypted_file(const std::filesystem::path& path, std::string_view content);
Result<std::optional<std::string>> read_integration_config_raw(const std::filesystem::path& path);

// The whole file as UTF-8 text (the file-reading error text, also for bytes that are not UTF-8).
Result<std::string> read_text_file(const std::filesystem::path& path);
// The bytes as UTF-8 text, or the UTF-8 decoder's error text.
Result<std::string> utf8_text(std::string bytes);

// True when the path's metadata can be read.
bool path_exists(const std::filesystem::path& path);

// Test seam: marks the three process-wide values' locks as poisoned (or healthy again).
void poison_secure_state_for_tests(bool poisoned);

}  // namespace lumivane
