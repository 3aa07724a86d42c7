#include "telegram/monitor.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "telegram/bridge_runner.h"
#include "util/text.h"

namespace lumivane {
namespace {

std::atomic<bool> g_refuse_reader{false};

// Holds the state's lock; a holder that leaves by an exception poisons it for everyone after.
class StateLock {
 public:
  explicit StateLock(TelegramMonitorState& state)
      : state_(state), lock_(state.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~StateLock() {
    if (std::uncaught_exceptions() > exceptions_) state_.poisoned = true;
  }
  bool poisoned() const { return state_.poisoned; }

 private:
  TelegramMonitorState& state_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

void emit(const std::shared_ptr<EventSink>& events, const std::string& name, const Json& payload) {
  if (!events) return;
  try {
    events->emit(name, payload);
  } catch (...) {
    // A failed emit is ignored.
  }
}

// Emits a message line as "telegram-message"; an error line (the monitor's last word before it
// ends on a failure) leaves its reason in `reason`, to go with the monitor's end.
void forward_line(const std::shared_ptr<EventSink>& events, std::string_view raw,
                  const std::string& session_id, std::optional<std::string>& reason) {
  // Bytes that are not UTF-8 spoil only their own line; later messages still arrive.
  if (!is_valid_utf8(raw)) return;
  const std::string line = trim_white_space(raw);
  if (line.empty()) return;
  auto parsed = parse_bridge_json(line);
  if (!parsed.ok() || !parsed->is_object()) return;
  Json message = std::move(parsed).value();
  auto event = message.find("event");
  if (event == message.end() || !event->is_string()) return;
  const std::string& kind = event->get_ref<const std::string&>();
  if (kind == "error") {
    auto error = message.find("error");
    if (error != message.end() && error->is_string()) reason = bridge_failure_text(message, error->get<std::string>());
    return;
  }
  if (kind != "message") return;
  message["sessionId"] = session_id;
  emit(events, "telegram-message", message);
}

}  // namespace

void forward_monitor_output(const std::shared_ptr<EventSink>& events, int fd,
                            const std::string& session_id, std::uint64_t monitor,
                            const std::shared_ptr<std::atomic<bool>>& ended) {
  char buffer[8192];
  std::string line;
  std::size_t overlong = 0;  // bytes of the line being dropped; 0 while the line is kept
  std::optional<std::string> reason;  // why the monitor ended, when it said so
  // Takes the next piece of the current line: kept up to the limit, then only counted.
  auto take = [&](std::string_view piece) {
    if (overlong == 0 && line.size() + piece.size() <= kMonitorLineLimit) {
      line.append(piece);
      return;
    }
    overlong += line.size() + piece.size();
    std::string().swap(line);
  };
  auto end_line = [&] {
    if (overlong > 0) {
      // Its size only: the line may hold a message's text.
      std::fprintf(stderr, "Lumivane: dropped a Telegram monitor line of %zu bytes (the limit is %zu)\n", overlong,
                   kMonitorLineLimit);
      // Unread, it is taken for a message: the case's drop line counts it.
      if (events) events->note_dropped("telegram-message", session_id, 1);
    } else if (!line.empty()) {
      forward_line(events, line, session_id, reason);
    }
    line.clear();
    overlong = 0;
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      take(chunk.substr(0, nl));
      end_line();
      chunk.remove_prefix(nl + 1);
    }
    take(chunk);
  }
  end_line();
  ::close(fd);
  // Set before the end is reported: whoever asks which monitor runs after the page has this end
  // hears that none does.
  if (ended) ended->store(true);
  Json stopped{{"sessionId", session_id}, {"monitor", monitor}};
  if (reason) stopped["error"] = *reason;
  emit(events, "telegram-monitor-stopped", stopped);
}

Result<Json> telegram_start_monitor(const std::shared_ptr<EventSink>& events,
                                    TelegramMonitorState& state,
                                    const TelegramMonitorRequest& request) {
  StateLock lock(state);
  if (lock.poisoned()) return fail(kPoisonedLockText);

  if (auto old = std::move(state.slot)) old->kill_and_wait();

  LV_ASSIGN(const auto script, find_bridge_script());

  std::string ids;
  for (std::size_t i = 0; i < request.chat_ids.size(); ++i) {
    if (i) ids += ',';
    ids += request.chat_ids[i];
  }
  // Standard error goes to the null device, so a chatty monitor never blocks on a full pipe.
  ChildOptions options;
  options.env = environment_lines(telegram_env(request.api_id, request.api_hash));
  options.output = ChildStream::pipe;
  options.errors = ChildStream::null;
  auto started = ChildProcess::start({python_bin(), script.string(), "monitor", "--chat-ids", ids}, options);
  if (!started.ok()) return fail("Failed to start monitor: " + started.error());
  auto process = std::make_unique<MonitorProcess>(std::move(started).value(), state.last_number + 1, request.session_id);

  const int out = process->output_fd();
  int fd = out >= 0 ? ::fcntl(out, F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) return fail("No monitor stdout");

  try {
    if (g_refuse_reader.load()) throw std::system_error(EAGAIN, std::generic_category());
    std::thread(forward_monitor_output, events, fd, request.session_id, process->number, process->ended).detach();
  } catch (const std::system_error& e) {
    // Nobody would read or stop it: the process goes (dropping its handle kills it), the state stays usable.
    ::close(fd);
    return fail("Failed to start monitor: " + e.code().message());
  }
  state.last_number = process->number;
  state.slot = std::move(process);
  return Json{{"monitor", state.last_number}};
}

Result<Json> telegram_running_monitor(TelegramMonitorState& state) {
  StateLock lock(state);
  if (lock.poisoned()) return fail(kPoisonedLockText);
  if (!state.slot || state.slot->ended->load()) return Json(nullptr);
  return Json{{"sessionId", state.slot->session_id}, {"monitor", state.slot->number}};
}

void set_monitor_reader_fault_for_tests(bool refuse) { g_refuse_reader.store(refuse); }

Result<Json> telegram_stop_monitor(TelegramMonitorState& state, std::optional<std::uint64_t> monitor) {
  StateLock lock(state);
  if (lock.poisoned()) return fail(kPoisonedLockText);
  if (!monitor) {
    if (auto old = std::move(state.slot)) old->kill_and_wait();
    return Json(nullptr);
  }
  if (!state.slot || state.slot->number != *monitor) return Json{{"stopped", false}};
  const auto old = std::move(state.slot);
  old->kill_and_wait();
  return Json{{"stopped", true}};
}

}  // namespace lumivane
