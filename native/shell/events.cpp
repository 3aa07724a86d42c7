#include "shell/events.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace lumivane {
namespace {

// ASCII-only JSON is a valid script literal whatever the text holds (U+2028 included).
std::string script_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string case_of(const Json& payload) {
  if (!payload.is_object()) return {};
  auto it = payload.find("sessionId");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_count(const Json& value) { return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0); }

}  // namespace

void PageEvents::emit(const std::string& event, const Json& payload) {
  // Written out on the emitting thread, so the main loop only joins texts.
  std::string literal = script_literal(payload);
  std::string owner = case_of(payload);
  std::lock_guard lock(mutex_);
  NameQueue& queue = queues_[event];
  queue.bytes += literal.size();
  if (!owner.empty()) ++queue.queued[owner];
  queue.events.push_back({next_seq_++, std::move(literal), std::move(owner), false});
  bound_locked(queue);
  schedule_flush_locked();
}

void PageEvents::note_dropped(const std::string& event, const std::string& session_id, std::size_t count) {
  if (count == 0) return;
  std::lock_guard lock(mutex_);
  queues_[event].dropped[session_id] += count;
  schedule_flush_locked();
}

void PageEvents::bound_locked(NameQueue& queue) {
  // A case's oldest: at the front in a one-case burst, so this is rarely a long walk.
  for (auto it = queue.queued.begin(); it != queue.queued.end();) {
    const std::string owner = it->first;
    const std::size_t over = it->second > limits_.per_case ? it->second - limits_.per_case : 0;
    ++it;  // dropping the case's last event would erase its entry
    for (std::size_t n = 0; n < over; ++n)
      drop_oldest(queue, std::find_if(queue.events.begin(), queue.events.end(),
                                      [&](const Queued& q) { return q.owner == owner; }));
  }
  // The newest event always stays, however large.
  while (queue.events.size() > 1 && (queue.events.size() > limits_.events || queue.bytes > limits_.bytes))
    drop_oldest(queue, queue.events.begin());
}

// A batch the page never ran is older than anything queued since: it goes back in front.
void PageEvents::requeue_locked(Sent sent) {
  for (auto it = sent.events.rbegin(); it != sent.events.rend(); ++it) {
    NameQueue& queue = queues_[it->first];
    queue.bytes += it->second.payload.size();
    if (!it->second.owner.empty()) ++queue.queued[it->second.owner];
    queue.events.push_front(std::move(it->second));
  }
  for (auto& [name, by_case] : sent.dropped)
    for (const auto& [owner, count] : by_case) queues_[name].dropped[owner] += count;
  for (auto& [name, queue] : queues_) bound_locked(queue);
}

void PageEvents::keep_until_saved(const std::string& event) {
  std::lock_guard lock(mutex_);
  keep_.insert(event);
}

bool PageEvents::keeps(const std::string& event) {
  std::lock_guard lock(mutex_);
  return keep_.count(event) > 0;
}

void PageEvents::keep_locked(Sent kept) {
  for (const auto& [name, queued] : kept.events) {
    ++kept_events_;
    kept_bytes_ += queued.payload.size();
    if (!queued.owner.empty()) ++kept_by_case_[{name, queued.owner}];
  }
  const std::uint64_t batch = kept.batch;
  kept_.push_back({batch, std::move(kept)});
  bound_kept_locked();
}

void PageEvents::forget_kept(const Sent& kept) {
  for (const auto& [name, queued] : kept.events) {
    --kept_events_;
    kept_bytes_ -= queued.payload.size();
    if (queued.owner.empty()) continue;
    auto it = kept_by_case_.find({name, queued.owner});
    if (it != kept_by_case_.end() && --it->second == 0) kept_by_case_.erase(it);
  }
}

