// The live monitor: its command line, its events, its replacement and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "build_settings.h"
#include "router.h"
#include "telegram/monitor.h"
#include "telegram_support.h"

using namespace lumivane;
using fixtures::FakeBridge;

namespace {

Json start(const std::string& session, Json chat_ids = Json::array({"-1001", "42"})) {
  return Json{{"cmd", "telegram_start_monitor"},
              {"args", {{"request", {{"sessionId", session}, {"chatIds", chat_ids}, {"apiId", "1"}, {"apiHash", "h"}}}}}};
}
const Json kStop{{"cmd", "telegram_stop_monitor"}, {"args", Json::object()}};
const Json kRunning{{"cmd", "telegram_running_monitor"}, {"args", Json::object()}};
Json running(const std::string& session, int monitor) {
  return Json{{"ok", true}, {"value", {{"sessionId", session}, {"monitor", monitor}}}};
}
const Json kNoneRuns{{"ok", true}, {"value", nullptr}};
Json pause(int ms) { return Json{{"sleep_ms", ms}}; }
// Waits until `count` events of this name have arrived in all.
Json wait_for(const std::string& event, int count) { return Json{{"wait_event", event}, {"count", count}}; }
const std::string kMessage = "telegram-message";
const std::string kStopped = "telegram-monitor-stopped";

TEST(TelegramMonitor, ForwardsMessageLinesInOrderWithTheSessionId) {
  FakeBridge fake;
  fake.set("monitor.out",
           "{\"event\":\"message\",\"id\":\"1\",\"chatId\":\"-1001\",\"text\":\"first\"}\n"
           "\n"
           "not json\n"
           "[{\"event\":\"message\"}]\n"
           "{\"event\":\"Message\",\"id\":\"x1\"}\n"
           "{\"event\":5,\"id\":\"x2\"}\n"
           "{\"id\":\"x3\"}\n"
           "{\"event\":\"status\",\"id\":\"x4\"}\n"
           "  {\"event\":\"message\",\"id\":\"2\",\"sessionId\":\"forged\"}  \r\n"
           "{\"event\":\"message\",\"id\":\"bad \xFF\"}\n"
           "{\"event\":\"message\",\"id\":\"3\",\"text\":\"caf\xC3\xA9\"}\n"
           "{\"event\":\"status\",\"event\":\"message\",\"id\":\"3b\"}\n"
           "{\"event\":\"message\",\"id\":\"4\"}");  // the last line has no line feed
  fake.set("monitor.exit", "");
  auto out = fake.invoke({start("case-1"), wait_for(kStopped, 1)});
  // The start answers as soon as the process runs, before any of its output.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], (Json{{"ok", true}, {"value", {{"monitor", 1}}}}));
  EXPECT_EQ(fixtures::answers(out).size(), 1u);

  auto messages = fixtures::events(out, "telegram-message");
  std::vector<std::string> ids;
  for (const Json& m : messages) {
    ids.push_back(m["id"]);
    EXPECT_EQ(m["sessionId"], "case-1");
    EXPECT_EQ(m["event"], "message");
  }
  // The line with bytes that are not UTF-8 is dropped alone; the lines after it still arrive.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "3b", "4"}));
  EXPECT_EQ(messages[0]["text"], "first");
  EXPECT_EQ(messages[2]["text"], "caf\xC3\xA9");
  EXPECT_EQ(fixtures::events(out, "telegram-monitor-stopped"),
            (std::vector<Json>{Json{{"sessionId", "case-1"}, {"monitor", 1}}}));

  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], Json::array({"monitor", "--chat-ids", "-1001,42"}));
  EXPECT_EQ(calls[0]["apiId"], "1");
  EXPECT_EQ(calls[0]["apiHash"], "h");
  EXPECT_EQ(calls[0]["stdin"], "/dev/null");
}

