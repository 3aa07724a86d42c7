#include "shell/events.h"

#include <algorithm>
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

}  // namespace

void PageEvents::emit(const std::string& event, const Json& payload) {
  // Written out on the emitting thread, so the main loop only joins texts.
  std::string literal = script_literal(payload);
  std::string owner = case_of(payload);
  std::lock_guard lock(mutex_);
  NameQueue& queue = queues_[event];
  queue.bytes += literal.size();
  if (!owner.empty()) ++queue.queued[owner];
  queue.events.push_back({next_seq_++, std::move(literal), std::move(owner)});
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

void PageEvents::drop_oldest(NameQueue& queue, std::deque<Queued>::iterator which) {
  queue.bytes -= which->payload.size();
  ++queue.dropped[which->owner];
  if (!which->owner.empty() && --queue.queued[which->owner] == 0) queue.queued.erase(which->owner);
  queue.events.erase(which);
}

void PageEvents::listen(const std::string& event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  listeners_[event].insert(handler);
  schedule_flush_locked();
}

void PageEvents::unlisten(const std::string& event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  if (it->second.empty()) listeners_.erase(it);
}

void PageEvents::page_replaced() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
  in_flight_ = false;
  ++generation_;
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
    script += "],[" + dropped + "]);";
    in_flight_ = true;
    generation = generation_;
    sent_[generation] = std::move(batch);
    last_delivery_ = std::chrono::steady_clock::now();
  }
  deliver_(script, [this, generation, alive = std::weak_ptr<char>(alive_)](bool ran) {
    if (alive.lock()) delivered(generation, ran);
  });
}

void PageEvents::delivered(std::uint64_t generation, bool ran) {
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
  in_flight_ = false;
  schedule_flush_locked();
}

}  // namespace lumivane
