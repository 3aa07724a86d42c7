#include "accounts.h"

#include <chrono>
#include <mutex>

#include "store/crypto.h"
#include "store/keys.h"
#include "util/async.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/random.h"
#include "util/text.h"
#include "util/time.h"

namespace lumivane {
namespace {

const std::vector<std::string> kUserFields = {"id", "name", "email", "role", "createdAt"};

bool is_one_of(const std::string& key, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (key == n) return true;
  return false;
}

// A listed key given twice spoils the file; the last entry of a repeated e-mail wins, and keys
// the file does not know are ignored, repeated or not.
bool refuse_auth_duplicate(const std::vector<std::string>& path, const std::string& key) {
  switch (path.size()) {
    case 0: return is_one_of(key, {"version", "accounts"});
    case 2: return path[0] == "accounts" && is_one_of(key, {"user", "passwordHash"});
    case 3:
      return path[0] == "accounts" && path[2] == "user" &&
             is_one_of(key, {"id", "name", "email", "role", "createdAt"});
    default: return false;
  }
}

Result<StoredAccount> read_stored_account(const Json& value) {
  LV_ASSIGN(RecordView record, RecordView::open(value, "StoredAccount", {"user", "passwordHash"}));
  const Json* user_value = record.find("user");
  if (!user_value) return fail("missing field `user`");
  LV_ASSIGN(AuthUser user, read_auth_user(*user_value, "AuthUser", RecordView::Form::ObjectOnly));
  LV_ASSIGN(std::string hash, record.string("passwordHash"));
  return StoredAccount{std::move(user), std::move(hash)};
}

OrderedJson user_json(const AuthUser& u) {
  OrderedJson j = OrderedJson::object();
  j["id"] = u.id;
  j["name"] = u.name;
  j["email"] = u.email;
  j["role"] = u.role;
  j["createdAt"] = u.created_at;
  return j;
}

Result<std::filesystem::path> auth_path() {
  LV_ASSIGN(std::filesystem::path dir, lumivane_dir());
  return dir / "auth.json";
}

// Held while the keys and the unlocked flag change together, so that a sign-out and a sign-in
// never leave a mix of both. Never held across the database or a passcode derivation: the
// sign-out on the main loop waits for these few lines only.
std::mutex& signed_in_state_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The signed-in state of a successful register or login. The command layer runs the re-sealing
// pass after it.
AuthSession sign_in(AuthUser user, const Key& data_key, const SignInKeys& keys) {
  AuthSession session{std::move(user), uuid_v4()};
  std::lock_guard lock(signed_in_state_mutex());
  set_sign_in_decrypt_keys(keys);
  set_session_data_key(data_key);
  set_unlocked(true);
  return session;
}

}  // namespace

std::string normalize_email(std::string_view email) { return lower_case(trim_white_space(email)); }

Result<AuthUser> read_auth_user(const Json& value, std::string_view record_name,
                                RecordView::Form form) {
  LV_ASSIGN(RecordView record, RecordView::open(value, record_name, kUserFields, form));
  if (value.is_array() && value.size() != kUserFields.size())
    return fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                std::string(record_name) + " with 5 elements");
  AuthUser u;
  LV_ASSIGN(u.id, record.string("id"));
  LV_ASSIGN(u.name, record.string("name"));
  LV_ASSIGN(u.email, record.string("email"));
  LV_ASSIGN(u.role, record.string("role"));
  LV_ASSIGN(u.created_at, record.string("createdAt"));
  return u;
}

Result<AuthFile> parse_auth_file(std::string_view text) {
  LV_ASSIGN(Json root, parse_json_strict(text, refuse_auth_duplicate));
  LV_ASSIGN(RecordView record, RecordView::open(root, "AuthFile", {"version", "accounts"}));
  AuthFile file;
  LV_ASSIGN(file.version, record.u32("version"));
  const Json* accounts = record.find("accounts");
  if (!accounts) return fail("missing field `accounts`");
  if (!accounts->is_object())
    return fail("invalid type: " + describe_json(*accounts) + ", expected a map");
  for (const auto& [email, entry] : accounts->items()) {
    LV_ASSIGN(StoredAccount account, read_stored_account(entry));
    file.accounts.emplace(email, std::move(account));
  }
  return file;
}

