// Live messages the shell holds at the program's end: sealed into the data directory, handed to the
// page of a later sign-in, and removed once a save holds them.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/held_live.h"
#include "store/keys.h"
#include "test_support.h"
#include "util/random.h"

using namespace lumivane;
namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;

// A program's page events whose page answers at once; tasks run when the test says.
struct ProgramRun {
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> scripts;
  PageEvents events{[this](milliseconds, std::function<void()> t) { tasks.push_back(std::move(t)); },
                    [this](const std::string& s, PageEvents::Done done) {
                      scripts.push_back(s);
                      tasks.push_back([done = std::move(done)] { done(true); });
                    }};
  ProgramRun() { events.keep_until_saved("telegram-message"); }
  void run() {
    while (!tasks.empty()) {
      auto now = std::move(tasks);
      tasks.clear();
      for (auto& t : now) t();
    }
  }
  // The ids the page got, and the number of its last batch.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& s : scripts)
      for (auto pos = s.find("\"id\":\""); pos != std::string::npos; pos = s.find("\"id\":\"", pos + 1))
        out.push_back(s.substr(pos + 6, s.find('"', pos + 6) - pos - 6));
    return out;
  }
  std::uint64_t last_batch() const {
    const std::string& s = scripts.back();
    const auto comma = s.rfind(',');
    return std::stoull(s.substr(comma + 1, s.size() - comma - 3));
  }
};

Key random_key() {
  Key key;
  const Bytes bytes = random_bytes(key.size());
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::vector<fs::path> held_files(const fixtures::TempHome& home) {
  std::vector<fs::path> out;
  const fs::path dir = home.path() / ".lumivane" / "held-live";
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

constexpr const char* kText = "meet at the old pier at nine";

TEST(HeldLive, SealedAtTheEndHandedToTheNextSignInAndRemovedOnceSaved) {
  fixtures::TempHome home;
  set_session_data_key(random_key());
  {
    ProgramRun first;  // the stored cases were never read: the page never listened
    for (const char* id : {"m1", "m2", "m3"})
      first.events.emit("telegram-message", {{"id", id}, {"sessionId", "case-1"}, {"text", kText}});
    auto kept = keep_held_live(first.events);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, 3u);
  }
  auto files = held_files(home);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fixtures::file_mode(files[0]), 0600u);
  EXPECT_EQ(fixtures::read_file(files[0]).find(kText), std::string::npos) << "never in clear";
  EXPECT_EQ(fixtures::read_file(files[0]).find("case-1"), std::string::npos);

  // The next run ends again before any save holds them: still one file, each message once.
  {
    ProgramRun second;
    second.events.listen("telegram-message", 1);
    restore_held_live(second.events);
    second.run();
    EXPECT_EQ(second.ids(), (std::vector<std::string>{"m1", "m2", "m3"}));
    second.events.emit("telegram-message", {{"id", "m4"}, {"sessionId", "case-1"}});
    auto kept = keep_held_live(second.events);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 4u);
  }
  files = held_files(home);
  ASSERT_EQ(files.size(), 1u);

  ProgramRun third;
  third.events.listen("telegram-message", 1);
  restore_held_live(third.events);
  restore_held_live(third.events);  // a second listen restores nothing twice
  third.run();
  EXPECT_EQ(third.ids(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  forget_restored_live_once_saved(third.events);
  EXPECT_EQ(held_files(home).size(), 1u) << "delivered is not saved: a failed save loses nothing";
  third.events.saved(third.last_batch());
  forget_restored_live_once_saved(third.events);
  EXPECT_TRUE(held_files(home).empty());
  set_session_data_key(std::nullopt);
}

// Signed out (the data key gone after "sign out anyway"): sealed under the master key, which the
// next sign-in opens too. A file no key at hand opens stays for a later sign-in.
TEST(HeldLive, WithoutASignInSealedSoTheNextSignInOpensIt) {
  fixtures::TempHome home;
  set_session_data_key(std::nullopt);
  {
    ProgramRun signed_out;
    signed_out.events.emit("telegram-message", {{"id", "n1"}, {"sessionId", "case-2"}, {"text", kText}});
    ASSERT_TRUE(keep_held_live(signed_out.events));
  }
  ASSERT_EQ(held_files(home).size(), 1u);

  set_session_data_key(random_key());  // someone signs in
  ProgramRun next;
  next.events.listen("telegram-message", 1);
  restore_held_live(next.events);
  next.run();
  EXPECT_EQ(next.ids(), (std::vector<std::string>{"n1"}));
  set_session_data_key(std::nullopt);

  // Sealed under a data key that neither this sign-in nor the master key opens.
  fs::path stranger = home.path() / ".lumivane" / "held-live" / "0000000000000001-x.sealed";
  fixtures::write_file(stranger, *encrypt_with_key(R"({"events":[["telegram-message",{"id":"z"}]]})", random_key()));
  ProgramRun other;
  other.events.listen("telegram-message", 1);
  restore_held_live(other.events);
  other.run();
  EXPECT_TRUE(other.ids().empty());
  EXPECT_TRUE(fs::exists(stranger));

  // No key at all (the Secret Service does not answer): nothing is written, nothing earlier is
  // touched, and the caller learns how many would be lost, to ask or to say so.
  home.keychain().set_read_failure("no Secret Service");
  ProgramRun unkeyed;
  unkeyed.events.emit("telegram-message", {{"id", "u1"}, {"sessionId", "case-2"}, {"text", kText}});
  const auto before = held_files(home);
  auto kept = keep_held_live(unkeyed.events);
  EXPECT_FALSE(kept);
  EXPECT_EQ(held_live_count(unkeyed.events), 1u);
  EXPECT_EQ(held_files(home), before);
}

}  // namespace
