#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_sink.h"
#include "telegram/monitor_state.h"
#include "util/json.h"
#include "util/result.h"

namespace lumivane {

struct TelegramMonitorRequest {
  std::string session_id;
  std::vector<std::string> chat_ids;
  std::string api_id;
  std::string api_hash;
};

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// Ends any running monitor, starts the bridge's "monitor" verb for the request and a reader that
// turns its lines into "telegram-message" events. Answers as soon as the process has started, with
// the new monitor's number ({"monitor": n}), which its "telegram-monitor-stopped" carries too.
Result<Json> telegram_start_monitor(const std::shared_ptr<EventSink>& events,
                                    TelegramMonitorState& state,
                                    const TelegramMonitorRequest& request);

// Makes every later reader thread of a monitor start fail as if the system refused it (true), or
// start again (false). For tests only.
void set_monitor_reader_fault_for_tests(bool refuse);

// Ends the running monitor, if any, and answers null. Given a monitor's number, ends only that
// monitor, and answers {"stopped": true} when it ran, {"stopped": false} when another one runs or
// none does: a stop asked for a monitor a newer start has replaced never ends the newer one. The
// ended monitor's reader then reports "telegram-monitor-stopped".
Result<Json> telegram_stop_monitor(TelegramMonitorState& state, std::optional<std::uint64_t> monitor = std::nullopt);

// The monitor that runs, as {"sessionId", "monitor"}, or null when none does (none was started,
// it was stopped, or its output ended). A page that was not there when it started asks this.
Result<Json> telegram_running_monitor(TelegramMonitorState& state);

// The longest monitor line read. A message line is at most a few tens of kilobytes (4096 UTF-16
// units of text, each at most six bytes as ASCII-escaped JSON, and a few short fields), so a longer
// line is no message: it is dropped unread rather than held in memory.
inline constexpr std::size_t kMonitorLineLimit = std::size_t{1} << 20;

// Reads the monitor's output from `fd` (which it closes) until its end, emitting one
// "telegram-message" per message line and then one "telegram-monitor-stopped", which carries the
// monitor's number as `monitor` and the reason of its last {"event":"error","error":...} line as
// `error`; `ended` (when given) is set just before that end. A line longer than
// kMonitorLineLimit is dropped with a note on standard error, counted as a dropped message of the
// case for the page, and reading goes on.
void forward_monitor_output(const std::shared_ptr<EventSink>& events, int fd,
                            const std::string& session_id, std::uint64_t monitor = 0,
                            const std::shared_ptr<std::atomic<bool>>& ended = nullptr);

}  // namespace lumivane
