#pragma once

#include <mutex>

namespace lumivane {

// The one managed value of the live monitor: a lock around the optional running monitor.
struct TelegramMonitorState {
  std::mutex mutex;
};

}  // namespace lumivane
