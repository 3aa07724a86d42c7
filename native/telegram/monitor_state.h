#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace lumivane {

// The handle of a running monitor process. Dropping it kills the process (SIGKILL) and reaps it;
// a process that has already ended is left alone. It carries the monitor's number and case, and
// whether its output has ended (its reader sets that before it reports the end).
class MonitorProcess {
 public:
  MonitorProcess(ChildProcess process, std::uint64_t number, std::string session_id)
      : number(number), session_id(std::move(session_id)), process_(std::move(process)) {}
  ~MonitorProcess() { kill_and_wait(); }
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  void kill_and_wait() { process_.kill_and_wait(); }
  int output_fd() const { return process_.output_fd(); }

  const std::uint64_t number;
  const std::string session_id;
  const std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

 private:
  ChildProcess process_;
};

// The one managed value of the live monitor: a lock around the optional running monitor, and the
// number the last one got (numbers grow for the program's life, so a page can tell monitors apart).
// Start and stop hold the lock for their whole work, so they never overlap: a stop always ends
// the monitor of a start that ran before it.
struct TelegramMonitorState {
  std::mutex mutex;
  bool poisoned = false;  // a holder failed while holding the lock
  std::unique_ptr<MonitorProcess> slot;
  std::uint64_t last_number = 0;
};

}  // namespace lumivane
