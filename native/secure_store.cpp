/*
 * Turns a passcode into keys with Argon2id, seals and opens stored text with AES-256-GCM, and
 * keeps the session's keys in memory. The passcode's wrap key opens the data key file, which is
 * created on first use. Writing seals with the key given to set_session_data_key or, while none is
 * set, with a master key from the keychain. Reading tries the session key, the master key, then
 * the legacy list. Keys and the unlocked flag sit in slots with separate locks; decrypted texts
 * are remembered by name until the session key is next set.
 */
#include "secure_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/keychain.h"
#include "util/files.h"
#include "util/json.h"
#include "util/random.h"
#include "util/text.h"

namespace lumivane {
namespace {

// Domain-separation labels of the two passcode derivations. They are public constants, not
// secrets, and must never change: keys derived under other labels open nothing stored.
constexpr std::string_view kWrapKeyLabel = "lv-wrap-v1";
constexpr std::string_view kLegacyLabel = "lv-legacy-data-key-salt-1";
// Stops the build when an edit changes a label's length; an edit that keeps the length passes
// unnoticed.
static_assert(kWrapKeyLabel.size() == 10 && kLegacyLabel.size() == 25);

// Twelve bytes is OpenSSL's default nonce length for GCM, so neither cipher function sets a
// length. Another value here would need that extra call.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kSaltBytes = 16;

const char kCipherFailure[] = "AES-256-GCM authentication failed";
const char kUtf8Failure[] = "invalid utf-8 sequence";
const char kFileUtf8Failure[] = "stream did not contain valid UTF-8";

// A value behind its own lock. A holder that ends abnormally (throws) poisons the lock; from then
// on readers see nothing and writers change nothing.
template <class T>
class Guarded {
 public:
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  // Runs `f` on the value under the lock; false when the lock is poisoned.
  template <class F>
  bool with(F&& f) {
    // The lock is held while `f` runs and is not recursive: an `f` that reaches the same slot
    // again would block forever.
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    try {
      f(value_);
    } catch (...) {
      // The flag is set before the exception travels on, while the lock is still held, so the next
      // holder cannot see a half-changed value.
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

// Frees the context on each early return of the cipher functions. The allocation may yield null,
// which they check before use and which the free call accepts.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Both passcode derivations end here. The cost constants are part of the result: changing one
// yields different keys, and what was sealed under the old ones no longer opens. A salt shorter
// than Argon2 accepts comes back as the library's error text.
Result<Key> argon2id_raw(std::string_view password, std::string_view salt) {
  Key out{};
  int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(),
                             password.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return out;
}

// The NUL between the parts keeps their borders distinct: "ab" with "c" and "a" with "bc" would
// otherwise join to the same bytes and so derive the same key. The 2 in the reserve counts the two
// separators.
std::string joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + 2);
  out.append(a).push_back('\0');
  out.append(b).push_back('\0');
  out.append(c);
  return out;
}

// Gives the salt as the characters written in the hash, not the bytes they encode. The derivations
// feed in these characters, so decoding them first would change the keys.
Result<std::string> salt_text_of(std::string_view phc) {
  LV_ASSIGN(PhcString parsed, parse_phc(phc));
  if (!parsed.salt) return fail("Missing salt in password hash");
  return *parsed.salt;
}

// Names take lowercase letters, digits and '-'; `allow_b64` adds what values and salts may hold.
// '=' is in neither set, so a padded salt is refused.
bool is_phc_symbol(char c, bool allow_b64) {
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') return true;
  return allow_b64 && ((c >= 'A' && c <= 'Z') || c == '+' || c == '/' || c == '.');
}

bool all_of_symbols(std::string_view s, bool allow_b64) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_phc_symbol(c, allow_b64)) return false;
  return true;
}

std::filesystem::path data_key_path(const std::filesystem::path& dir) { return dir / "data-key.enc"; }

// The most a stored hash may ask of a sign-in: far above the store's own m=19456, t=2, p=1, yet
// low enough that a tampered account file cannot hold the main thread for hours (t=4000000000)
// or ask for memory the machine does not have.
constexpr std::uint64_t kMaxPhcMemoryKiB = 262144;  // 256 MiB
constexpr std::uint64_t kMaxPhcPasses = 16;
constexpr std::uint64_t kMaxPhcLanes = 16;

// True when every parameter of the PHC string's parameter field is a plain number within the
// bounds above.
bool phc_cost_is_bounded(std::string_view phc) {
  // Walks the '$' fields. In "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" the empty first field, the
  // algorithm, the salt and the hash have no '=' and are skipped, as is the version; the three
  // costs are compared with their limits.
  for (std::size_t at = 0; at < phc.size();) {
    std::size_t end = phc.find('$', at);
    if (end == std::string_view::npos) end = phc.size();
    std::string_view field = phc.substr(at, end - at);
    at = end + 1;
    if (field.find('=') == std::string_view::npos || field.starts_with("v=")) continue;
    while (!field.empty()) {
      const std::string_view pair = field.substr(0, field.find(','));
      // Drops the pair and its comma; the minimum covers the last pair, which has no comma after
      // it.
      field.remove_prefix(std::min(field.size(), pair.size() + 1));
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) return false;
      const std::string_view name = pair.substr(0, eq), digits = pair.substr(eq + 1);
      // Ten digits at most, so the largest value is 9999999999, which fits 64 bits: the conversion
      // below can neither overflow nor throw.
      if (digits.empty() || digits.size() > 10 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
      const std::uint64_t value = std::stoull(std::string(digits));
      // A parameter under another name needs only to be a number; it has no limit here.
      if ((name == "m" && value > kMaxPhcMemoryKiB) || (name == "t" && value > kMaxPhcPasses) ||
          (name == "p" && value > kMaxPhcLanes))
        return false;
    }
  }
  return true;
}

}  // namespace

