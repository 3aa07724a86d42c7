#pragma once

// The key hierarchy: the master key in the keychain, the data key wrapped in `data-key.enc`, the
// passcode derivations of a sign-in, and the process-wide session state that opens and seals.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/crypto.h"
#include "util/result.h"

namespace lumivane {

inline constexpr std::string_view kKeychainService = "lumivane";
inline constexpr std::string_view kKeychainAccount = "master-data-key";

Result<Key> get_or_create_master_key();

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

Result<Key> unlock_account_data_key(std::string_view passcode, std::string_view email,
                                    std::string_view phc);
// The two halves of the unlock, for a caller that already holds the wrap key.
// Opens an existing `data-key.enc`; nothing when the file does not exist.
Result<std::optional<Key>> open_existing_data_key(const Key& wrap_key);
// Opens `data-key.enc`, creating it first when it does not exist.
Result<Key> unlock_data_key_with(const Key& wrap_key);

// Opens a sealed text with the session data key, else the master key, else the legacy keys.
std::optional<std::string> try_decrypt_payload(std::string_view sealed);
Result<std::string> decrypt_bytes(std::string_view sealed);

// The sealing key: the session data key, else the master key.
Result<Key> sealing_key();

// Sets or clears the session data key; either way what was registered below forgets first.
void set_session_data_key(std::optional<Key> key);
std::optional<Key> session_data_key();
// Registers `forget`, run at every later change of the session data key (sign-out included),
// before the key changes: for whoever keeps plaintexts opened under the key in memory.
void forget_at_session_key_change(void (*forget)());
void set_legacy_decrypt_keys(std::vector<Key> keys);
void set_unlocked(bool unlocked);
bool is_unlocked();  // false with a poisoned lock
Status require_unlocked();

// Test seam: marks the three process-wide values' locks as poisoned (or healthy again).
void poison_secure_state_for_tests(bool poisoned);

}  // namespace lumivane
