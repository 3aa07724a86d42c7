#pragma once

#include <cstddef>
#include <string>

#include "util/json.h"

namespace lumivane {

// Where native events go: the shell forwards them to the page, the test harness prints them.
// emit may be called from any thread; events of one emitter arrive in emission order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // `count` events of this name, for the case `session_id` ("" for none), that were lost before
  // they could be emitted, so that the receiver can say so. A sink that keeps no count ignores it.
  virtual void note_dropped(const std::string& /*event*/, const std::string& /*session_id*/, std::size_t /*count*/) {}
};

}  // namespace lumivane