// Each copy of a key clears itself when it goes, so keys can be passed by value. OPENSSL_cleanse
// is used because a plain memset before the end of a lifetime may be optimized away.
Key::~Key() { OPENSSL_cleanse(data(), size()); }

// Overwrites the contents but keeps the length: a wiped string holds that many NUL bytes and is
// not empty.
void wipe(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }
void wipe(Bytes& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

Result<std::string> read_text_file(const std::filesystem::path& path) {
  LV_ASSIGN(std::string text, read_whole_file(path));
  if (!is_valid_utf8(text)) return fail(kFileUtf8Failure);
  return text;
}

Result<std::string> utf8_text(std::string bytes) {
  if (!is_valid_utf8(bytes)) return fail(kUtf8Failure);
  return bytes;
}

// Creates the directories above `path`, not `path` itself. A bare file name has no parent and
// succeeds at once, as do directories that already exist.
Status ensure_dir(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

// Follows links, so a link to a missing target counts as absent, and so does a path that stat
// cannot examine.
bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Limits the file to reading and writing by its owner. A missing file is a success, not an error.
Status set_private_permissions(const std::filesystem::path& path) {
  if (!path_exists(path)) return {};
  if (::chmod(path.c_str(), 0600) != 0) return fail(os_error_text(errno));
  return {};
}

// The key a Base64 text holds, wiping the text and the decoded bytes; nothing when it does not
// decode to 32 bytes.
Result<std::optional<Key>> key_from_base64(std::string& text) {
  // Set up before the decoding, so the text is wiped also when the decoding fails and returns
  // early.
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

Result<Key> get_or_create_master_key() {
  // Two first uses at once (the main thread and a worker) must end with one stored key.
  static std::mutex creation;
  std::lock_guard lock(creation);
  auto store = keychain();
  auto found = store->read(kKeychainService, kKeychainAccount);
  // A failed read is not taken for an empty keychain: storing a new key then could replace the one
  // that existing data is sealed under. A stored key of the wrong length is likewise reported, not
  // replaced.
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
  // A key that could not be stored is not handed out, since nothing sealed with it could be opened
  // after a restart.
  LV_TRY(store->store(kKeychainService, kKeychainAccount, text));
  // Another process may have stored its own key at the same moment; the one the keychain kept
  // is the one every caller must use.
  if (auto kept = store->read(kKeychainService, kKeychainAccount); kept && kept->has_value())
    if (auto stored = key_from_base64(**kept); stored && *stored) key = **stored;
  return key;
}

// Returns the PHC text, which carries its own salt and costs, so verifying needs nothing else
// stored. A fresh salt gives the same passcode a different text each time.
Result<std::string> hash_passcode(std::string_view passcode) {
  Bytes salt = random_bytes(kSaltBytes);
  std::size_t len = argon2_encodedlen(kArgonPasses, kArgonMemoryKiB, kArgonLanes, kSaltBytes, 32,
                                      Argon2_id);
  std::string encoded(len, '\0');
  int rc = argon2id_hash_encoded(kArgonPasses, kArgonMemoryKiB, kArgonLanes, passcode.data(),
                                 passcode.size(), salt.data(), salt.size(), 32, encoded.data(),
                                 encoded.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  // The length from argon2_encodedlen counts the closing NUL; cutting at the first NUL leaves the
  // text alone.
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return encoded;
}

// $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]
Result<PhcString> parse_phc(std::string_view phc) {
  if (phc.empty() || phc.front() != '$') return fail("password hash string invalid");
  std::vector<std::string_view> fields;
  std::size_t start = 1;
  // Splits at each '$' after the first character, so there is at least one field. A trailing '$'
  // adds an empty field, which the checks below refuse.
  for (;;) {
    std::size_t end = phc.find('$', start);
    fields.push_back(phc.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  PhcString out;
  // `i` moves on only when a field fits the optional part being tried. In "$argon2id$c2FsdA" the
  // second field has no "v=" and no '=', so it falls through to the salt.
  std::size_t i = 0;
  if (!all_of_symbols(fields[i], false) || fields[i].size() > 32)
    return fail("password hash string invalid: algorithm identifier");
  out.algorithm = std::string(fields[i++]);
  if (i < fields.size() && fields[i].substr(0, 2) == "v=") {
    std::string_view v = fields[i++].substr(2);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos)
      return fail("password hash string invalid: version");
  }
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    std::string_view params = fields[i++];
    std::size_t p = 0;
    // The `<=` gives a trailing comma one more round: for "m=1," the position reaches 4, the pair
    // is empty and the text is refused.
    while (p <= params.size()) {
      std::size_t comma = params.find(',', p);
      std::string_view pair = params.substr(p, comma == std::string_view::npos ? comma : comma - p);
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || !all_of_symbols(pair.substr(0, eq), false) ||
          !all_of_symbols(pair.substr(eq + 1), true))
        return fail("password hash string invalid: parameter");
      if (comma == std::string_view::npos) break;
      p = comma + 1;
    }
  }
  // Salt and hash may both be absent here; salt_text_of is what insists on a salt.
  if (i < fields.size()) {
    if (!all_of_symbols(fields[i], true) || fields[i].size() > 64)
      return fail("password hash string invalid: salt");
    out.salt = std::string(fields[i++]);
  }
  if (i < fields.size()) {
    std::string_view hash = fields[i++];
    // The hash is written without padding: 32 bytes take 43 characters, and one '=' makes the 44
    // that are decoded. The decoding only checks the form; its bytes are dropped.
    std::string padded(hash);
    while (padded.size() % 4) padded += '=';
    if (hash.empty() || !base64_decode(padded).ok())
      return fail("password hash string invalid: hash");
  }
  if (i < fields.size()) return fail("password hash string invalid: trailing fields");
  return out;
}

// False covers a malformed text, an unknown algorithm and excessive costs as well as a wrong
// passcode; the caller cannot tell them apart.
bool verify_passcode(std::string_view passcode, std::string_view phc) {
  auto parsed = parse_phc(phc);
  if (!parsed) return false;
  argon2_type type;
  if (parsed->algorithm == "argon2id") type = Argon2_id;
  else if (parsed->algorithm == "argon2i") type = Argon2_i;
  else if (parsed->algorithm == "argon2d") type = Argon2_d;
  else return false;
  // Must come before argon2_verify, which takes memory and passes from the text itself and would
  // already be spending them.
  if (!phc_cost_is_bounded(phc)) return false;
  // The library reads up to a NUL, which a string_view does not promise, hence the copy.
  std::string encoded(phc);
  return argon2_verify(encoded.c_str(), passcode.data(), passcode.size(), type) == ARGON2_OK;
}

// Label, email and passcode together form the Argon2 password, and the hash's salt text is the
// salt. The email counts byte for byte: another letter case gives another key.
Result<Key> derive_passcode_wrap_key(std::string_view passcode, std::string_view email,
                                     std::string_view phc) {
  LV_ASSIGN(std::string salt, salt_text_of(phc));
  std::string password = joined(kWrapKeyLabel, email, passcode);
  WipeOnExit wiped(password);
  return argon2id_raw(password, salt);
}

// Here the passcode alone is the password, and label, email and salt text form the salt. This
// arrangement must stay as it is for older data to open.
Result<Key> derive_legacy_data_key(std::string_view passcode, std::string_view email,
                                   std::string_view phc) {
  LV_ASSIGN(std::string salt, salt_text_of(phc));
  return argon2id_raw(passcode, joined(kLegacyLabel, email, salt));
}

// The two derivations do not depend on each other, so one is handed to run_beside while this
// thread does the other. The lambda refers to the parameters, so its result is collected before
// returning. Each key keeps its own failure.
SignInKeys derive_sign_in_keys(std::string_view passcode, std::string_view email,
                               std::string_view phc) {
  auto legacy = run_beside([&] { return derive_legacy_data_key(passcode, email, phc); });
  Result<Key> wrap = derive_passcode_wrap_key(passcode, email, phc);
  return SignInKeys{std::move(wrap), legacy.get()};
}

// A derivation that failed is left out, and the other key still serves. Legacy goes before wrap,
// the order in which try_decrypt_payload tries them. If both failed, the list is emptied.
void set_sign_in_decrypt_keys(const SignInKeys& keys) {
  std::vector<Key> list;
  if (keys.legacy) list.push_back(*keys.legacy);
  if (keys.wrap) list.push_back(*keys.wrap);
  set_legacy_decrypt_keys(std::move(list));
}

void register_login_decrypt_keys(std::string_view passcode, std::string_view email,
                                 std::string_view phc) {
  set_sign_in_decrypt_keys(derive_sign_in_keys(passcode, email, phc));
}

// Nothing means that there is no file yet; a file that exists but does not open is an error.
// unlock_data_key_with relies on the difference.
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
  // A wrong passcode or a damaged file returns here with its error, so the code below, which
  // writes a new file, runs only when none was found.
  LV_ASSIGN(std::optional<Key> existing, open_existing_data_key(wrap_key));
  if (existing) return *existing;
  Key data_key{};
  // The first data key is the master key itself, so text already sealed under the master key opens
  // with the data key too. A random key steps in when the keychain gives none.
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
  LV_TRY(ensure_dir(path));
  // The key is returned only once its sealed copy is written; otherwise data could be sealed under
  // a key that no later sign-in can recover.
  LV_TRY(write_private_file(path, sealed));
  LV_TRY(set_private_permissions(path));
  return data_key;
}

Result<Key> unlock_account_data_key(std::string_view passcode, std::string_view email,
                                    std::string_view phc) {
  LV_ASSIGN(Key wrap_key, derive_passcode_wrap_key(passcode, email, phc));
  return unlock_data_key_with(wrap_key);
}

// The result is Base64 of the nonce, a '.', then Base64 of the ciphertext followed by its tag. '.'
// is outside the Base64 alphabet, so decrypt_with_key can split at the first one.
Result<std::string> encrypt_with_key(std::string_view plaintext, const Key& key) {
  // Fresh for each call: GCM loses both secrecy and authenticity when a nonce repeats under one
  // key.
  Bytes nonce = random_bytes(kNonceBytes);
  CipherCtx c;
  const auto fail_cipher = [] { return fail("AES-256-GCM encryption failed"); };
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return fail_cipher();
  std::string sealed;
  // 16 characters for the nonce, 1 for the dot, and 4 for each started group of 3 bytes. A 32-byte
  // key makes 48 bytes with its tag: 50 / 3 gives 16 groups, 64 characters, 81 in all.
  sealed.reserve(16 + 1 + (plaintext.size() + kTagBytes + 2) / 3 * 4);
  base64_append(sealed, nonce.data(), nonce.size());
  sealed.push_back('.');
  // Encrypted and encoded piece by piece, so a megabyte workspace needs no ciphertext copy. Every
  // piece but the last is a whole number of Base64 groups; the last carries the tag.
  constexpr std::size_t kPiece = 3 * 16384;
  std::array<unsigned char, kPiece + kTagBytes> buf;
  const auto* src = reinterpret_cast<const unsigned char*>(plaintext.data());
  std::size_t left = plaintext.size();
  for (;;) {
    // 100000 bytes go as 49152, 49152 and 1696. A text of exactly 49152 is a single, last piece,
    // which is why the buffer has room for the tag on top. An empty text skips the update and
    // yields the tag alone.
    const std::size_t take = std::min(left, kPiece);
    int n = 0;
    if (take > 0 && EVP_EncryptUpdate(c.ctx, buf.data(), &n, src, static_cast<int>(take)) != 1)
      return fail_cipher();
    src += take;
    left -= take;
    if (left == 0) {
      int tail = 0;
      if (EVP_EncryptFinal_ex(c.ctx, buf.data() + n, &tail) != 1 ||
          EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, buf.data() + n + tail) != 1)
        return fail_cipher();
      base64_append(sealed, buf.data(), static_cast<std::size_t>(n + tail) + kTagBytes);
      return sealed;
    }
    base64_append(sealed, buf.data(), static_cast<std::size_t>(n));
  }
}

Result<std::string> decrypt_with_key(std::string_view sealed, const Key& key) {
  std::size_t dot = sealed.find('.');
  if (dot == std::string_view::npos) return fail("Invalid encrypted payload");
  LV_ASSIGN(Bytes nonce, base64_decode(sealed.substr(0, dot)));
  LV_ASSIGN(Bytes body, base64_decode(sealed.substr(dot + 1)));
  if (nonce.size() != kNonceBytes) return fail("Invalid encrypted payload");
  if (body.size() < kTagBytes) return fail(kCipherFailure);
  // The body ends with the tag, so the rest is ciphertext; a body of exactly 16 bytes opens to an
  // empty string.
  const std::size_t size = body.size() - kTagBytes;
  std::string plain(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx c;
  int n = 0, tail = 0;
  // The update already fills `plain`, but unverified. Only the final call compares the tag, which
  // must be set before it; the text is returned only when that succeeds, so a wrong key or changed
  // data gives an error, not garbage.
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(c.ctx, dst, &n, body.data(), static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, body.data() + size) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, dst + n, &tail) != 1)
    return fail(kCipherFailure);
  return plain;
}

