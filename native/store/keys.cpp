/*
 * Obtains, derives and holds the keys that seal and open the store's data. A sign-in turns
 * passcode, email and the salt of the stored hash into a wrap key, which opens or creates the data
 * key file. Unlocking only returns the data key; the caller must put it in the session slot with
 * set_session_data_key. Sealing takes the session key or else the master key, while opening tries
 * both and then the legacy keys. Session key, legacy keys and unlocked flag each have their own
 * lock, so changing several of them is not one atomic step.
 */
#include "store/keys.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/keychain.h"
#include "util/async.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/random.h"

namespace lumivane {
namespace {

// Domain-separation labels of the two passcode derivations. They are public constants, not
// secrets, and must never change: keys derived under other labels open nothing stored.
constexpr std::string_view kWrapKeyLabel = "lv-wrap-v1";
constexpr std::string_view kLegacyLabel = "lv-legacy-data-key-salt-1";
static_assert(kWrapKeyLabel.size() == 10 && kLegacyLabel.size() == 25);

// A value behind its own lock. A holder that ends abnormally (throws) poisons the lock; from then
// on readers see nothing and writers change nothing.
template <class T>
class Guarded {
 public:
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  // Runs `f` on the value under the lock; false when the lock is poisoned.
  template <class F>
  bool with(F&& f) {
    // Held while `f` runs, so `f` must not come back to the same Guarded: std::mutex is not
    // recursive.
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      f(value_);
    } catch (...) {
      // `f` may have left the value half changed, so the mark is set before the exception travels
      // on and the lock is released.
      poisoned_ = true;
      throw;
    }
    return true;
  }
  void set_poisoned(bool poisoned) {
    std::lock_guard lock(mutex_);
    poisoned_ = poisoned;
  }

 private:
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
};

// Like the slots below, a function-local static: built at the first call, which C++ makes
// thread-safe, so it can't be met before it is initialized.
Guarded<bool>& vault_unlocked() {
  static Guarded<bool> v(false);
  return v;
}
Guarded<std::optional<Key>>& session_key_slot() {
  static Guarded<std::optional<Key>> v(std::nullopt);
  return v;
}
Guarded<std::vector<Key>>& legacy_keys_slot() {
  static Guarded<std::vector<Key>> v({});
  return v;
}

// The NUL after the first two parts keeps their borders distinct: "ab" + "c" and "a" + "bc" give
// different texts, provided those parts hold no NUL themselves. Reserving the full length, two
// separators included, also keeps a growing buffer from leaving copies of a passcode in freed
// memory.
std::string joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + 2);
  out.append(a).push_back('\0');
  out.append(b).push_back('\0');
  out.append(c);
  return out;
}

// The salt stays the text written in the PHC string and is not decoded from Base64; decoding it
// would change every derived key.
Result<std::string> salt_text_of(std::string_view phc) {
  LV_ASSIGN(PhcString parsed, parse_phc(phc));
  if (!parsed.salt) return fail("Missing salt in password hash");
  return *parsed.salt;
}

std::filesystem::path data_key_path(const std::filesystem::path& dir) { return dir / "data-key.enc"; }

struct Forgetters {
  std::mutex mutex;
  std::vector<void (*)()> list;
};

Forgetters& forgetters() {
  static Forgetters f;
  return f;
}

// The key a Base64 text holds, wiping the text and the decoded bytes; nothing when it does not
// decode to 32 bytes.
Result<std::optional<Key>> key_from_base64(std::string& text) {
  // Also covers the early return when decoding fails. The caller's text is used up by this call.
  WipeOnExit wiped(text);
  LV_ASSIGN(Bytes bytes, base64_decode(text));
  if (bytes.size() != 32) {
    wipe(bytes);
    return std::optional<Key>();
  }
  Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  wipe(bytes);
  return std::optional<Key>(key);
}

}  // namespace

