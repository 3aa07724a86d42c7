#pragma once

#include <memory>
#include <mutex>

#include "platform/process.h"

namespace lumivane {

// The handle of a running monitor process. Dropping it kills the process (SIGKILL) and reaps it;
// a process that has already ended is left alone.
class MonitorProcess {
 public:
  explicit MonitorProcess(ChildProcess process) : process_(std::move(process)) {}
  ~MonitorProcess() { kill_and_wait(); }
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  void kill_and_wait() { process_.kill_and_wait(); }
  int output_fd() const { return process_.output_fd(); }

 private:
  ChildProcess process_;
};

// The one managed value of the live monitor: a lock around the optional running monitor.
// Start and stop hold the lock for their whole work, so they never overlap: a stop always ends
// the monitor of a start that ran before it.
struct TelegramMonitorState {
  std::mutex mutex;
  bool poisoned = false;  // a holder failed while holding the lock
  std::unique_ptr<MonitorProcess> slot;
};

}  // namespace lumivane
