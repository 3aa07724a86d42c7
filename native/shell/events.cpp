#include "shell/events.h"

#include <vector>

namespace lumivane {
namespace {

// ASCII-only JSON is a valid script literal whatever the text holds (U+2028 included).
std::string script_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

std::string PageEvents::dispatch_script(const std::string& event, const Json& payload) {
  return "window.__lumivaneDispatch && window.__lumivaneDispatch(" + script_literal(Json(event)) + ", " +
         script_literal(payload) + ");";
}

void PageEvents::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  queue_.emplace_back(event, payload);
  schedule_flush_locked();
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
}

void PageEvents::schedule_flush_locked() {
  if (flush_scheduled_ || !page_listening_) return;
  flush_scheduled_ = true;
  post_([this] { flush(); });
}

void PageEvents::flush() {
  std::vector<std::string> scripts;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (!page_listening_) return;
    for (auto& [event, payload] : queue_) {
      if (listeners_.count(event)) scripts.push_back(dispatch_script(event, payload));
    }
    queue_.clear();
  }
  for (const auto& script : scripts) deliver_(script);
}

}  // namespace lumivane
