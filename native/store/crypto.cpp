/*
 * Hashes passcodes with Argon2, derives raw keys from passwords, and seals text with AES-256-GCM
 * under a key of the same type. A hash made by hash_passcode carries its own salt and costs, so
 * verify_passcode needs only that string; it passes the string through the parser and the cost
 * bound before Argon2 does any work. Sealed text is Base64 nonce, a dot, then Base64 of ciphertext
 * followed by tag, and decryption takes apart exactly that layout. No state is shared between
 * calls.
 */
#include "store/crypto.h"

#include <algorithm>
#include <vector>

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "util/random.h"

namespace lumivane {
namespace {

// GCM's default nonce length in OpenSSL. Neither direction sets another length, so changing this
// value alone would not change how many bytes the cipher reads.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kSaltBytes = 16;

// Frees the cipher context on every return path. Allocation can fail, so users check ctx for null
// before the first call; freeing null is harmless. Copying one would free the same context twice.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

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

// The most a stored hash may ask of a sign-in: far above the store's own m=19456, t=2, p=1, yet
// low enough that a tampered account file cannot hold the main thread for hours (t=4000000000)
// or ask for memory the machine does not have.
constexpr std::uint64_t kMaxPhcMemoryKiB = 262144;  // 256 MiB
constexpr std::uint64_t kMaxPhcPasses = 16;
constexpr std::uint64_t kMaxPhcLanes = 16;

// True when every parameter of the PHC string's parameter field is a plain number within the
// bounds above.
bool phc_cost_is_bounded(std::string_view phc) {
  // Walks the fields between dollar signs. The last field puts `at` one past the size, which ends
  // the loop before substr could be given a position out of range.
  for (std::size_t at = 0; at < phc.size();) {
    std::size_t end = phc.find('$', at);
    if (end == std::string_view::npos) end = phc.size();
    std::string_view field = phc.substr(at, end - at);
    at = end + 1;
    // Algorithm, salt and hash carry no equals sign, and the version is not a cost, so what
    // remains is the parameter field.
    if (field.find('=') == std::string_view::npos || field.starts_with("v=")) continue;
    while (!field.empty()) {
      const std::string_view pair = field.substr(0, field.find(','));
      // The extra one removes the comma; the minimum covers the last pair, which has none. For
      // "t=2,p=1" this removes 4 characters, then 3.
      field.remove_prefix(std::min(field.size(), pair.size() + 1));
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) return false;
      const std::string_view name = pair.substr(0, eq), digits = pair.substr(eq + 1);
      // Ten digits at most keep stoull from throwing: 9999999999 fits easily in 64 bits. Names
      // other than m, t and p must still be numbers but have no upper bound.
      if (digits.empty() || digits.size() > 10 ||
          digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
      const std::uint64_t value = std::stoull(std::string(digits));
      if ((name == "m" && value > kMaxPhcMemoryKiB) || (name == "t" && value > kMaxPhcPasses) ||
          (name == "p" && value > kMaxPhcLanes))
        return false;
    }
  }
  return true;
}

}  // namespace

// OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away.
Key::~Key() { OPENSSL_cleanse(data(), size()); }

void wipe(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }
void wipe(Bytes& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

Result<Key> argon2id_raw(std::string_view password, std::string_view salt) {
  Key out{};
  int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(),
                             password.size(), salt.data(), salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return out;
}

Result<std::string> hash_passcode(std::string_view passcode) {
  Bytes salt = random_bytes(kSaltBytes);
  // This length includes the terminating zero, which the C call writes into the buffer; the resize
  // below cuts the string back to its text.
  std::size_t len = argon2_encodedlen(kArgonPasses, kArgonMemoryKiB, kArgonLanes, kSaltBytes, 32,
                                      Argon2_id);
  std::string encoded(len, '\0');
  int rc = argon2id_hash_encoded(kArgonPasses, kArgonMemoryKiB, kArgonLanes, passcode.data(),
                                 passcode.size(), salt.data(), salt.size(), 32, encoded.data(),
                                 encoded.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return encoded;
}

// $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]
Result<PhcString> parse_phc(std::string_view phc) {
  if (phc.empty() || phc.front() != '$') return fail("password hash string invalid");
  std::vector<std::string_view> fields;
  std::size_t start = 1;
  for (;;) {
    std::size_t end = phc.find('$', start);
    fields.push_back(phc.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  PhcString out;
  // `i` moves on only when a field has the expected shape, so optional parts may be absent.
  // "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" splits into five fields and uses each once.
  std::size_t i = 0;
  if (!all_of_symbols(fields[i], false) || fields[i].size() > 32)
    return fail("password hash string invalid: algorithm identifier");
  out.algorithm = std::string(fields[i++]);
  if (i < fields.size() && fields[i].substr(0, 2) == "v=") {
    std::string_view v = fields[i++].substr(2);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos)
      return fail("password hash string invalid: version");
  }
  // An equals sign marks parameters without ambiguity, as the salt's symbols do not include it.
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    std::string_view params = fields[i++];
    std::size_t p = 0;
    // The test includes equality so that a trailing comma is refused: "m=1," leaves p at 4, the
    // size, and the empty pair there has no equals sign.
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
  if (i < fields.size()) {
    if (!all_of_symbols(fields[i], true) || fields[i].size() > 64)
      return fail("password hash string invalid: salt");
    out.salt = std::string(fields[i++]);
  }
  if (i < fields.size()) {
    std::string_view hash = fields[i++];
    // PHC strings leave out Base64 padding, so it is restored before decoding: a 32-byte hash has
    // 43 characters and gets one equals sign.
    std::string padded(hash);
    while (padded.size() % 4) padded += '=';
    if (hash.empty() || !base64_decode(padded).ok())
      return fail("password hash string invalid: hash");
  }
  if (i < fields.size()) return fail("password hash string invalid: trailing fields");
  return out;
}

// A malformed hash, an unknown algorithm or an excessive cost gives the same false as a wrong
// passcode. The bound must come before argon2_verify, which takes its memory and passes from the
// string itself.
bool verify_passcode(std::string_view passcode, std::string_view phc) {
  auto parsed = parse_phc(phc);
  if (!parsed) return false;
  argon2_type type;
  if (parsed->algorithm == "argon2id") type = Argon2_id;
  else if (parsed->algorithm == "argon2i") type = Argon2_i;
  else if (parsed->algorithm == "argon2d") type = Argon2_d;
  else return false;
  if (!phc_cost_is_bounded(phc)) return false;
  // argon2_verify expects a zero-terminated string, which a string_view does not promise.
  std::string encoded(phc);
  return argon2_verify(encoded.c_str(), passcode.data(), passcode.size(), type) == ARGON2_OK;
}

Result<std::string> encrypt_with_key(std::string_view plaintext, const Key& key) {
  // Fresh for every call: repeating a nonce under one key breaks GCM's secrecy and its tag.
  Bytes nonce = random_bytes(kNonceBytes);
  CipherCtx c;
  const auto fail_cipher = [] { return fail("AES-256-GCM encryption failed"); };
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    return fail_cipher();
  std::string sealed;
  // 16 characters for the nonce, one for the dot, then the body rounded up to whole groups. For
  // 100 bytes of plaintext, 116 with the tag make 39 groups, 156 characters, so 173 in all.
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
    // 50000 bytes go as 49152, which encodes to 65536 characters without padding, then 848 plus
    // the tag. Empty plaintext skips the update and still yields a tag.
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
  // The cipher reads 12 bytes from this pointer whatever the vector's size, so the length is
  // checked first. The next check keeps the subtraction after it from wrapping below zero.
  if (nonce.size() != kNonceBytes) return fail("Invalid encrypted payload");
  if (body.size() < kTagBytes) return fail(std::string(kCipherFailure));
  const std::size_t size = body.size() - kTagBytes;
  std::string plain(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx c;
  int n = 0, tail = 0;
  // The tag must be set before the final call, which is where it is compared. Until that succeeds
  // the bytes in `plain` are unauthenticated, so they are returned only afterwards; a wrong key
  // and altered data give the same error.
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(c.ctx, dst, &n, body.data(), static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, body.data() + size) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, dst + n, &tail) != 1)
    return fail(std::string(kCipherFailure));
  return plain;
}

}  // namespace lumivane
