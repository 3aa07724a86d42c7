// Calls from the page, without a window: the shell's plugin commands, routing and the shell's
// failures. Events to the page are tested in page_events_test.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "shell/bridge.h"

using namespace lumivane;

namespace {

// Main-loop tasks run when the test says so, as the loop would run them later.
struct FakeLoop {
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> delivered;  // scripts evaluated in the page
  void run() {
    while (!tasks.empty()) {
      auto batch = std::move(tasks);
      tasks.clear();
      for (auto& t : batch) t();
    }
  }
};

struct Harness {
  FakeLoop loop;
  PageEvents events{[this](std::chrono::milliseconds, std::function<void()> t) { loop.tasks.push_back(std::move(t)); },
                    [this](const std::string& s, PageEvents::Done done) {
                      loop.delivered.push_back(s);
                      loop.tasks.push_back([done = std::move(done)] { done(true); });
                    }};
  std::vector<std::string> routed;
  std::vector<Json> saves;    // the arguments the store got
  bool store_refuses = false;
  std::vector<std::string> opened;
  std::optional<SaveDialogOptions> dialog;
  PageCallTarget target;

  Harness() {
    target.plugins.events = &events;
    target.plugins.open_url = [this](const std::string& url) -> Status {
      opened.push_back(url);
      return {};
    };
    target.plugins.save_dialog = [this](SaveDialogOptions o, Answer a) {
      dialog = std::move(o);
      a(Json("/home/ana/brief.pdf"));
    };
    // A router that knows one command, and one that fails with bytes that are not UTF-8.
    target.command_handler = [this](CommandCall& call) {
      if (call.name == "fails_with_raw_bytes") {
        call.answer(fail("Hermes HTTP 500 Internal Server Error: caf\xE9 \xFF"));
        return true;
      }
      if (call.name == "secure_vault_save") {
        saves.push_back(call.args);
        call.answer(store_refuses ? Result<OrderedJson>(fail("disk full")) : Result<OrderedJson>(OrderedJson(nullptr)));
        return true;
      }
      if (call.name == "secure_auth_logout") {
        call.answer(Json(nullptr));
        return true;
      }
      if (call.name != "secure_is_unlocked") return false;
      routed.push_back(call.name);
      call.answer(Json(false));
      return true;
    };
  }

