#include <mutex>

#include "accounts.h"
#include "router.h"
#include "store/crypto.h"
#include "vault.h"

namespace lumivane {
namespace {

// One register, login, load, save or legacy import at a time, each whole: two sign-ins at once
// wrote the account file and the data key from different attempts, and a sign-in's wipe of the
// noted texts landed in the middle of a load reading them. Lock order: this one, then the kept
// connection's (session_db.h), then the noted texts' (vault.cpp); the key slots are taken alone.
//
// The sign-out (on the main loop) does not take it: a load may wait seconds here for a database
// another program holds. It waits only for a sign-in's few lines that set the keys (accounts.cpp);
// a store command still running then finds that the key changed and answers "Vault locked"
// without keeping anything it read.
std::mutex& store_session_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A successful register or login, then the re-sealing pass over the stored data, whose outcome
// does not change the sign-in's. The pass may wait seconds for a database another program holds:
// both commands run on threads of their own, and the sign-in answers once the pass is done, so
// no pass is left running when the program ends.
Result<OrderedJson> session_answer(const std::function<Result<AuthSession>()>& sign_in) {
  std::lock_guard lock(store_session_mutex());
  Result<AuthSession> session = sign_in();
  if (!session) return std::move(session).take_error();
  (void)migrate_legacy_encryption_to_session_key();
  return auth_session_json(*session);
}

template <class F>
auto one_at_a_time(F&& body) {
  std::lock_guard lock(store_session_mutex());
  return body();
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
      {"secure_auth_register", async,
       [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
         LV_ASSIGN(std::string name, args.string("name"));
         LV_ASSIGN(std::string email, args.string("email"));
         LV_ASSIGN(std::string passcode, args.string("passcode"));
         WipeOnExit wiped(passcode);
         LV_ASSIGN(std::string role, args.string("role"));
         return session_answer([&] { return secure_auth_register(name, email, passcode, role); });
       }},
      {"secure_auth_login", async,
       [](const Args& args, const CommandContext&) -> Result<OrderedJson> {
         LV_ASSIGN(std::string email, args.string("email"));
         LV_ASSIGN(std::string passcode, args.string("passcode"));
         WipeOnExit wiped(passcode);
         return session_answer([&] { return secure_auth_login(email, passcode); });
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
       [](const Args&, const CommandContext&) -> Result<Json> { return one_at_a_time(secure_vault_load); }},
      {"secure_vault_save", async,
       [](const Args& args, const CommandContext&) -> Result<Json> {
         LV_ASSIGN(std::string payload, args.string("payload"));
         // The page numbers its saves; the shell adds which page sent it.
         LV_ASSIGN(std::optional<std::uint32_t> seq, args.optional_u32("seq"));
         LV_ASSIGN(std::optional<std::uint32_t> page, args.optional_u32("pageGeneration"));
         std::optional<SaveOrder> order;
         if (seq) order = SaveOrder{page.value_or(0), *seq};
         return null_answer(one_at_a_time([&] { return secure_vault_save(payload, order); }));
       },
       /*finish_before_exit=*/true},
      {"secure_migrate_legacy", async,
       [](const Args& args, const CommandContext&) -> Result<Json> {
         LV_ASSIGN(std::optional<std::string> sessions, args.optional_string("sessionsJson"));
         LV_ASSIGN(std::optional<std::string> accounts, args.optional_string("accountsJson"));
         // The legacy accounts carry their passcodes in the clear.
         std::string no_accounts;
         WipeOnExit wiped(accounts ? *accounts : no_accounts);
         return null_answer(one_at_a_time([&] { return secure_migrate_legacy(sessions, accounts); }));
       }},
  };
}

}  // namespace lumivane