// Trying keys in turn works because the tag refuses a wrong one.
std::optional<std::string> try_decrypt_payload(std::string_view sealed) {
  if (auto key = session_data_key())
    if (auto plain = decrypt_with_key(sealed, *key)) return std::move(plain).value();
  // With an empty keychain this creates and stores a master key, even though the call only meant
  // to read.
  if (auto master = get_or_create_master_key())
    if (auto plain = decrypt_with_key(sealed, *master)) return std::move(plain).value();
  std::optional<std::string> opened;
  // The decryption runs under the slot's lock, so it must not touch that slot itself. A poisoned
  // slot skips the lambda, and the result stays empty.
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

// Must stay within the keys that try_decrypt_payload tries, or files would be written that cannot
// be read back.
Result<Key> sealing_key() {
  if (auto key = session_data_key()) return *key;
  return get_or_create_master_key();
}

namespace {

// `sealed` is the stored form that noted_plaintext compares, `plain` its opened text. An empty
// `source` means that none was noted.
struct NotedText {
  std::string sealed;
  std::string plain;
  std::string source;
};

struct NotedTexts {
  std::mutex mutex;
  std::map<std::string, NotedText> by_name;

  void forget_all() {
    std::lock_guard lock(mutex);
    // Wiped before the clear, since freeing a string does not erase its memory. `sealed` is
    // encrypted and is left out.
    for (auto& [name, text] : by_name) {
      wipe(text.plain);
      wipe(text.source);
    }
    by_name.clear();
  }
};

NotedTexts& noted_texts() {
  static NotedTexts texts;
  return texts;
}

}  // namespace

void note_sealed_text(const std::string& name, std::string sealed, std::string plain, std::string source) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  // Creates an empty slot for a new name. An old slot is wiped first, because the assignment below
  // may release its buffers without clearing them.
  NotedText& slot = texts.by_name[name];
  wipe(slot.plain);
  wipe(slot.source);
  slot = NotedText{std::move(sealed), std::move(plain), std::move(source)};
}

