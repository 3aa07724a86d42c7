#pragma once

// Local analyst accounts: the account file and the sign-in commands.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/ordered_json.h"
#include "util/result.h"

namespace lumivane {

struct AuthUser {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::string created_at;
};

struct StoredAccount {
  AuthUser user;
  std::string password_hash;
};

struct AuthFile {
  std::uint32_t version = 1;
  std::map<std::string, StoredAccount> accounts;  // by normalized e-mail
};

struct AuthSession {
  AuthUser user;
  std::string token;
};

// Trimmed of Unicode white space, then fully lower-cased: the key of an account.
std::string normalize_email(std::string_view email);

// Reads an AuthUser-shaped record (the five keys, all texts), object or array form as allowed.
Result<AuthUser> read_auth_user(const Json& value, std::string_view record_name,
                                RecordView::Form form);

Result<AuthFile> parse_auth_file(std::string_view text);
// Two-space indented, keys in the file's order, no final line break.
std::string auth_file_text(const AuthFile& file);
Result<AuthFile> load_auth_file();
Status save_auth_file(const AuthFile& file);

// The record as the page receives it, keys in declared order.
OrderedJson auth_session_json(const AuthSession& session);

Result<AuthSession> secure_auth_register(std::string_view name, std::string_view email,
                                         std::string_view passcode, std::string_view role);
// Fails with "invalid" for an unknown email or a wrong passcode, and with kDataKeyOfAnotherAccount
// when the passcode is right but the workspace's data key was sealed for another account.
inline constexpr std::string_view kDataKeyOfAnotherAccount = "dataKeyOfAnotherAccount";
Result<AuthSession> secure_auth_login(std::string_view email, std::string_view passcode);
void secure_auth_logout();
Result<bool> secure_has_accounts();
bool secure_is_unlocked();

}  // namespace lumivane
