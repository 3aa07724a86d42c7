#pragma once

// The store's cryptography: 256-bit keys and their wiping, AES-256-GCM sealed texts, Argon2id
// passcode hashes (PHC strings) and raw Argon2id key derivation.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/base64.h"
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

// The 32-byte Argon2id hash of `password` under `salt`, with the parameters above.
Result<Key> argon2id_raw(std::string_view password, std::string_view salt);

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

// A sealed text: Base64 nonce, a full stop, Base64 ciphertext followed by its tag.
Result<std::string> encrypt_with_key(std::string_view plaintext, const Key& key);
Result<std::string> decrypt_with_key(std::string_view sealed, const Key& key);

// What decrypt_with_key fails with when the key does not open the sealed text (or the text was changed).
inline constexpr std::string_view kCipherFailure = "AES-256-GCM authentication failed";

}  // namespace lumivane