void note_source_text(const std::string& name, std::string source) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  auto it = texts.by_name.find(name);
  // An unknown name is ignored, so a source does not appear without the texts it belongs to.
  if (it == texts.by_name.end()) return;
  wipe(it->second.source);
  it->second.source = std::move(source);
}

// Gives the source first, then the plaintext. Both views point into the slot and outlive the lock,
// but hold only until the name is noted again or the session key is set.
std::optional<std::pair<std::string_view, std::string_view>> noted_source(const std::string& name) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  auto it = texts.by_name.find(name);
  if (it == texts.by_name.end() || it->second.source.empty()) return std::nullopt;
  return std::pair<std::string_view, std::string_view>(it->second.source, it->second.plain);
}

std::optional<std::string_view> noted_plaintext(const std::string& name, std::string_view sealed) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  auto it = texts.by_name.find(name);
  // The whole sealed text must match. Sealing the same content again uses a new nonce, so a
  // rewritten file misses here and has to be decrypted. The view returned lasts as long as those
  // of noted_source.
  if (it == texts.by_name.end() || it->second.sealed != sealed) return std::nullopt;
  return std::string_view(it->second.plain);
}

void set_session_data_key(std::optional<Key> key) {
  // Forgotten on each call, also when the key is cleared or stays the same, so no text opened in
  // one session is served in the next.
  noted_texts().forget_all();
  session_key_slot().with([&](std::optional<Key>& v) { v = key; });
}