// The oldest kept event (of this name and case, when given) is let go and counted with its batch:
// the page holds it until it dies unsaved, and only then does the count matter.
bool PageEvents::drop_oldest_kept(const std::string* name, const std::string* owner) {
  for (auto& [batch, sent] : kept_) {
    auto it = std::find_if(sent.events.begin(), sent.events.end(), [&](const auto& e) {
      return (!name || e.first == *name) && (!owner || e.second.owner == *owner);
    });
    if (it == sent.events.end()) continue;
    ++sent.dropped[it->first][it->second.owner];
    Sent one;
    one.events.push_back(std::move(*it));
    sent.events.erase(it);
    forget_kept(one);
    return true;
  }
  return false;
}

// Kept within the queue's own bounds: a case's newest, and no more events or bytes in all.
void PageEvents::bound_kept_locked() {
  for (auto it = kept_by_case_.begin(); it != kept_by_case_.end();) {
    const auto [name, owner] = it->first;
    const std::size_t over = it->second > limits_.per_case ? it->second - limits_.per_case : 0;
    ++it;  // dropping the case's last event would erase its entry
    for (std::size_t n = 0; n < over; ++n) drop_oldest_kept(&name, &owner);
  }
  while (kept_events_ > 1 && (kept_events_ > limits_.events || kept_bytes_ > limits_.bytes))
    if (!drop_oldest_kept(nullptr, nullptr)) break;
  // Batches that changed nothing the page saves (messages for no loaded case) are never saved on
  // their own; past the bound the oldest joins the next, which any later save holds as well.
  while (kept_.size() > limits_.events) {
    Sent oldest = std::move(kept_.front().sent);
    kept_.pop_front();
    Sent& next = kept_.front().sent;
    next.events.insert(next.events.begin(), std::make_move_iterator(oldest.events.begin()),
                       std::make_move_iterator(oldest.events.end()));
    for (auto& [name, by_case] : oldest.dropped)
      for (const auto& [owner, count] : by_case) next.dropped[name][owner] += count;
  }
}

void PageEvents::saved(std::uint64_t batch) {
  std::lock_guard lock(mutex_);
  while (!kept_.empty() && kept_.front().batch <= batch) {
    forget_kept(kept_.front().sent);
    kept_.pop_front();
  }
}

void PageEvents::signed_out() {
  std::lock_guard lock(mutex_);
  hand_over_kept_ = true;
}

Json PageEvents::held() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, const Queued*>> events;
  std::map<std::pair<std::string, std::string>, std::size_t> dropped;
  auto count = [&](const std::string& name, const std::map<std::string, std::size_t>& by_case) {
    for (const auto& [owner, n] : by_case) dropped[{name, owner}] += n;
  };
  for (const auto& [batch, kept] : kept_) {
    for (const auto& [name, queued] : kept.events) events.emplace_back(name, &queued);
    for (const auto& [name, by_case] : kept.dropped) count(name, by_case);
  }
  for (const auto& [name, queue] : queues_) {
    if (!keep_.count(name)) continue;
    for (const auto& queued : queue.events) events.emplace_back(name, &queued);
    count(name, queue.dropped);
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
  Json out = {{"events", Json::array()}, {"dropped", Json::array()}};
  for (const auto& [name, queued] : events)
    out["events"].push_back(Json::array({name, Json::parse(queued->payload, nullptr, false)}));
  for (const auto& [key, n] : dropped)
    out["dropped"].push_back(Json::array({key.first, key.second.empty() ? Json(nullptr) : Json(key.second), n}));
  return out;
}

