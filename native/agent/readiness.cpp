/*
 * Brings a gateway on this machine to the point where it answers and accepts the configured key,
 * starting it if needed; any other address is returned unprobed. ensure_local_gateway_ready lets
 * one run through at a time and hands its result to callers waiting with the same configuration.
 * The run syncs the runtime and probes; on a miss it frees the port, starts the script and polls.
 * Freeing and pausing go through replaceable hooks, which have a mutex of their own.
 */
#include "agent/readiness.h"

#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "agent/gateway_client.h"
#include "agent/gateway_processes.h"
#include "agent/http.h"
#include "agent/runtime.h"
#include "build_settings.h"
#include "platform/process.h"
#include "util/files.h"

extern char** environ;

namespace lumivane {
namespace fs = std::filesystem;
namespace {

// The pauses of a full run add up to 500 + 12 * 750 = 9500 ms. The probes' own timeouts, 2 s and 4
// s, come on top, so a gateway that answers slowly can stretch a run well beyond that.
constexpr int kPolls = 12;
constexpr std::chrono::milliseconds kAfterFreeing{500};
constexpr std::chrono::milliseconds kBetweenPolls{750};

std::mutex g_hooks_mutex;

// One readiness run at a time. A run that had to wait for another of the same configuration
// takes that run's result: it would only free the port and probe again (three queued calls
// took 38, 75 and 113 s).
struct ReadinessRuns {
  std::mutex mutex;
  std::condition_variable finished_one;
  bool running = false;
  // Counts ended runs. A waiter compares it with the number it saw, because `running` may already
  // be true again for the next run by the time it wakes.
  std::uint64_t finished = 0;
  IntegrationConfigPayload config;       // of the running or last run
  Result<std::string> last = fail("");   // the last run's result
};

ReadinessRuns& readiness_runs() {
  static ReadinessRuns runs;
  return runs;
}

// Callers hold g_hooks_mutex while they use the reference.
ReadinessHooks& hooks() {
  static ReadinessHooks h = default_readiness_hooks();
  return h;
}

// Returns a copy, so the mutex is not held while a hook sleeps or ends processes, and a run keeps
// the same hooks to its end even if they are replaced meanwhile.
ReadinessHooks current_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return hooks();
}

// The probe appends "/api/sessions" to the address, and a slash left at the end would be doubled.
std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Health comes first: when it fails, the second request is not sent.
bool gateway_ready(const std::string& url, const std::string& key) {
  return gateway_health_sync(url) && gateway_auth_probe(url, key);
}

// Starts the script in the background with HERMES_RESTART=1; it is reaped when it ends.
Status start_gateway_script(const fs::path& script) {
  ChildOptions options;
  options.env.emplace();
  for (char** e = environ; *e; ++e) {
    // An inherited value is left out, so the child sees the variable once, as 1.
    if (std::string_view(*e).starts_with("HERMES_RESTART=")) continue;
    options.env->emplace_back(*e);
  }
  options.env->emplace_back("HERMES_RESTART=1");
  options.input = ChildStream::inherit;
  int error_number = 0;
  auto process = ChildProcess::start({"bash", script.string()}, options, &error_number);
  if (!process)
    return fail("Failed to start Hermes gateway: " +
                (error_number ? os_error_text(error_number) : process.error()));
  // Success means only that bash was started; whether the gateway comes up is for the caller's
  // polls to find out.
  return {};
}

}  // namespace

bool gateway_health_sync(const std::string& url) {
  HttpClient client;
  auto response = client.send(gateway_health_request(url, std::nullopt, std::chrono::milliseconds(2000)));
  return response && is_success_status(response->status);
}

bool gateway_auth_probe(const std::string& url, const std::string& key) {
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = url + "/api/sessions";
  request.timeout = std::chrono::milliseconds(4000);
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = R"({"title":"lumivane-auth-probe","metadata":{}})";
  // The status alone decides, so the probe does not wait for the body.
  request.status_only = true;
  auto response = client.send(request);
  // A 409 reports a conflict over the session, not a refused key, so it passes too.
  return response && (is_success_status(response->status) || response->status == 409);
}