TEST(TelegramMonitor, TheReasonOfAMonitorThatEndsOnAFailureGoesWithItsEnd) {
  const std::pair<std::string, Json> cases[] = {
      // The monitor's last line says why it ended; a message before it still arrives.
      {"{\"event\":\"message\",\"id\":\"1\"}\n"
       "{\"event\":\"error\",\"error\":\"FloodWaitError: A wait of 300 seconds is required\"}\n",
       Json{{"sessionId", "case-1"}, {"monitor", 1}, {"error", "FloodWaitError: A wait of 300 seconds is required"}}},
      {"  {\"event\":\"error\",\"error\":\"caf\\u00e9 \\u202e\"}\r\n",
       Json{{"sessionId", "case-1"}, {"monitor", 1}, {"error", "caf\xC3\xA9 \xE2\x80\xAE"}}},
      // A refusal the bridge names goes with its name.
      {"{\"event\":\"error\",\"error\":\"Telegram is not signed in\",\"code\":\"not-signed-in\"}\n",
       Json{{"sessionId", "case-1"}, {"monitor", 1}, {"error", "[telegram:not-signed-in] Telegram is not signed in"}}},
      // Only a text is a reason.
      {"{\"event\":\"error\",\"error\":5}\n{\"event\":\"error\"}\n", Json{{"sessionId", "case-1"}, {"monitor", 1}}},
  };
  for (const auto& [lines, stopped] : cases) {
    FakeBridge fake;
    fake.set("monitor.out", lines);
    fake.set("monitor.exit", "");
    auto out = fake.invoke({start("case-1"), wait_for(kStopped, 1)});
    EXPECT_EQ(fixtures::events(out, kStopped), std::vector<Json>{stopped}) << lines;
    EXPECT_EQ(fixtures::events(out, kMessage).size(), lines.find("\"message\"") != std::string::npos ? 1u : 0u);
  }
}

TEST(TelegramMonitor, ChatIdsAreJoinedAsGiven) {
  const std::pair<Json, std::string> cases[] = {
      {Json::array(), ""},
      {Json::array({"a,b", "a,b", " 7"}), "a,b,a,b, 7"},
  };
  for (const auto& [ids, joined] : cases) {
    FakeBridge fake;
    fake.set("monitor.exit", "");
    auto out = fake.invoke({start("s", ids), wait_for(kStopped, 1)});
    EXPECT_EQ(fixtures::answers(out)[0]["ok"], true);
    EXPECT_EQ(fake.calls().at(0)["argv"], Json::array({"monitor", "--chat-ids", joined}));
  }
}

// Each monitor has a number, which its start answers and its end carries, so that the end of a
// replaced monitor is told from the end of the one that runs; which one runs can be asked.
TEST(TelegramMonitor, StartReplacesTheRunningMonitorAndStopEndsIt) {
  FakeBridge fake;
  fake.set("monitor.out", "{\"event\":\"message\",\"id\":\"m\"}\n");
  fake.set("monitor.watch-siblings", "");
  auto out = fake.invoke({kRunning, start("case-a"), wait_for(kMessage, 1), kRunning, start("case-b"),
                          wait_for(kMessage, 2), kRunning, kStop, wait_for(kStopped, 2), kRunning, kStop, pause(200)});
  const Json ok_null{{"ok", true}, {"value", nullptr}};
  EXPECT_EQ(fixtures::answers(out),
            (std::vector<Json>{kNoneRuns, Json{{"ok", true}, {"value", {{"monitor", 1}}}}, running("case-a", 1),
                               Json{{"ok", true}, {"value", {{"monitor", 2}}}}, running("case-b", 2), ok_null,
                               kNoneRuns, ok_null}));

  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  // When the second monitor was spawned, the first one was already gone: the first watched, for
  // as long as it lived, for any process its parent started, and saw none.
  EXPECT_EQ(fixtures::read_file(fake.dir() / "monitor.watching").rfind(calls[0]["pid"].dump() + "\n", 0), 0u)
      << "the first monitor watched";
  EXPECT_FALSE(std::filesystem::exists(fake.dir() / "monitor.overlap"))
      << "alive beside an earlier monitor: " << fixtures::read_file(fake.dir() / "monitor.overlap");
  EXPECT_EQ(calls[1]["otherMonitorsAlive"], Json::array());

  std::vector<std::string> sessions;
  for (const Json& m : fixtures::events(out, "telegram-message")) sessions.push_back(m["sessionId"]);
  EXPECT_EQ(sessions, (std::vector<std::string>{"case-a", "case-b"}));
  EXPECT_EQ(fixtures::events(out, "telegram-monitor-stopped"),
            (std::vector<Json>{Json{{"sessionId", "case-a"}, {"monitor", 1}}, Json{{"sessionId", "case-b"}, {"monitor", 2}}}));
}

Json stop(Json monitor) { return Json{{"cmd", "telegram_stop_monitor"}, {"args", {{"monitor", monitor}}}}; }
Json stopped(bool ended) { return Json{{"ok", true}, {"value", {{"stopped", ended}}}}; }

