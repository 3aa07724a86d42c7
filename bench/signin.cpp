// Register and login time as multiples of one Argon2id derivation with the store's parameters,
// interleaved round by round; the login over a workspace of 100 cases includes the re-sealing
// pass that every sign-in runs.
#include <cstdio>
#include <memory>

#include "accounts.h"
#include "bench_support.h"
#include "store/crypto.h"
#include "store/keys.h"
#include "vault.h"

using namespace lumivane;
using namespace lumivane::bench;

int main() {
  constexpr int kRounds = 21;
  const std::string passcode = "correct horse battery";
  const std::string phc = hash_passcode(passcode).value();

  // One home with an account and an empty workspace, one with the same account and 100 cases.
  ScratchHome empty_home;
  const auto empty_dir = empty_home.path();
  if (!secure_auth_register("Ana", "ana@example.org", passcode, "")) die("register");
  secure_auth_logout();
  ScratchHome full_home;
  const auto full_dir = full_home.path();
  if (!secure_auth_register("Ana", "ana@example.org", passcode, "")) die("register");
  if (Status st = secure_vault_save(workspace(100, -1, 0)); !st) die("save: " + st.error());
  secure_auth_logout();
  auto use_home = [](const std::filesystem::path& dir) {
    return [dir] {
      secure_auth_logout();
      setenv("HOME", dir.c_str(), 1);
    };
  };
  // As the sign-in command runs it: the login, then the re-sealing pass.
  auto login = [&] {
    auto s = secure_auth_login("ana@example.org", passcode);
    if (!s) die("login: " + s.error());
    (void)migrate_legacy_encryption_to_session_key();
  };

  std::unique_ptr<ScratchHome> fresh;
  const std::vector<Times> t = interleaved(
      kRounds,
      {
          {"one derivation", [&] {
             if (!derive_passcode_wrap_key(passcode, "ana@example.org", phc)) die("derive");
           }},
          {"register",
           [&] {
             auto s = secure_auth_register("Ana", "ana@example.org", passcode, "");
             if (!s) die("register: " + s.error());
             (void)migrate_legacy_encryption_to_session_key();
           },
           [&] {
             secure_auth_logout();
             fresh.reset();
             fresh = std::make_unique<ScratchHome>();
           }},
          {"login, empty workspace", login, use_home(empty_dir)},
          {"login, 100 cases", login, use_home(full_dir)},
      });
  const double d = t[0].median();
  std::printf("one Argon2id derivation (m=19456 KiB, t=2, p=1): %s\n", t[0].summary().c_str());
  std::printf("register:                 %s = %.2f derivations\n", t[1].summary().c_str(), t[1].median() / d);
  std::printf("login, empty workspace:   %s = %.2f derivations\n", t[2].summary().c_str(), t[2].median() / d);
  std::printf("login over 100 cases:     %s = %.2f derivations (goal: at most 2)\n", t[3].summary().c_str(),
              t[3].median() / d);
  return 0;
}
