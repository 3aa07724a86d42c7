// Register and login time as multiples of one Argon2id derivation with the store's parameters.
#include <cstdio>
#include <memory>

#include "accounts.h"
#include "bench_support.h"
#include "secure_store.h"

using namespace lumivane;
using namespace lumivane::bench;

int main() {
  constexpr int kRuns = 15;
  ScratchHome home;
  const std::string phc = hash_passcode("correct horse battery").value();

  const double derivation = median_ms(kRuns, [&] {
    if (!derive_passcode_wrap_key("correct horse battery", "ana@example.org", phc)) die("derive");
  });

  std::unique_ptr<ScratchHome> fresh;
  const double reg = median_ms(
      kRuns,
      [&] {
        auto s = secure_auth_register("Ana", "ana@example.org", "correct horse battery", "");
        if (!s) die("register: " + s.error());
      },
      [&] {
        fresh.reset();
        fresh = std::make_unique<ScratchHome>();
        secure_auth_logout();
      });

  const double login = median_ms(
      kRuns,
      [&] {
        auto s = secure_auth_login("ana@example.org", "correct horse battery");
        if (!s) die("login: " + s.error());
      },
      [] { secure_auth_logout(); });

  std::printf("one Argon2id derivation (m=19456 KiB, t=2, p=1): %.1f ms\n", derivation);
  std::printf("register: %.1f ms = %.2f derivations\n", reg, reg / derivation);
  std::printf("login:    %.1f ms = %.2f derivations (goal: at most 3.2)\n", login, login / derivation);
  return 0;
}