// A stop names the monitor its case shows. One that a newer start replaced meanwhile (a start in
// another case got the lock first) is no longer there to stop: the newer monitor runs on.
TEST(TelegramMonitor, AStopByNumberEndsOnlyThatMonitor) {
  FakeBridge fake;
  fake.set("monitor.out", "{\"event\":\"message\",\"id\":\"m\"}\n");
  auto out = fake.invoke({stop(1), start("case-a"), wait_for(kMessage, 1), start("case-b"), wait_for(kMessage, 2),
                          stop(1), stop(3), stop("2"), stop(-2), kRunning, stop(2), wait_for(kStopped, 2), kRunning,
                          stop(2), start("case-c"), wait_for(kMessage, 3), stop(nullptr), wait_for(kStopped, 3), kRunning});
  auto a = fixtures::answers(out);
  ASSERT_EQ(a.size(), 14u);
  EXPECT_EQ(a[0], stopped(false)) << "none runs";
  EXPECT_EQ(a[3], stopped(false)) << "monitor 1 was replaced";
  EXPECT_EQ(a[4], stopped(false)) << "no monitor 3 was started";
  for (std::size_t i : {5u, 6u})
    EXPECT_NE(a[i]["error"].get<std::string>().find("invalid args `monitor` for command `telegram_stop_monitor`"),
              std::string::npos)
        << a[i];
  EXPECT_EQ(a[7], running("case-b", 2)) << "monitor 2 outlived every stop that did not name it";
  EXPECT_EQ(a[8], stopped(true));
  EXPECT_EQ(a[9], kNoneRuns);
  EXPECT_EQ(a[10], stopped(false)) << "monitor 2 has already ended";
  EXPECT_EQ(a[11], (Json{{"ok", true}, {"value", {{"monitor", 3}}}}));
  // Without a number (null is none), a stop ends whatever runs, and answers null as it always has.
  EXPECT_EQ(a[12], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(a[13], kNoneRuns);
  EXPECT_EQ(fixtures::events(out, kStopped),
            (std::vector<Json>{Json{{"sessionId", "case-a"}, {"monitor", 1}}, Json{{"sessionId", "case-b"}, {"monitor", 2}},
                               Json{{"sessionId", "case-c"}, {"monitor", 3}}}));
}

// A monitor that ended by itself (the bridge failed, or exited) no longer runs, though nobody
// stopped it: asked after its end, the answer is none. A start that failed takes no number.
TEST(TelegramMonitor, AMonitorThatEndedByItselfNoLongerRuns) {
  FakeBridge fake;
  fake.set("monitor.out", "{\"event\":\"error\",\"error\":\"AuthKeyError\"}\n");
  fake.set("monitor.exit", "");
  Json bad = start("case-b", Json::array({"-1001", 42}));
  auto out = fake.invoke({start("case-a"), wait_for(kStopped, 1), kRunning, bad, start("case-c"), wait_for(kStopped, 2), kRunning});
  auto a = fixtures::answers(out);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[1], kNoneRuns);
  EXPECT_EQ(a[2]["ok"], false);
  EXPECT_EQ(a[3], (Json{{"ok", true}, {"value", {{"monitor", 2}}}}));
  EXPECT_EQ(a[4], kNoneRuns);
  EXPECT_EQ(fixtures::events(out, kStopped),
            (std::vector<Json>{Json{{"sessionId", "case-a"}, {"monitor", 1}, {"error", "AuthKeyError"}},
                               Json{{"sessionId", "case-c"}, {"monitor", 2}, {"error", "AuthKeyError"}}}));
}

TEST(TelegramMonitor, StderrFloodDoesNotBlockDelivery) {
  FakeBridge fake;
  fake.set("monitor.stderr-bytes", std::to_string(4 << 20));
  fake.set("monitor.out", "{\"event\":\"message\",\"id\":\"after-flood\"}\n");
  auto out = fake.invoke({start("s"), wait_for(kMessage, 1), kStop, wait_for(kStopped, 1)});
  auto messages = fixtures::events(out, "telegram-message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["id"], "after-flood");
}

TEST(TelegramMonitor, MissingScriptEndsTheRunningMonitorFirst) {
  FakeBridge fake;
  const auto project = fake.dir() / "project";
  const auto script = project / "scripts/telegram/bridge.py";
  std::filesystem::create_directories(script.parent_path());
  std::filesystem::copy_file(FakeBridge::project() / "scripts/telegram/bridge.py", script);
  fake.set("monitor.out", "{\"event\":\"message\",\"id\":\"m\"}\n");
  // The fake removes the script once it runs, as the next start must not find it.
  fake.set("monitor.remove", script.string());
  auto out = fake.invoke(
      {start("case-a"), wait_for(kMessage, 1), start("case-b"), wait_for(kStopped, 1), kStop, pause(200)}, project);
  auto a = fixtures::answers(out);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]["ok"], true);
  EXPECT_EQ(a[1]["error"], "Telegram bridge not found at " + script.string());
  EXPECT_EQ(a[2], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(fixtures::events(out, "telegram-monitor-stopped"),
            (std::vector<Json>{Json{{"sessionId", "case-a"}, {"monitor", 1}}}));
}