  Result<Json> send(const std::string& message) {
    std::optional<Result<Json>> out;
    int answers = 0;
    handle_page_message(target, message, [&](Result<Json> r) {
      ++answers;
      out = std::move(r);
    });
    EXPECT_EQ(answers, 1) << message;
    return out.value_or(fail("no answer"));
  }
  Result<Json> call(const std::string& cmd, const Json& args) {
    return send(Json{{"cmd", cmd}, {"args", args}}.dump());
  }
  // The page listens to live messages, kept until a save holds them, and takes "m1" in batch 1.
  void take_first_message() {
    events.keep_until_saved("telegram-message");
    events.listen("telegram-message", 1);
    events.emit("telegram-message", {{"id", "m1"}, {"sessionId", "a"}});
    loop.run();
  }
};

TEST(PageBridge, RoutesCommandsAndAnswersUnknownNamesWithTheShellsText) {
  Harness h;
  EXPECT_EQ(h.call("secure_is_unlocked", Json::object()).value(), Json(false));
  EXPECT_EQ(h.send(R"({"cmd":"secure_is_unlocked"})").value(), Json(false));  // args may be left out
  EXPECT_EQ(h.routed.size(), 2u);
  for (const char* name : {"secure_is_unlockedx", "plugin:event|emit", "plugin:fs|read_file", "plugin:dialog",
                           "plugin:", ""})
    EXPECT_EQ(h.call(name, Json::object()).error(), std::string("command ") + name + " not found");
}

TEST(PageBridge, FailuresReachThePageAsUtf8Text) {
  // WebKit turns a failure text that is not UTF-8 into a success holding null.
  Harness h;
  auto r = h.call("fails_with_raw_bytes", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Hermes HTTP 500 Internal Server Error: caf\uFFFD \uFFFD");
}

TEST(PageBridge, RefusesMessagesThatAreNotACall) {
  Harness h;
  for (const char* message : {"", "null", "[]", "{\"cmd\":5}", "{\"args\":{}}", "{\"cmd\":\"a\",\"cmd\":\"b\"}",
                              "{\"cmd\":\"secure_is_unlocked\"} trailing"})
    EXPECT_EQ(h.send(message).error(), "invalid message from the page: expected {\"cmd\": text, \"args\": object}")
        << message;
  EXPECT_TRUE(h.routed.empty());
}

// Such a message, some 100 kB, overflowed the stack while its arguments were copied.
TEST(PageBridge, RefusesMessagesNestedDeeperThanTheReaderTakes) {
  Harness h;
  std::string args;
  for (int i = 0; i < 50000; ++i) args += "{\"a\":";
  args += "0" + std::string(50000, '}');
  EXPECT_FALSE(h.send("{\"cmd\":\"secure_is_unlocked\",\"args\":" + args + "}").ok());
  EXPECT_TRUE(h.routed.empty());
}

TEST(PageBridge, PluginArgumentsAreCheckedBeforeAnythingRuns) {
  Harness h;
  struct Case {
    const char* cmd;
    Json args;
    const char* prefix;
  } cases[] = {
      {"plugin:opener|open_url", Json::object(), "invalid args `url` for command `open_url`: "},
      {"plugin:opener|open_url", {{"url", 7}}, "invalid args `url` for command `open_url`: "},
      {"plugin:event|listen", {{"event", "telegram-message"}}, "invalid args `handler` for command `listen`: "},
      {"plugin:event|listen", {{"event", 1}, {"handler", 1}}, "invalid args `event` for command `listen`: "},
      {"plugin:event|listen", {{"event", "x"}, {"handler", -1}}, "invalid args `handler` for command `listen`: "},
      {"plugin:event|unlisten", {{"event", "x"}, {"handler", 1}}, "invalid args `eventId` for command `unlisten`: "},
      {"plugin:dialog|save", {{"defaultPath", 3}}, "invalid args `defaultPath` for command `save`: "},
      {"plugin:dialog|save", {{"filters", {{{"name", "PDF"}}}}}, "invalid args `filters` for command `save`: "},
      {"plugin:dialog|save", {{"filters", {{{"name", "PDF"}, {"extensions", {1}}}}}},
       "invalid args `filters` for command `save`: "},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.cmd, c.args);
    ASSERT_FALSE(r.ok()) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
  EXPECT_TRUE(h.opened.empty());
  EXPECT_FALSE(h.dialog.has_value());
  // A missing argument is worded as for every other command.
  EXPECT_EQ(h.call("plugin:event|listen", {{"event", "x"}}).error(),
            "invalid args `handler` for command `listen`: command listen missing required key handler");
}

// The page sends beside each save the highest live batch in the saved state; the store gets the
// call as sent, and only a save it took lets the shell forget what a dying page would lose.
TEST(PageBridge, ASaveTheStoreTookLetsGoOfTheLiveBatchesItHolds) {
  struct Case {
    const char* what;
    Json batch;  // the `liveBatch` sent, or null for none
    bool refused;
    bool handed_again;  // the next page gets the message again
  };
  const Case cases[] = {
      {"taken", 1, false, false},
      {"taken, holding a later batch", 7, false, false},
      {"refused", 1, true, true},
      {"no number", nullptr, false, true},
      {"a number held as text", "1", false, true},
      {"a negative number", -1, false, true},
      {"a fraction", 1.5, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.take_first_message();
    ASSERT_EQ(h.loop.delivered.size(), 1u);
    ASSERT_NE(h.loop.delivered[0].find("]],[],1);"), std::string::npos) << h.loop.delivered[0];

    h.store_refuses = c.refused;
    Json args{{"payload", "{\"sessions\":{}}"}};
    if (!c.batch.is_null()) args["liveBatch"] = c.batch;
    auto r = h.call("secure_vault_save", args);
    EXPECT_EQ(r.ok(), !c.refused);
    ASSERT_EQ(h.saves.size(), 1u);
    Json expected = args;
    expected["pageGeneration"] = h.events.page_generation();
    EXPECT_EQ(h.saves[0], expected) << "the store gets the call as the page sent it, with the page it came from";

    h.events.page_replaced();
    h.events.listen("telegram-message", 1);
    h.loop.run();
    EXPECT_EQ(h.loop.delivered.size(), c.handed_again ? 2u : 1u);
    if (c.handed_again && h.loop.delivered.size() == 2u) EXPECT_NE(h.loop.delivered[1].find("\"m1\""), std::string::npos);
  }
}

// A sign-out lets go of what the page took in and had not saved; its next sign-in counts batches
// afresh. So what no save holds goes to that sign-in again, and its first save frees only batches
// it took itself. A page that stays signed in still holds what it took: nothing comes twice.
TEST(PageBridge, WhatNoSaveHeldGoesToTheNextSignInAndItsSavesFreeOnlyTheirOwn) {
  struct Case {
    const char* what;
    bool refused;     // the last save before leaving
    bool signed_out;  // else the analyst stayed signed in
    int again;        // how often m1 reaches the page after it listens again
  };
  const Case cases[] = {
      {"signed out after a refused save", true, true, 1},
      {"signed out after a taken save", false, true, 0},
      {"stayed signed in after a refused save", true, false, 0},
  };
  const auto count = [](const std::vector<std::string>& scripts, std::size_t from, const std::string& text) {
    int n = 0;
    for (std::size_t i = from; i < scripts.size(); ++i)
      for (auto at = scripts[i].find(text); at != std::string::npos; at = scripts[i].find(text, at + 1)) ++n;
    return n;
  };
  const auto number_of = [](const std::string& script) {
    const auto end = script.rfind(");");
    const auto start = script.rfind(',', end) + 1;
    return std::stoull(script.substr(start, end - start));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.take_first_message();
    ASSERT_EQ(h.loop.delivered.size(), 1u);
    h.events.unlisten("telegram-message", 1);
    h.store_refuses = c.refused;
    EXPECT_EQ(h.call("secure_vault_save", {{"payload", "{}"}, {"liveBatch", number_of(h.loop.delivered[0])}}).ok(), !c.refused);
    if (c.signed_out) EXPECT_TRUE(h.call("secure_auth_logout", Json::object()).ok());

    // The next sign-in (or the same analyst going on) listens again and takes a new message.
    h.store_refuses = false;
    const std::size_t from = h.loop.delivered.size();
    h.events.listen("telegram-message", 2);
    h.events.emit("telegram-message", {{"id", "m2"}, {"sessionId", "a"}});
    h.loop.run();
    ASSERT_GT(h.loop.delivered.size(), from);
    EXPECT_EQ(count(h.loop.delivered, from, "\"m1\""), c.again);
    EXPECT_EQ(count(h.loop.delivered, from, "\"m2\""), 1);

    // Its save holds what it took; a page that dies after it has nothing to be handed again.
    EXPECT_TRUE(h.call("secure_vault_save", {{"payload", "{}"}, {"liveBatch", number_of(h.loop.delivered.back())}}).ok());
    const std::size_t saved = h.loop.delivered.size();
    h.events.page_replaced();
    h.events.listen("telegram-message", 3);
    h.loop.run();
    EXPECT_EQ(h.loop.delivered.size(), saved);
  }
}

// The store orders saves by the page that sent them: the shell says which page that is, whatever
// the page itself claims, so that a gone page's late save is known as the gone page's.
TEST(PageBridge, ASaveCarriesThePageThatSentItAsTheShellKnowsIt) {
  Harness h;
  ASSERT_TRUE(h.call("secure_vault_save", {{"payload", "{}"}, {"seq", 4}, {"pageGeneration", 99}}).ok());
  h.events.page_replaced();  // the web process died: a new page
  ASSERT_TRUE(h.call("secure_vault_save", {{"payload", "{}"}, {"seq", 1}}).ok());
  ASSERT_EQ(h.saves.size(), 2u);
  const Json first = h.saves[0].value("pageGeneration", Json());
  const Json second = h.saves[1].value("pageGeneration", Json());
  ASSERT_TRUE(first.is_number_unsigned() && second.is_number_unsigned());
  EXPECT_NE(first, Json(99)) << "the page's own claim is not taken";
  EXPECT_GT(second.get<std::uint64_t>(), first.get<std::uint64_t>()) << "the new page counts above the old";
  EXPECT_EQ(h.saves[1].value("seq", Json()), Json(1));  // the page's own number goes on as sent
}

TEST(PageBridge, OpenerHandsOnlyAllowedAddressesToTheSystem) {
  Harness h;
  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "https://my.telegram.org"}}).value(), Json(nullptr));
  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}).error(),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://my.telegram.org"});
}

TEST(PageBridge, SaveDialogGetsThePagesOptions) {
  Harness h;
  auto r = h.call("plugin:dialog|save",
                  {{"defaultPath", "Lumivane-Brief-c1.pdf"}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}});
  EXPECT_EQ(r.value(), Json("/home/ana/brief.pdf"));
  ASSERT_TRUE(h.dialog.has_value());
  EXPECT_EQ(h.dialog->default_path, "Lumivane-Brief-c1.pdf");
  ASSERT_EQ(h.dialog->filters.size(), 1u);
  EXPECT_EQ(h.dialog->filters[0].extensions, std::vector<std::string>{"pdf"});
  EXPECT_TRUE(h.call("plugin:dialog|save", Json::object()).ok());  // no options at all
}

}  // namespace
