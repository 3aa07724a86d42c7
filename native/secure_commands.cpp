#include <system_error>
#include <thread>

#include "accounts.h"
#include "router.h"
#include "store/crypto.h"
#include "vault.h"

namespace lumivane {
namespace {

// A successful register or login, then the re-sealing pass over the stored data, whose outcome
// does not change the sign-in's. The pass runs beside: another program may hold the database for
// seconds, and the sign-in (on the main loop) must not wait for it.
Result<OrderedJson> session_answer(Result<AuthSession> session) {
  if (!session) return std::move(session).take_error();
  try {
    std::thread([] { (void)migrate_legacy_encryption_to_session_key(); }).detach();
  } catch (const std::system_error&) {
    (void)migrate_legacy_encryption_to_session_key();  // no thread to be had: it waits here instead
  }
  return auth_session_json(*session);
}

Result<Json> null_answer(Status st) {
  if (!st) return std::move(st).take_error();
  return Json(nullptr);
}

}  // namespace

std::vector<CommandSpec> secure_store_commands() {
  const auto sync = CommandKind::Sync;
  // Those that wait on the database run on threads of their own, so the window keeps answering.
  const auto async = CommandKind::Async;
  return {
      {"secure_auth_register", sync,
       [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
         LV_ASSIGN(std::string name, args.string("name"));
         LV_ASSIGN(std::string email, args.string("email"));
         LV_ASSIGN(std::string passcode, args.string("passcode"));
         WipeOnExit wiped(passcode);
         LV_ASSIGN(std::string role, args.string("role"));
         return session_answer(secure_auth_register(name, email, passcode, role));
       }},
      {"secure_auth_login", sync,
       [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
         LV_ASSIGN(std::string email, args.string("email"));
         LV_ASSIGN(std::string passcode, args.string("passcode"));
         WipeOnExit wiped(passcode);
         return session_answer(secure_auth_login(email, passcode));
       }},
      {"secure_auth_logout", sync,
       [](const Args&, const CommandContext&) -> Result<Json> {
         secure_auth_logout();
         return Json(nullptr);
       }},
      {"secure_has_accounts", sync,
       [](const Args&, const CommandContext&) -> Result<Json> {
         LV_ASSIGN(bool any, secure_has_accounts());
         return Json(any);
       }},
      {"secure_is_unlocked", sync,
       [](const Args&, const CommandContext&) -> Result<Json> { return Json(secure_is_unlocked()); }},
      {"secure_vault_load", async,
       [](const Args&, const CommandContext&) -> Result<Json> { return secure_vault_load(); }},
      {"secure_vault_save", async,
       [](const Args& args, const CommandContext&) -> Result<Json> {
         LV_ASSIGN(std::string payload, args.string("payload"));
         return null_answer(secure_vault_save(payload));
       }},
      {"secure_migrate_legacy", async,
       [](const Args& args, const CommandContext&) -> Result<Json> {
         LV_ASSIGN(std::optional<std::string> sessions, args.optional_string("sessionsJson"));
         LV_ASSIGN(std::optional<std::string> accounts, args.optional_string("accountsJson"));
         // The legacy accounts carry their passcodes in the clear.
         std::string no_accounts;
         WipeOnExit wiped(accounts ? *accounts : no_accounts);
         return null_answer(secure_migrate_legacy(sessions, accounts));
       }},
  };
}

}  // namespace lumivane