std::string auth_file_text(const AuthFile& file) {
  OrderedJson accounts = OrderedJson::object();
  for (const auto& [email, account] : file.accounts) {
    OrderedJson entry = OrderedJson::object();
    entry["user"] = user_json(account.user);
    entry["passwordHash"] = account.password_hash;
    accounts[email] = std::move(entry);
  }
  OrderedJson root = OrderedJson::object();
  root["version"] = file.version;
  root["accounts"] = std::move(accounts);
  return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<AuthFile> load_auth_file() {
  LV_ASSIGN(std::filesystem::path path, auth_path());
  if (!path_exists(path)) return AuthFile{};
  LV_ASSIGN(std::string text, read_text_file(path));
  return parse_auth_file(text);
}

Status save_auth_file(const AuthFile& file) {
  LV_ASSIGN(std::filesystem::path path, auth_path());
  LV_TRY(ensure_dir(path));
  LV_TRY(write_private_file(path, auth_file_text(file)));
  return set_private_permissions(path);
}

OrderedJson auth_session_json(const AuthSession& session) {
  OrderedJson out = OrderedJson::object();
  out["user"] = user_json(session.user);
  out["token"] = session.token;
  return out;
}

Result<AuthSession> secure_auth_register(std::string_view name, std::string_view email,
                                         std::string_view passcode, std::string_view role) {
  const std::string key = normalize_email(email);
  AuthUser user{uuid_v4(), trim_white_space(name), key, role.empty() ? "analyst" : std::string(role),
                ""};
  if (user.name.empty() || key.empty() || passcode.size() < 8) return fail("validation");
  LV_ASSIGN(AuthFile file, load_auth_file());
  if (file.accounts.count(key)) return fail("exists");
  user.created_at = now_rfc3339_utc();
  LV_ASSIGN(std::string phc, hash_passcode(passcode));
  SignInKeys keys = derive_sign_in_keys(passcode, key, phc);
  LV_TRY(keys.wrap);
  // An account whose wrap key cannot open the installation's existing data key could never
  // sign in: refuse it before it is written.
  LV_ASSIGN(std::optional<Key> data_key, open_existing_data_key(*keys.wrap));
  file.accounts[key] = StoredAccount{user, phc};
  LV_TRY(save_auth_file(file));
  if (!data_key) {
    LV_ASSIGN(Key created, unlock_data_key_with(*keys.wrap));
    data_key = created;
  }
  return sign_in(std::move(user), *data_key, keys);
}

Result<AuthSession> secure_auth_login(std::string_view email, std::string_view passcode) {
  const std::string key = normalize_email(email);
  LV_ASSIGN(AuthFile file, load_auth_file());
  auto it = file.accounts.find(key);
  if (it == file.accounts.end()) return fail("invalid");
  const StoredAccount& account = it->second;
  const std::string phc = account.password_hash;
  LV_TRY(parse_phc(phc));
  // The keys are derived while the passcode is verified; they are used only once it matches.
  auto pending = run_beside([&] { return derive_sign_in_keys(passcode, key, phc); });
  const bool matches = verify_passcode(passcode, phc);
  SignInKeys keys = pending.get();
  if (!matches) return fail("invalid");
  LV_TRY(keys.wrap);
  // A right passcode whose wrap key does not open the data key: the key was replaced (another
  // account registered after it was removed). Not the passcode's fault, so not called invalid.
  Result<Key> data_key = unlock_data_key_with(*keys.wrap);
  if (!data_key) return fail(data_key.error() == kCipherFailure ? std::string(kDataKeyOfAnotherAccount) : data_key.error());
  return sign_in(account.user, *data_key, keys);
}

void secure_auth_logout() {
  // The keys' bytes are wiped as their slots let go of them (Key wipes itself).
  std::lock_guard lock(signed_in_state_mutex());
  // Locked first: a store command that still finds the workspace unlocked has read the key
  // generation before the keys go, so its end-of-run check refuses what it did (with no session
  // key left, a save would otherwise seal under the master key).
  set_unlocked(false);
  set_session_data_key(std::nullopt);
  set_legacy_decrypt_keys({});
}

Result<bool> secure_has_accounts() {
  LV_ASSIGN(AuthFile file, load_auth_file());
  return !file.accounts.empty();
}

bool secure_is_unlocked() { return is_unlocked(); }

}  // namespace lumivane