void PageEvents::restore(const Json& held) {
  if (!held.is_object()) return;
  std::lock_guard lock(mutex_);
  std::vector<Queued> before;
  if (auto events = held.find("events"); events != held.end() && events->is_array()) {
    for (const auto& event : *events) {
      if (!event.is_array() || event.size() != 2 || !event[0].is_string() || event[1].is_discarded()) continue;
      NameQueue& queue = queues_[event[0].get<std::string>()];
      Queued queued{next_restored_seq_++, script_literal(event[1]), case_of(event[1]), true};
      queue.bytes += queued.payload.size();
      if (!queued.owner.empty()) ++queue.queued[queued.owner];
      // In front of what this run queued, in the order they were held.
      auto at = std::find_if(queue.events.begin(), queue.events.end(), [](const Queued& q) { return !q.restored; });
      queue.events.insert(at, std::move(queued));
    }
  }
  if (auto dropped = held.find("dropped"); dropped != held.end() && dropped->is_array()) {
    for (const auto& d : *dropped) {
      if (!d.is_array() || d.size() != 3 || !d[0].is_string() || !is_count(d[2])) continue;
      const std::string owner = d[1].is_string() ? d[1].get<std::string>() : std::string();
      queues_[d[0].get<std::string>()].dropped[owner] += d[2].get<std::size_t>();
      restored_dropped_ = true;
    }
  }
  for (auto& [name, queue] : queues_) bound_locked(queue);
  schedule_flush_locked();
}

bool PageEvents::restored_unsaved() {
  std::lock_guard lock(mutex_);
  bool dropped = false;
  for (const auto& [batch, kept] : kept_) {
    for (const auto& [name, queued] : kept.events)
      if (queued.restored) return true;
    dropped = dropped || !kept.dropped.empty();
  }
  for (const auto& [name, queue] : queues_) {
    if (!keep_.count(name)) continue;
    for (const auto& queued : queue.events)
      if (queued.restored) return true;
    dropped = dropped || !queue.dropped.empty();
  }
  // Restored counts go with the first batch after them; once no count waits, a save held them.
  if (!dropped) restored_dropped_ = false;
  return restored_dropped_;
}

// Whatever the new page gets of the old page's batches goes before what came since, counts included.
void PageEvents::hand_over_kept_locked() {
  hand_over_kept_ = false;
  Sent all;
  for (auto& [batch, sent] : kept_) {
    for (auto& event : sent.events) all.events.push_back(std::move(event));
    for (auto& [name, by_case] : sent.dropped)
      for (const auto& [owner, count] : by_case) all.dropped[name][owner] += count;
  }
  kept_.clear();
  kept_by_case_.clear();
  kept_events_ = 0;
  kept_bytes_ = 0;
  requeue_locked(std::move(all));
}

void PageEvents::drop_oldest(NameQueue& queue, std::deque<Queued>::iterator which) {
  queue.bytes -= which->payload.size();
  ++queue.dropped[which->owner];
  if (!which->owner.empty() && --queue.queued[which->owner] == 0) queue.queued.erase(which->owner);
  queue.events.erase(which);
}

void PageEvents::listen(const std::string& event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  listeners_[event].insert(handler);
  if (hand_over_kept_ && keep_.count(event)) hand_over_kept_locked();
  schedule_flush_locked();
}

void PageEvents::unlisten(const std::string& event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  if (it->second.empty()) listeners_.erase(it);
}

std::uint64_t PageEvents::page_generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

void PageEvents::page_replaced() {
  // Counted for the whole process, not per window: the store orders saves by this number across
  // every page the program has had, so a page of a later window must never count from 0 again.
  static std::atomic<std::uint64_t> pages{0};
  std::lock_guard lock(mutex_);
  listeners_.clear();
  in_flight_ = false;
  generation_ = ++pages;
  // What the old page took in and had not saved is gone with it; the new page gets it once it
  // listens, by when any save the old page had sent has been answered.
  hand_over_kept_ = true;
  // Whatever the old page had not answered may never have run; its late answer is ignored.
  auto sent = std::move(sent_);
  sent_.clear();
  for (auto& [generation, batch] : sent) requeue_locked(std::move(batch));
}

bool PageEvents::pending_locked() const {
  for (const auto& [name, queue] : queues_)
    if ((!queue.events.empty() || !queue.dropped.empty()) && listeners_.count(name)) return true;
  return false;
}

void PageEvents::schedule_flush_locked() {
  if (flush_scheduled_ || in_flight_ || !pending_locked()) return;
  flush_scheduled_ = true;
  const auto since = std::chrono::steady_clock::now() - last_delivery_;
  const auto wait = since >= limits_.interval
                        ? std::chrono::milliseconds(0)
                        : std::chrono::ceil<std::chrono::milliseconds>(limits_.interval - since);
  post_(wait, [this, alive = std::weak_ptr<char>(alive_)] {
    if (alive.lock()) flush();
  });
}