Result<Key> get_or_create_master_key() {
  // Two first uses at once (the main thread and a worker) must end with one stored key.
  static std::mutex creation;
  std::lock_guard lock(creation);
  auto store = keychain();
  auto found = store->read(kKeychainService, kKeychainAccount);
  // A failed read must not pass for a missing key: a fresh key would then be stored, and data
  // sealed under the old one could be lost.
  if (!found) return fail("Keychain error: " + found.error());
  if (found->has_value()) {
    LV_ASSIGN(std::optional<Key> key, key_from_base64(**found));
    if (!key) return fail("Invalid master key length in keychain");
    return *key;
  }
  Bytes fresh = random_bytes(32);
  Key key{};
  std::copy(fresh.begin(), fresh.end(), key.begin());
  wipe(fresh);
  std::string text = base64_encode(key.data(), key.size());
  WipeOnExit wiped(text);
  LV_TRY(store->store(kKeychainService, kKeychainAccount, text));
  // Another process may have stored its own key at the same moment; the one the keychain kept
  // is the one every caller must use.
  if (auto kept = store->read(kKeychainService, kKeychainAccount); kept && kept->has_value())
    if (auto stored = key_from_base64(**kept); stored && *stored) key = **stored;
  return key;
}

Result<Key> derive_passcode_wrap_key(std::string_view passcode, std::string_view email,
                                     std::string_view phc) {
  LV_ASSIGN(std::string salt, salt_text_of(phc));
  // Label and email go into the password here, so the wrap key differs from the hash in the PHC
  // string although both start from the same passcode and salt.
  std::string password = joined(kWrapKeyLabel, email, passcode);
  WipeOnExit wiped(password);
  return argon2id_raw(password, salt);
}

Result<Key> derive_legacy_data_key(std::string_view passcode, std::string_view email,
                                   std::string_view phc) {
  LV_ASSIGN(std::string salt, salt_text_of(phc));
  // Here label and email extend the salt instead, and the passcode stands alone as the password.
  // Data sealed under this key depends on that exact layout.
  return argon2id_raw(passcode, joined(kLegacyLabel, email, salt));
}

SignInKeys derive_sign_in_keys(std::string_view passcode, std::string_view email,
                               std::string_view phc) {
  // The lambda borrows this call's arguments by reference, so its result has to be collected
  // before the function returns.
  auto legacy = run_beside([&] { return derive_legacy_data_key(passcode, email, phc); });
  Result<Key> wrap = derive_passcode_wrap_key(passcode, email, phc);
  return SignInKeys{std::move(wrap), legacy.get()};
}

void set_sign_in_decrypt_keys(const SignInKeys& keys) {
  std::vector<Key> list;
  // Order matters, as the keys are tried from the front. If neither could be derived, the empty
  // list still replaces the previous one.
  if (keys.legacy) list.push_back(*keys.legacy);
  if (keys.wrap) list.push_back(*keys.wrap);
  set_legacy_decrypt_keys(std::move(list));
}

void register_login_decrypt_keys(std::string_view passcode, std::string_view email,
                                 std::string_view phc) {
  set_sign_in_decrypt_keys(derive_sign_in_keys(passcode, email, phc));
}

Result<std::optional<Key>> open_existing_data_key(const Key& wrap_key) {
  LV_ASSIGN(std::filesystem::path dir, lumivane_dir());
  const auto path = data_key_path(dir);
  if (!path_exists(path)) return std::optional<Key>();
  LV_ASSIGN(std::string sealed, read_text_file(path));
  LV_ASSIGN(std::string plain, decrypt_with_key(sealed, wrap_key));
  WipeOnExit wiped(plain);
  if (plain.size() != 32) return fail("Invalid data key file");
  Key key{};
  std::copy(plain.begin(), plain.end(), key.begin());
  return std::optional<Key>(key);
}

