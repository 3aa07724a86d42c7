#pragma once

#include <string>

#include "util/json.h"

namespace lumivane {

// Where native events go: the shell forwards them to the page, the test harness prints them.
// emit may be called from any thread; events of one emitter arrive in emission order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace lumivane