TEST(TelegramMonitor, RefusedRequestLeavesTheRunningMonitorAlone) {
  FakeBridge fake;
  fake.set("monitor.out", "{\"event\":\"message\",\"id\":\"m\"}\n");
  Json bad = start("case-b", Json::array({"-1001", 42}));
  Json no_session{{"cmd", "telegram_start_monitor"},
                  {"args", {{"request", {{"chatIds", Json::array()}, {"apiId", "1"}, {"apiHash", "h"}}}}}};
  auto out = fake.invoke({start("case-a"), wait_for(kMessage, 1), bad, no_session,
                          Json{{"cmd", "telegram_stop_monitor"}, {"args", {{"ignored", 1}}}},
                          wait_for(kStopped, 1)});
  auto a = fixtures::answers(out);
  // The monitor outlived both refusals: it stopped only after the stop was asked for.
  auto at = [&](auto pred) { return std::find_if(out.begin(), out.end(), pred) - out.begin(); };
  EXPECT_LT(at([&](const Json& l) { return l == a[2]; }),
            at([](const Json& l) { return l.value("event", "") == kStopped; }));
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1]["error"].get<std::string>().rfind(
                "invalid args `request` for command `telegram_start_monitor`: invalid type: integer", 0),
            0u)
      << a[1];
  EXPECT_NE(a[2]["error"].get<std::string>().find("missing field `sessionId`"), std::string::npos) << a[2];
  EXPECT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fixtures::events(out, "telegram-monitor-stopped"),
            (std::vector<Json>{Json{{"sessionId", "case-a"}, {"monitor", 1}}}));
  EXPECT_EQ(a[3], (Json{{"ok", true}, {"value", nullptr}}));
}

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    changed_.notify_all();
  }
  void note_dropped(const std::string& event, const std::string& session_id, std::size_t count) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back("dropped", Json{{"event", event}, {"sessionId", session_id}, {"count", count}});
  }
  // Waits until `count` events of this name have arrived, or a few seconds have passed.
  std::size_t wait_for(const std::string& event, std::size_t count) {
    std::unique_lock lock(mutex_);
    auto counted = [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.first == event;
      return n;
    };
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return counted() >= count; });
    return counted();
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

