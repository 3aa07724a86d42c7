// Native events to the page: held until the page listens, delivered in emission order, in batches
// paced by the page's own answers, and bounded per event name.
#include <gtest/gtest.h>

#include <thread>

#include "shell/events.h"

using namespace lumivane;

namespace {

using std::chrono::milliseconds;

// A main loop that runs its tasks when the test says so; the page answers a batch only when told.
struct FakePage {
  std::vector<std::pair<milliseconds, std::function<void()>>> tasks;
  std::vector<std::string> scripts;
  std::vector<PageEvents::Done> unanswered;
  bool answer_at_once = true;
  PageEvents events;

  explicit FakePage(PageEvents::Limits limits = {})
      : events([this](milliseconds delay, std::function<void()> t) { tasks.emplace_back(delay, std::move(t)); },
               [this](const std::string& s, PageEvents::Done done) {
                 scripts.push_back(s);
                 if (answer_at_once) tasks.emplace_back(milliseconds(0), [done = std::move(done)] { done(true); });
                 else unanswered.push_back(std::move(done));
               },
               limits) {
    events.keep_until_saved("telegram-message");  // as the window has it
  }

  void run() {
    while (!tasks.empty()) {
      auto batch = std::move(tasks);
      tasks.clear();
      for (auto& [delay, task] : batch) task();
    }
  }
  void answer(bool ran = true) {
    auto pending = std::move(unanswered);
    unanswered.clear();
    for (auto& done : pending) done(ran);
  }