Result<Key> unlock_data_key_with(const Key& wrap_key) {
  // A file that exists but does not open ends the call with an error. Only an absent file leads on
  // to creation, so a wrong passcode does not overwrite the data key.
  LV_ASSIGN(std::optional<Key> existing, open_existing_data_key(wrap_key));
  if (existing) return *existing;
  Key data_key{};
  // Adopting the master key as data key lets the session key open what was sealed under the master
  // key before. Without a usable keychain a random key takes its place.
  if (auto master = get_or_create_master_key()) {
    data_key = *master;
  } else {
    Bytes fresh = random_bytes(32);
    std::copy(fresh.begin(), fresh.end(), data_key.begin());
    wipe(fresh);
  }
  LV_ASSIGN(std::string sealed,
            encrypt_with_key(std::string_view(reinterpret_cast<const char*>(data_key.data()),
                                              data_key.size()),
                             wrap_key));
  LV_ASSIGN(std::filesystem::path dir, lumivane_dir());
  const auto path = data_key_path(dir);
  // The key is returned only after it is stored; a random one kept in memory alone could not be
  // recovered at the next sign-in.
  LV_TRY(ensure_dir(path));
  LV_TRY(write_private_file(path, sealed));
  LV_TRY(set_private_permissions(path));
  return data_key;
}

Result<Key> unlock_account_data_key(std::string_view passcode, std::string_view email,
                                    std::string_view phc) {
  LV_ASSIGN(Key wrap_key, derive_passcode_wrap_key(passcode, email, phc));
  return unlock_data_key_with(wrap_key);
}

// Trying keys in turn works because GCM authentication rejects a wrong key instead of yielding
// garbage. Reaching the master key step may create that key in the keychain.
std::optional<std::string> try_decrypt_payload(std::string_view sealed) {
  if (auto key = session_data_key())
    if (auto plain = decrypt_with_key(sealed, *key)) return std::move(plain).value();
  if (auto master = get_or_create_master_key())
    if (auto plain = decrypt_with_key(sealed, *master)) return std::move(plain).value();
  std::optional<std::string> opened;
  // The return inside ends only the lambda, at the first key that fits. With a poisoned lock it
  // does not run and the result stays empty.
  legacy_keys_slot().with([&](const std::vector<Key>& keys) {
    for (const Key& key : keys) {
      if (auto plain = decrypt_with_key(sealed, key)) {
        opened = std::move(plain).value();
        return;
      }
    }
  });
  return opened;
}

Result<std::string> decrypt_bytes(std::string_view sealed) {
  auto plain = try_decrypt_payload(sealed);
  if (!plain) return fail("Unable to decrypt workspace payload");
  return std::move(*plain);
}

Result<Key> sealing_key() {
  if (auto key = session_data_key()) return *key;
  return get_or_create_master_key();
}

void forget_at_session_key_change(void (*forget)()) {
  Forgetters& f = forgetters();
  std::lock_guard lock(f.mutex);
  f.list.push_back(forget);
}

void set_session_data_key(std::optional<Key> key) {
  std::vector<void (*)()> forget;
  {
    Forgetters& f = forgetters();
    std::lock_guard lock(f.mutex);
    // Works on a copy so the callbacks run without the lock and may register others. A callback
    // must not call set_session_data_key, which would recurse without end.
    forget = f.list;
  }
  for (auto* run : forget) run();
  session_key_slot().with([&](std::optional<Key>& v) { v = key; });
}

std::optional<Key> session_data_key() {
  std::optional<Key> out;
  session_key_slot().with([&](const std::optional<Key>& v) { out = v; });
  return out;
}

void set_legacy_decrypt_keys(std::vector<Key> keys) {
  legacy_keys_slot().with([&](std::vector<Key>& v) { v = std::move(keys); });
}

void set_unlocked(bool unlocked) {
  vault_unlocked().with([&](bool& v) { v = unlocked; });
}

bool is_unlocked() {
  bool out = false;
  vault_unlocked().with([&](bool v) { out = v; });
  return out;
}

Status require_unlocked() {
  bool unlocked = false;
  // Tells a poisoned lock apart from a locked vault, which is_unlocked reports alike as false.
  if (!vault_unlocked().with([&](bool v) { unlocked = v; }))
    return fail("poisoned lock: another task failed inside");
  if (!unlocked) return fail("Vault locked");
  return {};
}

// Only the marks change; the values stay and are readable again once the marks are cleared.
void poison_secure_state_for_tests(bool poisoned) {
  vault_unlocked().set_poisoned(poisoned);
  session_key_slot().set_poisoned(poisoned);
  legacy_keys_slot().set_poisoned(poisoned);
}

}  // namespace lumivane
