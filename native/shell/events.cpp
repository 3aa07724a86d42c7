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
  const bool has_case = !owner.empty();
  const std::size_t of_case = has_case ? ++queue.queued[owner] : 0;
  queue.events.push_back({next_seq_++, std::move(literal), std::move(owner)});
  if (of_case > limits_.per_case) {
    // That case's oldest: at the front in a one-case burst, so this is rarely a long walk.
    const std::string& mine = queue.events.back().owner;
    drop_oldest(queue, std::find_if(queue.events.begin(), queue.events.end(),
                                    [&](const Queued& q) { return q.owner == mine; }));
  }
  // The newest event always stays, however large.
  while (queue.events.size() > 1 && (queue.events.size() > limits_.events || queue.bytes > limits_.bytes))
    drop_oldest(queue, queue.events.begin());
  schedule_flush_locked();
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
  page_listening_ = true;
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
  page_listening_ = false;
  in_flight_ = false;
  ++generation_;
}

void PageEvents::schedule_flush_locked() {
  if (flush_scheduled_ || in_flight_ || !page_listening_) return;
  bool pending = false;
  for (const auto& [name, queue] : queues_) pending = pending || !queue.events.empty() || !queue.dropped.empty();
  if (!pending) return;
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
    if (!page_listening_ || in_flight_) return;

    // Every listened event in emission order; the rest is dropped, as the page would drop it.
    std::vector<std::pair<const std::string*, Queued*>> batch;
    std::string dropped;
    for (auto& [name, queue] : queues_) {
      if (!listeners_.count(name)) continue;
      for (auto& queued : queue.events) batch.emplace_back(&name, &queued);
      for (const auto& [owner, count] : queue.dropped) {
        Json note{{"event", name}, {"sessionId", owner.empty() ? Json(nullptr) : Json(owner)}, {"count", count}};
        dropped += (dropped.empty() ? "" : ",") + script_literal(note);
      }
    }
    std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
    if (!batch.empty() || !dropped.empty()) {
      std::size_t size = dropped.size() + 128;
      for (const auto& [name, queued] : batch) size += name->size() + queued->payload.size() + 8;
      script.reserve(size);
      script = "window.__lumivaneDispatchBatch && window.__lumivaneDispatchBatch([";
      bool first = true;
      for (const auto& [name, queued] : batch) {
        script += first ? "[" : ",[";
        first = false;
        script += script_literal(Json(*name));
        script += ',';
        script += queued->payload;
        script += ']';
      }
      script += "],[" + dropped + "]);";
    }
    queues_.clear();
    if (script.empty()) return;
    in_flight_ = true;
    generation = generation_;
    last_delivery_ = std::chrono::steady_clock::now();
  }
  deliver_(script, [this, generation, alive = std::weak_ptr<char>(alive_)] {
    if (alive.lock()) delivered(generation);
  });
}

void PageEvents::delivered(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  in_flight_ = false;
  schedule_flush_locked();
}

}  // namespace lumivane
