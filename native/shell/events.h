#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event_sink.h"

namespace lumivane {

// Native events for the page. `emit` may be called from any thread; delivery happens on the main
// loop in emission order. An event is held until the page listens for its name: the page listens
// name by name, and a page that is still loading (or reloading after its web process ended) would
// lose it otherwise. Held events obey the same bounds as the rest.
//
// Events reach the page in batches: one page call carries every event queued since the last, at
// most one call per `interval` and never while the page is still running the previous one. A burst
// thus costs the page a few calls instead of one per event. Each event name's queue is bounded;
// beyond the bound its oldest events are dropped, and the next batch says how many were dropped
// (per case, for payloads that name one in `sessionId`). Events that name a case are also bounded
// per case: the page keeps only a case's newest 400 messages, so older ones queued beside them
// would cost it a parse and a store update only to be let go.
//
// Events of a name marked `keep_until_saved` change what the page saves (live messages). A page
// that took them in may die before its next save, so each delivered batch is numbered, and kept
// until the page's store takes a save holding it (`saved`, with the highest batch number taken into
// the saved state). A new page that listens for such a name after the old one went gets every
// batch still kept, before anything queued since. What is kept obeys the same bounds; a message
// let go from it is counted with its batch, so that it reaches the drop line only if the batch does.
class PageEvents : public EventSink {
 public:
  using Post = std::function<void(std::chrono::milliseconds delay, std::function<void()>)>;  // main loop
  // Evaluates the script in the page and calls `done` (on the main loop) once the page has run it
  // (`ran`) or can no longer run it. A batch the page could not run is counted as dropped.
  using Done = std::function<void(bool ran)>;
  using Deliver = std::function<void(const std::string& script, Done done)>;

  struct Limits {
    std::size_t events = 2000;           // queued events of one name
    std::size_t bytes = 16u << 20;       // their JSON text
    std::chrono::milliseconds interval{50};
    std::size_t per_case = 400;          // queued events of one name for one case
  };

  PageEvents(Post post, Deliver deliver) : PageEvents(std::move(post), std::move(deliver), Limits{}) {}
  PageEvents(Post post, Deliver deliver, Limits limits)
      : post_(std::move(post)), deliver_(std::move(deliver)), limits_(limits) {}

  void emit(const std::string& event, const Json& payload) override;
  void note_dropped(const std::string& event, const std::string& session_id, std::size_t count) override;

  // Events of this name stay kept after delivery until a save holds them (set before the first emit).
  void keep_until_saved(const std::string& event);
  bool keeps(const std::string& event);
  // The page's store took a save holding every batch up to `batch`: those are no longer kept.
  void saved(std::uint64_t batch);
  // The analyst signed out: the page let go of what it took in and had not saved, and its next
  // sign-in counts batches afresh. What is kept goes to it again once it listens.
  void signed_out();

  // For the program's end: every event of the kept names still held (delivered and unsaved, or not
  // delivered yet), oldest first, with the counts of those let go, as
  // {"events": [[name, payload], ...], "dropped": [[name, case or null, count], ...]}.
  Json held();
  // What an earlier run held (as `held` gives it) goes in front of everything else, as not
  // delivered yet, within the same bounds: what they let go is counted.
  void restore(const Json& held);
  // Whether something restored is still held: no save holds it yet.
  bool restored_unsaved();

  // The page's own subscriptions (main loop).
  void listen(const std::string& event, std::uint32_t handler);
  void unlisten(const std::string& event, std::uint32_t handler);
  // The page is gone (its web process ended) or a new document replaced it: its subscriptions are
  // gone, so events are held again, and a batch it had not answered goes to the next page.
  void page_replaced();
  // Which page is the current one: grows with every `page_replaced`.
  std::uint64_t page_generation();

 private:
  struct Queued {
    std::uint64_t seq;
    std::string payload;  // the payload as a script literal
    std::string owner;    // the case its payload names, or ""
    bool restored = false;  // held at an earlier run's end
  };
  struct NameQueue {
    std::deque<Queued> events;
    std::size_t bytes = 0;
    std::map<std::string, std::size_t> queued;   // by case, for those that name one
    std::map<std::string, std::size_t> dropped;  // by the dropped payloads' case ("" for none)
  };

  // A batch handed to the page and not yet answered, kept so that it is not lost with the page.
  struct Sent {
    std::vector<std::pair<std::string, Queued>> events;  // in emission order
    std::map<std::string, std::map<std::string, std::size_t>> dropped;  // by name, then case
    std::uint64_t batch = 0;
  };
  // The part of a delivered batch kept until a save holds it (events of the kept names).
  struct Kept {
    std::uint64_t batch;
    Sent sent;
  };

  static void drop_oldest(NameQueue& queue, std::deque<Queued>::iterator which);
  void bound_locked(NameQueue& queue);
  void requeue_locked(Sent sent);
  void keep_locked(Sent kept);
  void bound_kept_locked();
  bool drop_oldest_kept(const std::string* name, const std::string* owner);
  void forget_kept(const Sent& kept);
  void hand_over_kept_locked();
  bool pending_locked() const;
  void schedule_flush_locked();
  void flush();
  void delivered(std::uint64_t generation, std::uint64_t batch, bool ran);

  Post post_;
  Deliver deliver_;
  Limits limits_;
  std::mutex mutex_;
  std::map<std::string, NameQueue> queues_;
  // Restored events are older than any emitted in this run, and so come first in a batch.
  std::uint64_t next_restored_seq_ = 0;
  std::uint64_t next_seq_ = std::uint64_t{1} << 48;
  bool restored_dropped_ = false;  // restored drop counts not yet held by a save
  std::map<std::string, std::set<std::uint32_t>> listeners_;
  bool flush_scheduled_ = false;
  bool in_flight_ = false;
  std::map<std::uint64_t, Sent> sent_;  // by the generation of the page it went to
  std::uint64_t next_batch_ = 0;
  std::set<std::string> keep_;  // names kept until saved
  std::deque<Kept> kept_;       // by batch number, oldest first
  std::size_t kept_events_ = 0;
  std::size_t kept_bytes_ = 0;
  std::map<std::pair<std::string, std::string>, std::size_t> kept_by_case_;  // by name and case
  bool hand_over_kept_ = false;  // a new page came: it gets what is kept once it listens
  std::uint64_t generation_ = 0;  // grows with every new page, so a late answer of the old one is ignored
  std::chrono::steady_clock::time_point last_delivery_{};
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // lets a late `done` see this is gone
};

}  // namespace lumivane