std::optional<Key> session_data_key() {
  std::optional<Key> out;
  session_key_slot().with([&](const std::optional<Key>& v) { out = v; });
  return out;
}

void set_legacy_decrypt_keys(std::vector<Key> keys) {
  // The previous keys are destroyed by the move, and their destructor wipes them.
  legacy_keys_slot().with([&](std::vector<Key>& v) { v = std::move(keys); });
}

void set_unlocked(bool unlocked) {
  vault_unlocked().with([&](bool& v) { v = unlocked; });
}

bool is_unlocked() {
  // Starts as false, so a poisoned flag reads as locked.
  bool out = false;
  vault_unlocked().with([&](bool v) { out = v; });
  return out;
}

Status require_unlocked() {
  bool unlocked = false;
  // Unlike is_unlocked, this reports a poisoned flag with an error of its own instead of "Vault
  // locked".
  if (!vault_unlocked().with([&](bool v) { unlocked = v; }))
    return fail("poisoned lock: another task failed inside");
  if (!unlocked) return fail("Vault locked");
  return {};
}

void poison_secure_state_for_tests(bool poisoned) {
  vault_unlocked().set_poisoned(poisoned);
  session_key_slot().set_poisoned(poisoned);
  legacy_keys_slot().set_poisoned(poisoned);
}