Result<Json> route(const std::string& name, Json args, const CommandContext& ctx) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  CommandCall call{name, std::move(args), ctx, [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
  EXPECT_TRUE(route_command(call));
  return future.get();
}

// The fake bridge behind this process's own monitor commands, for the length of a test.
class InProcessBridge {
 public:
  InProcessBridge() : saved_(build_settings()) {
    setenv("FAKE_BRIDGE_DIR", fake.dir().c_str(), 1);
    BuildSettings s = saved_;
    s.project_dir = FakeBridge::project();
    override_build_settings(s);
  }
  ~InProcessBridge() {
    override_build_settings(saved_);
    unsetenv("FAKE_BRIDGE_DIR");
  }
  FakeBridge fake;

 private:
  BuildSettings saved_;
};

TEST(TelegramMonitor, OverlappingStartsLeaveExactlyOneMonitor) {
  InProcessBridge bridge;
  FakeBridge& fake = bridge.fake;

  auto sink = std::make_shared<RecordingSink>();
  CommandContext ctx{sink, make_telegram_monitor_state()};
  constexpr int kStarts = 6;
  std::vector<std::future<Result<Json>>> calls;
  for (int i = 0; i < kStarts; ++i) {
    calls.push_back(std::async(std::launch::async, [&ctx, i] {
      return route("telegram_start_monitor",
                   start("case-" + std::to_string(i))["args"], ctx);
    }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get().ok());
  // Every start but the last one standing has been replaced, and its reader has said so.
  EXPECT_EQ(sink->wait_for("telegram-monitor-stopped", kStarts - 1), std::size_t(kStarts - 1));
  EXPECT_TRUE(route("telegram_stop_monitor", Json::object(), ctx).ok());
  EXPECT_EQ(sink->wait_for("telegram-monitor-stopped", kStarts), std::size_t(kStarts));
  EXPECT_TRUE(route("telegram_stop_monitor", Json::object(), ctx).ok());

  for (const Json& call : fake.calls()) EXPECT_EQ(call["otherMonitorsAlive"], Json::array());
}

TEST(TelegramMonitor, AReaderThatCannotStartFailsTheStartAndLeavesTheStateUsable) {
  InProcessBridge bridge;
  auto sink = std::make_shared<RecordingSink>();
  TelegramMonitorState state;
  auto request = [](const std::string& session) { return TelegramMonitorRequest{session, {"-1001"}, "1", "h"}; };
  auto start_monitor = [&](const std::string& session) -> Result<Json> {
    try {
      return telegram_start_monitor(sink, state, request(session));
    } catch (const std::exception& e) {
      return fail(std::string("threw: ") + e.what());
    }
  };

  // Each monitor says one message once it runs (and the fake has noted its call).
  bridge.fake.set("monitor.out", "{\"event\":\"message\",\"id\":\"m\"}\n");
  ASSERT_TRUE(start_monitor("case-a").ok());
  ASSERT_EQ(sink->wait_for("telegram-message", 1), 1u);
  set_monitor_reader_fault_for_tests(true);
  auto refused = start_monitor("case-b");
  set_monitor_reader_fault_for_tests(false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Failed to start monitor: ", 0), 0u) << refused.error();
  // The monitor it replaced has ended and said so.
  EXPECT_EQ(sink->wait_for("telegram-monitor-stopped", 1), 1u);

  auto again = start_monitor("case-c");
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(sink->wait_for("telegram-message", 2), 2u);
  auto stopped = telegram_stop_monitor(state);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(sink->wait_for("telegram-monitor-stopped", 2), 2u);
  std::vector<Json> ends;
  for (const auto& [name, payload] : sink->events()) {
    if (name == "telegram-monitor-stopped") ends.push_back(payload);
  }
  EXPECT_EQ(ends, (std::vector<Json>{Json{{"sessionId", "case-a"}, {"monitor", 1}},
                                     Json{{"sessionId", "case-c"}, {"monitor", 2}}}));
  // The process whose reader never started was gone before the next one began.
  auto calls = bridge.fake.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back()["otherMonitorsAlive"], Json::array());
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(TelegramMonitor, AnOverlongLineIsDroppedWithANoteAndReadingGoesOn) {
  const auto message = [](const std::string& id, std::size_t text) {
    return Json{{"event", "message"}, {"id", id}, {"text", std::string(text, 'x')}}.dump();
  };
  std::string at_limit = message("at-limit", 0);
  at_limit = message("at-limit", kMonitorLineLimit - at_limit.size());
  ASSERT_EQ(at_limit.size(), kMonitorLineLimit);
  const std::string big = message("big", 3u << 20);  // a message, but far past any real one
  // Text within the page's bound in characters, but past the line limit once escaped as ASCII.
  std::string cyrillic_text;
  for (int i = 0; i < 980'000; ++i) cyrillic_text += "\xd0\xb6";
  const std::string escaped = Json{{"event", "message"}, {"id", "escaped"}, {"text", cyrillic_text}}.dump(-1, ' ', true);
  ASSERT_GT(escaped.size(), kMonitorLineLimit);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const long rss_before = peak_rss_kib();
  std::thread writer([&] {
    auto put = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        ssize_t n = ::write(fds[1], bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    };
    put(message("a", 3) + "\n" + at_limit + "\n" + big + "\n" + escaped + "\n");
    const std::string endless(1u << 20, 'y');
    for (int i = 0; i < 96; ++i) put(endless);  // 96 MiB without a line break
    put("\n" + message("b", 3) + "\n" + message("c", 3));
    ::close(fds[1]);
  });
  auto sink = std::make_shared<RecordingSink>();
  testing::internal::CaptureStderr();
  forward_monitor_output(sink, fds[0], "case-1");
  const std::string log = testing::internal::GetCapturedStderr();
  writer.join();

  std::vector<std::string> ids;
  for (const auto& [name, payload] : sink->events()) {
    ids.push_back(name == "telegram-message" ? payload["id"].get<std::string>() : name);
    if (name == "dropped")
      EXPECT_EQ(payload, (Json{{"event", "telegram-message"}, {"sessionId", "case-1"}, {"count", 1}}));
  }
  // Each dropped line is counted for the page, in its place among the messages.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "at-limit", "dropped", "dropped", "dropped", "b", "c",
                                           "telegram-monitor-stopped"}));
  EXPECT_NE(log.find("dropped a Telegram monitor line of " + std::to_string(big.size()) + " bytes"), std::string::npos)
      << log;
  EXPECT_NE(log.find("dropped a Telegram monitor line of " + std::to_string(96u << 20) + " bytes"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("xxx"), std::string::npos) << "no message text in the log";
  EXPECT_LT(peak_rss_kib() - rss_before, 48 * 1024) << "the endless line was not held";
}

}  // namespace
