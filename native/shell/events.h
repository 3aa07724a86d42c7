#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "event_sink.h"

namespace lumivane {

// Native events for the page. `emit` may be called from any thread; delivery happens on the main
// loop in emission order. Events are held until the page's script has listened for the first time,
// since a page that is still loading would lose them; after that an event nobody listens for is
// dropped, as the page would drop it.
class PageEvents : public EventSink {
 public:
  using Post = std::function<void(std::function<void()>)>;  // runs a task on the main loop
  using Deliver = std::function<void(const std::string& script)>;  // evaluates script in the page

  PageEvents(Post post, Deliver deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

  void emit(const std::string& event, const Json& payload) override;

  // The page's own subscriptions (main loop).
  void listen(const std::string& event, std::uint32_t handler);
  void unlisten(const std::string& event, std::uint32_t handler);
  // A new document replaced the page: its subscriptions are gone, so hold events again.
  void page_replaced();

  // The script that hands one event to the page's dispatcher.
  static std::string dispatch_script(const std::string& event, const Json& payload);

 private:
  void schedule_flush_locked();
  void flush();

  Post post_;
  Deliver deliver_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, Json>> queue_;
  std::map<std::string, std::set<std::uint32_t>> listeners_;
  bool page_listening_ = false;
  bool flush_scheduled_ = false;
};

}  // namespace lumivane