void free_gateway_port() {
  // Only the analyst's own stale gateway: what listens where the gateway serves, or runs as the
  // gateway. A process's sockets are read only when something listens there at all.
  const auto listeners = loopback_listeners(kLocalGatewayPort);
  const auto processes = processes_of_user(::getuid(), !listeners.empty());
  // The result of kill is ignored: a process that has ended in the meantime needs nothing more.
  for (pid_t pid : gateway_processes_to_end(processes, listeners, ::getuid(), ::getpid())) ::kill(pid, SIGKILL);
}

ReadinessHooks default_readiness_hooks() {
  return {free_gateway_port, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

void set_readiness_hooks(ReadinessHooks h) {
  std::lock_guard lock(g_hooks_mutex);
  hooks() = std::move(h);
}

namespace {

Result<std::string> make_local_gateway_ready(const IntegrationConfigPayload& config, const std::string& url) {
  const ReadinessHooks h = current_hooks();
  // A failed sync ends the run here, before any process is killed or started.
  LV_TRY(sync_hermes_runtime(config));
  const std::string key = gateway_api_key(config);
  if (gateway_ready(url, key)) return url;

  h.free_port();
  // kill returns without waiting for the process to be gone, so the port gets a moment to come
  // free before the script starts.
  h.pause(kAfterFreeing);
  const fs::path script = project_root() / "scripts" / "hermes" / "start-gateway.sh";
  // With an error code, exists does not throw; a path that cannot be examined counts as not found.
  std::error_code ec;
  if (!fs::exists(script, ec)) return fail("start-gateway.sh not found");
  LV_TRY(start_gateway_script(script));

  for (int attempt = 0; attempt < kPolls; ++attempt) {
    h.pause(kBetweenPolls);
    if (gateway_ready(url, key)) return url;
  }
  // A failed poll does not tell which probe failed. Repeating them one by one picks the message:
  // no health answer, or a refused key.
  if (!gateway_health_sync(url))
    return fail("Hermes gateway failed to start. Install Hermes and check ~/.lumivane/hermes-gateway.log");
  if (!gateway_auth_probe(url, key))
    return fail("Hermes gateway is running but rejected the API key. Save Settings \u2192 Hermes again to resync.");
  // The gateway answered after all: it is ready.
  return url;
}

}  // namespace

Result<std::string> ensure_local_gateway_ready(const IntegrationConfigPayload& config) {
  const std::string url = config.hermesGatewayUrl.empty() ? build_settings().hosted_gateway_url
                                                          : trim_trailing_slashes(config.hermesGatewayUrl);
  if (!is_local_gateway_url(url)) return url;

  ReadinessRuns& runs = readiness_runs();
  std::unique_lock lock(runs.mutex);
  while (runs.running) {
    if (runs.config == config) {
      const std::uint64_t seen = runs.finished;
      runs.finished_one.wait(lock, [&] { return runs.finished != seen; });
      return runs.last;
    }
    // A run for other settings says nothing about these, so this caller waits for a free slot. The
    // loop then checks again, as another waiter may have taken it first.
    runs.finished_one.wait(lock, [&] { return !runs.running; });
  }
  runs.running = true;
  runs.config = config;
  // `running` now holds the slot. The mutex must be free during the run, both for callers that
  // come to wait and for finish, which locks it again.
  lock.unlock();

  // Result, flag and counter change under one lock, so a waiter that sees the counter move also
  // finds a result. All waiters are woken because they wait on two different conditions.
  auto finish = [&runs](Result<std::string> result) {
    std::lock_guard done(runs.mutex);
    runs.last = std::move(result);
    runs.running = false;
    ++runs.finished;
    runs.finished_one.notify_all();
  };
  try {
    Result<std::string> result = make_local_gateway_ready(config, url);
    finish(result);
    return result;
  } catch (...) {
    // Without this, an exception would leave `running` set and later callers for a local gateway
    // would wait forever.
    finish(fail("internal error"));
    throw;
  }
}

}  // namespace lumivane