void PageEvents::flush() {
  std::string script;
  std::uint64_t generation = 0;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (in_flight_) return;

    // Every listened event in emission order; the others stay held until their name is listened to.
    Sent batch;
    std::string dropped;
    for (auto& [name, queue] : queues_) {
      if (!listeners_.count(name)) continue;
      for (auto& queued : queue.events) batch.events.emplace_back(name, std::move(queued));
      for (const auto& [owner, count] : queue.dropped) {
        Json note{{"event", name}, {"sessionId", owner.empty() ? Json(nullptr) : Json(owner)}, {"count", count}};
        dropped += (dropped.empty() ? "" : ",") + script_literal(note);
      }
      if (!queue.dropped.empty()) batch.dropped[name] = std::move(queue.dropped);
      queue = NameQueue{};
    }
    std::sort(batch.events.begin(), batch.events.end(),
              [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
    if (batch.events.empty() && dropped.empty()) return;
    batch.batch = ++next_batch_;
    std::size_t size = dropped.size() + 128;
    for (const auto& [name, queued] : batch.events) size += name.size() + queued.payload.size() + 8;
    script.reserve(size);
    script = "window.__lumivaneDispatchBatch && window.__lumivaneDispatchBatch([";
    bool first = true;
    for (const auto& [name, queued] : batch.events) {
      script += first ? "[" : ",[";
      first = false;
      script += script_literal(Json(name));
      script += ',';
      script += queued.payload;
      script += ']';
    }
    script += "],[" + dropped + "]," + std::to_string(batch.batch) + ");";
    in_flight_ = true;
    generation = generation_;
    number = batch.batch;
    if (!keep_.empty()) {
      Sent kept;
      kept.batch = batch.batch;
      std::vector<std::pair<std::string, Queued>> rest;
      for (auto& event : batch.events) (keep_.count(event.first) ? kept.events : rest).push_back(std::move(event));
      batch.events = std::move(rest);
      for (auto it = batch.dropped.begin(); it != batch.dropped.end();) {
        if (!keep_.count(it->first)) {
          ++it;
          continue;
        }
        kept.dropped.insert(std::move(*it));
        it = batch.dropped.erase(it);
      }
      if (!kept.events.empty() || !kept.dropped.empty()) keep_locked(std::move(kept));
    }
    sent_[generation] = std::move(batch);
    last_delivery_ = std::chrono::steady_clock::now();
  }
  deliver_(script, [this, generation, number, alive = std::weak_ptr<char>(alive_)](bool ran) {
    if (alive.lock()) delivered(generation, number, ran);
  });
}

void PageEvents::delivered(std::uint64_t generation, std::uint64_t batch, bool ran) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;  // the old page's batch went back in front already
  auto it = sent_.find(generation);
  if (it != sent_.end()) {
    if (!ran) {
      // The page is there but could not run it: sending it again could fail the same way for
      // ever, so the next batch says how many were lost instead.
      for (const auto& [name, queued] : it->second.events) ++queues_[name].dropped[queued.owner];
      for (auto& [name, by_case] : it->second.dropped)
        for (const auto& [owner, count] : by_case) queues_[name].dropped[owner] += count;
    }
    sent_.erase(it);
  }
  if (!ran) {
    auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.batch == batch; });
    if (kept != kept_.end()) {
      for (const auto& [name, queued] : kept->sent.events) ++queues_[name].dropped[queued.owner];
      for (auto& [name, by_case] : kept->sent.dropped)
        for (const auto& [owner, count] : by_case) queues_[name].dropped[owner] += count;
      forget_kept(kept->sent);
      kept_.erase(kept);
    }
  }
  in_flight_ = false;
  schedule_flush_locked();
}

}  // namespace lumivane