  // The arguments of a batch script: [[name, payload], ...], the dropped counts and the batch's number.
  static Json args(const std::string& script) {
    const std::string call = "window.__lumivaneDispatchBatch(";
    const auto start = script.rfind(call) + call.size();
    EXPECT_EQ(script.substr(script.size() - 2), ");");
    return Json::parse("[" + script.substr(start, script.size() - 2 - start) + "]");
  }
  Json all_events() const {
    Json out = Json::array();
    for (const auto& s : scripts) {
      const Json batch = args(s);
      for (const auto& e : batch[0]) out.push_back(e);
    }
    return out;
  }
};

TEST(PageEvents, HeldUntilThePageListensThenDeliveredInOneBatchInOrder) {
  FakePage page;
  page.events.emit("telegram-message", {{"id", 1}});
  page.events.emit("telegram-message", {{"id", 2}});
  page.run();
  EXPECT_TRUE(page.scripts.empty()) << "nothing before the page's script listens";

  page.events.listen("telegram-message", 4);
  page.events.emit("telegram-monitor-stopped", {{"sessionId", "s1"}});  // not listened to yet: held
  page.events.emit("telegram-message", {{"id", 3}, {"text", "ol\xc3\xa1 \xe2\x80\xa8"}});
  page.run();
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(page.scripts[0],
            R"(window.__lumivaneDispatchBatch && window.__lumivaneDispatchBatch()"
            R"([["telegram-message",{"id":1}],["telegram-message",{"id":2}],)"
            R"(["telegram-message",{"id":3,"text":"ol\u00e1 \u2028"}]],[],1);)");
}

// The page listens name by name, with the page's other work in between: a batch sent after the
// first listen must not lose the events of a name listened to a moment later.
TEST(PageEvents, AnEventWaitsForItsOwnNameToBeListenedTo) {
  FakePage page({3, 1u << 20, milliseconds(50)});
  page.events.listen("telegram-message", 1);
  page.events.emit("telegram-monitor-stopped", {{"sessionId", "s1"}});
  page.events.emit("telegram-message", {{"id", 1}});
  for (int i = 0; i < 5; ++i) page.events.emit("download-finished", {{"name", i}});  // 2 past the bound
  page.run();
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(FakePage::args(page.scripts[0]), Json::parse(R"([[["telegram-message",{"id":1}]],[],1])"));

  page.events.listen("telegram-monitor-stopped", 2);
  page.events.listen("download-finished", 3);
  page.run();
  ASSERT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(FakePage::args(page.scripts[1]), Json::parse(R"([
      [["telegram-monitor-stopped",{"sessionId":"s1"}],["download-finished",{"name":2}],
       ["download-finished",{"name":3}],["download-finished",{"name":4}]],
      [{"count":2,"event":"download-finished","sessionId":null}],2])"));

  // Let go and listened to again (a view mounted anew): what came between still arrives.
  page.events.unlisten("telegram-monitor-stopped", 2);
  page.events.emit("telegram-monitor-stopped", {{"sessionId", "s2"}});
  page.run();
  EXPECT_EQ(page.scripts.size(), 2u);
  page.events.listen("telegram-monitor-stopped", 4);
  page.run();
  ASSERT_EQ(page.scripts.size(), 3u);
  EXPECT_EQ(FakePage::args(page.scripts[2])[0], Json::parse(R"([["telegram-monitor-stopped",{"sessionId":"s2"}]])"));
}

// Every message the page does not get is either in a later batch or in a batch's drop count.
TEST(PageEvents, APageThatIsGoneLosesNothingUncounted) {
  struct Case {
    const char* what;
    bool replaced;  // the page went away (else it stayed but could not run the batch)
    bool ran;       // the answer that comes for the batch in flight
  };
  const Case cases[] = {
      {"the web process ended, no answer yet", true, false},
      {"the web process ended after running it", true, true},
      {"the page stayed but could not run it", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePage page({1000, 1u << 20, milliseconds(50), 3});
    page.answer_at_once = false;
    page.events.listen("telegram-message", 1);
    page.events.listen("telegram-monitor-stopped", 2);
    page.events.emit("telegram-message", {{"id", 0}, {"sessionId", "a"}});
    page.events.emit("telegram-monitor-stopped", {{"sessionId", "a"}});
    page.run();
    ASSERT_EQ(page.scripts.size(), 1u);  // in flight when the page goes
    if (c.replaced) page.events.page_replaced();
    for (int i = 1; i <= 4; ++i) page.events.emit("telegram-message", {{"id", i}, {"sessionId", "a"}});
    page.run();
    EXPECT_EQ(page.scripts.size(), 1u) << "nothing goes while the batch is unanswered or the page is gone";
    page.answer(c.ran);
    page.run();
    if (c.replaced) {
      EXPECT_EQ(page.scripts.size(), 1u) << "held for the next page";
      page.answer_at_once = true;
      page.events.listen("telegram-message", 1);
      page.events.listen("telegram-monitor-stopped", 2);
      page.run();
    }
    page.answer();
    page.run();
    ASSERT_EQ(page.scripts.size(), 2u);
    const Json args = FakePage::args(page.scripts[1]);
    Json ids = Json::array();
    for (const auto& e : args[0]) ids.push_back(e[0] == "telegram-message" ? e[1]["id"] : e[0]);
    // A page that is gone never ran its batch as far as anyone can tell: the next one gets it, within
    // the case's bound of 3, the oldest counted. A batch a page could not run is counted instead.
    EXPECT_EQ(ids, Json::parse(c.replaced ? R"(["telegram-monitor-stopped",2,3,4])" : "[2,3,4]"));
    EXPECT_EQ(args[1], Json::parse(c.replaced ? R"([{"count":2,"event":"telegram-message","sessionId":"a"}])"
                                              : R"([{"count":2,"event":"telegram-message","sessionId":"a"},
                                                    {"count":1,"event":"telegram-monitor-stopped","sessionId":"a"}])"));
  }
}

TEST(PageEvents, MessagesLostBeforeTheQueueAreCountedWithItsOwnDrops) {
  FakePage page({2, 1u << 20, milliseconds(50)});
  page.events.note_dropped("telegram-message", "a", 1);
  for (int i = 0; i < 3; ++i) page.events.emit("telegram-message", {{"id", i}, {"sessionId", "a"}});
  page.events.note_dropped("telegram-message", "a", 1);
  page.events.note_dropped("telegram-message", "", 2);
  page.run();
  EXPECT_TRUE(page.scripts.empty()) << "held until listened to, like the events";
  page.events.listen("telegram-message", 1);
  page.run();
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(FakePage::args(page.scripts[0])[1], Json::parse(R"([{"count":2,"event":"telegram-message","sessionId":null},
                                                                 {"count":3,"event":"telegram-message","sessionId":"a"}])"));
}

TEST(PageEvents, EventsFromManyThreadsKeepEachEmittersOrderAcrossNames) {
  FakePage page;
  page.events.listen("telegram-message", 1);
  page.events.listen("telegram-monitor-stopped", 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&page, t] {
      for (int i = 0; i < 200; ++i)
        page.events.emit(i % 50 == 49 ? "telegram-monitor-stopped" : "telegram-message", {{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  page.run();
  const Json events = page.all_events();
  ASSERT_EQ(events.size(), 800u);
  std::vector<int> next(4, 0);
  for (const auto& e : events) {
    int t = e[1]["t"], i = e[1]["i"];
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(e[0], i % 50 == 49 ? "telegram-monitor-stopped" : "telegram-message");
  }
}

TEST(PageEvents, ABurstWaitsForThePagesAnswerAndComesAsOneBatchAfterTheInterval) {
  FakePage page;
  page.answer_at_once = false;
  page.events.listen("telegram-message", 1);
  page.events.emit("telegram-message", {{"id", 0}});
  ASSERT_EQ(page.tasks.size(), 1u);
  EXPECT_EQ(page.tasks[0].first, milliseconds(0)) << "a lone event after a quiet spell goes at once";
  page.run();
  ASSERT_EQ(page.scripts.size(), 1u);

  for (int i = 1; i <= 500; ++i) page.events.emit("telegram-message", {{"id", i}});
  page.run();
  EXPECT_EQ(page.scripts.size(), 1u) << "nothing more while the page runs a batch";
  page.answer();
  ASSERT_EQ(page.tasks.size(), 1u);
  EXPECT_GT(page.tasks[0].first, milliseconds(0)) << "the next batch keeps the interval";
  EXPECT_LE(page.tasks[0].first, milliseconds(50));
  page.run();
  ASSERT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(FakePage::args(page.scripts[1])[0].size(), 500u);
  page.answer();
  page.run();
  EXPECT_EQ(page.scripts.size(), 2u) << "no empty batches";
}

TEST(PageEvents, AReplacedPageListensAfreshAndANewPageIsNotKeptWaitingByTheOld) {
  FakePage page;
  page.answer_at_once = false;
  page.events.listen("telegram-message", 1);
  page.events.emit("telegram-message", {{"id", 1}});
  page.run();
  ASSERT_EQ(page.scripts.size(), 1u);
  page.events.page_replaced();  // the old page never answers
  page.events.emit("telegram-message", {{"id", 2}});
  page.run();
  EXPECT_EQ(page.scripts.size(), 1u) << "held until the new page listens";
  page.events.listen("telegram-message", 1);
  page.run();
  ASSERT_EQ(page.scripts.size(), 2u);
  page.answer();  // the old page's late answer and the new one's
  page.run();

  page.events.unlisten("telegram-message", 1);
  page.events.emit("telegram-message", {{"id", 3}});
  page.run();
  EXPECT_EQ(page.scripts.size(), 2u) << "unlistened events are held";
}

// The store orders saves by the page that sent them: a later window's pages never count from the
// start again, or their saves would be refused as older than the first window's.
TEST(PageEvents, EveryPageOfTheProcessHasAHigherNumberWhicheverWindowItIsIn) {
  FakePage first;
  first.events.page_replaced();
  first.events.page_replaced();
  const auto last_of_first = first.events.page_generation();
  FakePage second;
  second.events.page_replaced();
  EXPECT_GT(second.events.page_generation(), last_of_first);
}

TEST(PageEvents, EachNamesQueueIsBoundedDroppingTheOldestAndCountingThemPerCase) {
  struct Case {
    const char* what;
    PageEvents::Limits limits;
    std::size_t text_size;
    int kept;  // of the 26 messages: 25 of cases "a" and "b" in turn, then one without a case
  };
  const Case cases[] = {
      {"by count", {10, 1u << 20, milliseconds(50)}, 1, 10},
      {"by size", {1000, 10'000, milliseconds(50)}, 2000, 5},
      {"the newest stays however large", {1000, 10, milliseconds(50)}, 100, 1},
      {"by count per case", {1000, 1u << 20, milliseconds(50), 5}, 1, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePage page(c.limits);
    page.events.emit("telegram-monitor-stopped", {{"sessionId", "old"}});
    for (int i = 0; i < 25; ++i)
      page.events.emit("telegram-message",
                       {{"id", i}, {"sessionId", i % 2 ? "a" : "b"}, {"text", std::string(c.text_size, 'x')}});
    page.events.emit("telegram-message", {{"id", "no case"}});
    page.events.listen("telegram-message", 1);
    page.events.listen("telegram-monitor-stopped", 2);
    page.run();
    ASSERT_EQ(page.scripts.size(), 1u);
    const Json args = FakePage::args(page.scripts[0]);
    const Json& events = args[0];
    ASSERT_EQ(events.size(), static_cast<std::size_t>(c.kept) + 1);
    EXPECT_EQ(events[0][0], "telegram-monitor-stopped") << "other names are not pushed out";
    EXPECT_EQ(events.back()[1]["id"], "no case");
    const int first_kept = 26 - c.kept;
    for (int k = 1; k < c.kept; ++k) EXPECT_EQ(events[k][1]["id"], first_kept + k - 1) << "the newest are kept";
    int dropped_a = 0, dropped_b = 0;
    for (int i = 0; i < first_kept; ++i) ++(i % 2 ? dropped_a : dropped_b);
    EXPECT_EQ(args[1], (Json{{{"count", dropped_a}, {"event", "telegram-message"}, {"sessionId", "a"}},
                             {{"count", dropped_b}, {"event", "telegram-message"}, {"sessionId", "b"}}}));

    page.events.emit("telegram-message", {{"id", "later"}});
    page.run();
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_EQ(FakePage::args(page.scripts[1])[1], Json::array()) << "a drop is told once";
  }
}

// A crash loses what the page took in since its last save: the shell keeps each delivered batch of
// live messages until a save holds it, and hands the rest to the next page, before what came since.
TEST(PageEvents, LiveMessagesThePageTookInStayUntilASaveHoldsThem) {
  struct Case {
    const char* what;
    int saved;             // the batch the last save held: 0 none, 1 or 2
    bool saved_after_end;  // that save was answered after the page ended (its message was on its way)
    bool replaced;         // the page's web process ended
    const char* next;      // the messages of the next batch
  };
  const Case cases[] = {
      {"the page dies before any save", 0, false, true, "[1,2,3,4,5,6]"},
      {"a save held the first batch", 1, false, true, "[4,5,6]"},
      {"a save held both", 2, false, true, "[6]"},
      {"the old page's save is answered after its end", 2, true, true, "[6]"},
      {"the page lives on", 0, false, false, "[6]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePage page;
    page.events.listen("telegram-message", 1);
    page.events.listen("telegram-monitor-stopped", 2);
    std::vector<std::uint64_t> numbers;
    for (const auto& ids : {std::vector<int>{1, 2, 3}, std::vector<int>{4, 5}}) {
      if (ids[0] == 4) page.events.emit("telegram-monitor-stopped", {{"sessionId", "a"}});
      for (int id : ids) page.events.emit("telegram-message", {{"id", id}, {"sessionId", "a"}});
      page.run();
      numbers.push_back(FakePage::args(page.scripts.back())[2].get<std::uint64_t>());
    }
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_LT(numbers[0], numbers[1]) << "batches are numbered in the order they go";
    if (c.saved && !c.saved_after_end) page.events.saved(numbers[c.saved - 1]);
    if (c.replaced) page.events.page_replaced();
    if (c.saved && c.saved_after_end) page.events.saved(numbers[c.saved - 1]);
    page.events.emit("telegram-message", {{"id", 6}, {"sessionId", "a"}});
    page.run();
    if (c.replaced) {
      EXPECT_EQ(page.scripts.size(), 2u) << "held for the next page";
      page.events.listen("telegram-message", 1);
      page.events.listen("telegram-monitor-stopped", 2);
      page.run();
    }
    ASSERT_EQ(page.scripts.size(), 3u);
    const Json args = FakePage::args(page.scripts[2]);
    Json ids = Json::array();
    for (const auto& e : args[0]) ids.push_back(e[0] == "telegram-message" ? e[1]["id"] : e[0]);
    // What no save held comes back once; the monitor's end was run and is no message to keep.
    EXPECT_EQ(ids, Json::parse(c.next));
    EXPECT_EQ(args[1], Json::array());
    EXPECT_GT(args[2].get<std::uint64_t>(), numbers[1]);
  }
}

// What is kept for a page that may die is bounded like the queue. Its oldest messages are let go
// and counted with their batch, so the drop line counts them only when the page dies unsaved: a
// living page holds them (or counted them itself), and a save holding the batch covers them.
TEST(PageEvents, WhatIsKeptIsBoundedAndCountedOnlyWhenThePageDiesUnsaved) {
  struct Case {
    const char* what;
    PageEvents::Limits limits;
    bool replaced;
    int saved;  // the number of batches a save held
    const char* next;
    const char* dropped;
  };
  const Case cases[] = {
      {"a case's newest", {1000, 1u << 20, milliseconds(50), 3}, true, 0, R"(["a2","a3","a4","b0","x"])",
       R"([{"count":2,"event":"telegram-message","sessionId":"a"}])"},
      // Four kept of six; back in the queue, the queue's own bound of four lets one more go.
      {"by count", {4, 1u << 20, milliseconds(50)}, true, 0, R"(["a3","a4","b0","x"])",
       R"([{"count":3,"event":"telegram-message","sessionId":"a"}])"},
      {"a save held the batches with the counts", {1000, 1u << 20, milliseconds(50), 3}, true, 2,
       R"(["a2","a3","a4","b0","x"])", "[]"},
      {"the page lives on", {1000, 1u << 20, milliseconds(50), 3}, false, 0, R"(["x"])", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePage page(c.limits);
    page.events.listen("telegram-message", 1);
    std::vector<std::uint64_t> numbers;
    for (const char* id : {"a0", "a1", "a2", "a3", "a4", "b0"}) {
      page.events.emit("telegram-message", {{"id", id}, {"sessionId", std::string(1, id[0])}});
      page.run();
      numbers.push_back(FakePage::args(page.scripts.back())[2].get<std::uint64_t>());
    }
    if (c.saved) page.events.saved(numbers[c.saved - 1]);
    if (c.replaced) page.events.page_replaced();
    page.events.emit("telegram-message", {{"id", "x"}, {"sessionId", "b"}});
    if (c.replaced) page.events.listen("telegram-message", 1);
    page.run();
    const Json args = FakePage::args(page.scripts.back());
    Json ids = Json::array();
    for (const auto& e : args[0]) ids.push_back(e[1]["id"]);
    EXPECT_EQ(ids, Json::parse(c.next));
    EXPECT_EQ(args[1], Json::parse(c.dropped));
  }
}

// What the program holds at its end (delivered and unsaved, or never delivered, with the counts of
// those let go) is handed to a later run's page before anything new, within the same bounds, and
// is still "restored" until a save holds the batch it went in.
TEST(PageEvents, WhatIsHeldAtTheEndReachesALaterRunFirstAndCounted) {
  Json held;
  {
    FakePage page({1000, 1u << 20, milliseconds(50), 3});
    page.events.listen("telegram-message", 1);
    for (const char* id : {"a0", "a1"}) page.events.emit("telegram-message", {{"id", id}, {"sessionId", "a"}});
    page.run();  // delivered; no save holds them
    page.events.page_replaced();  // the page died: what comes now is not delivered
    for (const char* id : {"a2", "a3", "a4", "a5", "b0"})
      page.events.emit("telegram-message", {{"id", id}, {"sessionId", std::string(1, id[0])}});
    page.events.emit("download-finished", {{"name", "x"}});  // changes nothing a save holds
    page.run();
    held = page.events.held();
  }
  Json ids = Json::array();
  for (const auto& e : held["events"]) ids.push_back(e[1]["id"]);
  // a2 was let go by the case's bound of 3 among those queued, and is counted.
  EXPECT_EQ(ids, Json::parse(R"(["a0","a1","a3","a4","a5","b0"])"));
  EXPECT_EQ(held["events"][0], Json::parse(R"(["telegram-message",{"id":"a0","sessionId":"a"}])"));
  EXPECT_EQ(held["dropped"], Json::parse(R"([["telegram-message","a",1]])"));

  FakePage later({1000, 1u << 20, milliseconds(50), 3});
  later.events.emit("telegram-message", {{"id", "a6"}, {"sessionId", "a"}});  // came before the page listened
  later.events.restore(held);
  EXPECT_TRUE(later.events.restored_unsaved());
  later.events.listen("telegram-message", 1);
  later.run();
  ASSERT_EQ(later.scripts.size(), 1u);
  const Json args = FakePage::args(later.scripts[0]);
  ids = Json::array();
  for (const auto& e : args[0]) ids.push_back(e[1]["id"]);
  // The case's newest 3 come, the restored first; the three let go join the count.
  EXPECT_EQ(ids, Json::parse(R"(["a4","a5","b0","a6"])"));
  EXPECT_EQ(args[1], Json::parse(R"([{"count":4,"event":"telegram-message","sessionId":"a"}])"));
  EXPECT_TRUE(later.events.restored_unsaved()) << "delivered is not saved";
  later.events.saved(args[2].get<std::uint64_t>());
  EXPECT_FALSE(later.events.restored_unsaved());
  EXPECT_EQ(later.events.held()["events"].size(), 0u);
}

}  // namespace