// Nothing, rather than an error, when the text is not an envelope: read_integration_config_raw
// then treats it as plain content. Both fields must be present and of the right type.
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
  // Built by hand to fix the key order and the two-space indent; canonical_json quotes and escapes
  // the payload.
  return "{\n  \"version\": " + std::to_string(envelope.version) + ",\n  \"payload\": " +
         canonical_json(Json(envelope.payload)) + "\n}";
}

Status write_encrypted_file(const std::filesystem::path& path, std::string_view content) {
  LV_TRY(ensure_dir(path));
  // Key and sealing come before the write, so a failure in either leaves an existing file
  // untouched.
  LV_ASSIGN(Key key, sealing_key());
  LV_ASSIGN(std::string sealed, encrypt_with_key(content, key));
  // Version 2 marks the payload as encrypted: the reader below decrypts versions above 1.
  LV_TRY(write_private_file(path, envelope_text({2, std::move(sealed)})));
  return set_private_permissions(path);
}

Result<std::optional<std::string>> read_integration_config_raw(const std::filesystem::path& path) {
  if (!path_exists(path)) return std::optional<std::string>();
  LV_ASSIGN(std::string text, read_text_file(path));
  auto envelope = read_envelope(text);
  // Text without an envelope, or with version 0 or 1, is returned whole:
  // {"version":1,"payload":"x"} comes back as that JSON, not as x.
  if (!envelope || envelope->version <= 1) return std::optional<std::string>(std::move(text));
  // An encrypted file that no key opens is an error, so the caller can tell it from a missing
  // file, which reads as nothing.
  LV_ASSIGN(std::string plain, decrypt_bytes(envelope->payload));
  LV_ASSIGN(std::string decoded, utf8_text(std::move(plain)));
  return std::optional<std::string>(std::move(decoded));
}

}  // namespace lumivane
