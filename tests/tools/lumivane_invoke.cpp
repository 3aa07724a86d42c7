// Drives the real command router from JSON lines on standard input, one answer line per call:
//   {"cmd": "secure_has_accounts", "args": {}}  ->  {"ok":true,"value":false}
// Asynchronous commands are awaited in order; events print as {"event":…,"payload":…} lines.
// A line {"sleep_ms": N} waits, so that events of a running monitor can arrive; a line
// {"wait_event": NAME, "count": N} waits (10 s at most) until N such events have been printed.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "agent/readiness.h"
#include "build_settings.h"
#include "platform/keychain.h"
#include "platform/process.h"
#include "router.h"

using namespace lumivane;

namespace {

std::mutex g_out;
std::condition_variable g_printed;
std::map<std::string, std::uint64_t> g_event_counts;  // guarded by g_out

class PrintingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(g_out);
    std::cout << canonical_json(Json{{"event", event}, {"payload", payload}}) << '\n' << std::flush;
    ++g_event_counts[event];
    g_printed.notify_all();
  }
};

void wait_for_events(const std::string& event, std::uint64_t count) {
  std::unique_lock lock(g_out);
  g_printed.wait_for(lock, std::chrono::seconds(10), [&] { return g_event_counts[event] >= count; });
}

// The value keeps the key order of the answer: records come in declared order.
void answer_line(const Result<OrderedJson>& r) {
  OrderedJson line = OrderedJson::object();
  line["ok"] = r.ok();
  if (r.ok()) line["value"] = r.value();
  else line["error"] = r.error();
  std::lock_guard lock(g_out);
  std::cout << line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << '\n' << std::flush;
}

}  // namespace

// The harness never frees the real gateway port unless told to inside a private network namespace
// (--real-port-freeing): each request to do so is only noted, as one line in the file of
// --port-freeing-log when given.
void install_port_freeing_stand_in(std::string log_path) {
  ReadinessHooks hooks = default_readiness_hooks();
  hooks.free_port = [log_path] {
    if (log_path.empty()) return;
    std::ofstream(log_path, std::ios::app) << "free-port\n";
  };
  set_readiness_hooks(hooks);
}

// Only a private network namespace has no interface but the loopback; outside one the harness
// refuses to free the port for real.
bool only_loopback_interface() {
  std::ifstream dev("/proc/net/dev");
  std::string line;
  int interfaces = 0;
  bool other = false;
  while (std::getline(dev, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    ++interfaces;
    other = other || name != "lo";
  }
  return interfaces > 0 && !other;
}

bool setting_flag(const std::string& a, const char* flag, std::string BuildSettings::*field) {
  if (a.rfind(flag, 0) != 0) return false;
  BuildSettings s = build_settings();
  s.*field = a.substr(std::strlen(flag));
  override_build_settings(s);
  return true;
}

int main(int argc, char** argv) {
  // The harness runs the real store, so it guards its memory as the program does.
  (void)keep_process_memory_private();
  install_port_freeing_stand_in("");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (setting_flag(a, "--hosted-gateway-url=", &BuildSettings::hosted_gateway_url) ||
        setting_flag(a, "--nim-endpoint=", &BuildSettings::nim_endpoint) ||
        setting_flag(a, "--default-gateway-key=", &BuildSettings::default_gateway_key)) {
      continue;
    } else if (a.rfind("--port-freeing-log=", 0) == 0) {
      install_port_freeing_stand_in(a.substr(std::strlen("--port-freeing-log=")));
    } else if (a == "--real-port-freeing") {
      // For tests run inside private process and network namespaces only.
      if (!only_loopback_interface()) {
        std::cerr << "lumivane-invoke: --real-port-freeing outside a private network namespace\n";
        return 2;
      }
      set_readiness_hooks(default_readiness_hooks());
    } else if (a == "--keychain=memory") {
      install_keychain(std::make_unique<MemoryKeychain>());
    } else if (a == "--keychain=secret-service") {
      install_keychain(make_secret_service_keychain());
    } else if (a.rfind("--project-dir=", 0) == 0) {
      BuildSettings s = build_settings();
      s.project_dir = a.substr(std::strlen("--project-dir="));
      override_build_settings(s);
    } else {
      std::cerr << "usage: lumivane-invoke [--keychain=memory|secret-service] [--project-dir=PATH]\n"
                   "       [--hosted-gateway-url=URL] [--nim-endpoint=URL] [--default-gateway-key=KEY]\n"
                   "       [--port-freeing-log=FILE] [--real-port-freeing]\n";
      return 2;
    }
  }

  CommandContext context{std::make_shared<PrintingSink>(), make_telegram_monitor_state()};
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = parse_json_strict(line);
    if (!parsed.ok() || !parsed->is_object()) {
      answer_line(fail("harness: not a JSON object line: " + (parsed.ok() ? line : parsed.error())));
      continue;
    }
    Json& req = *parsed;
    if (auto it = req.find("sleep_ms"); it != req.end() && it->is_number_unsigned()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(it->get<std::uint64_t>()));
      continue;
    }
    if (auto it = req.find("wait_event"); it != req.end() && it->is_string()) {
      auto count = req.find("count");
      wait_for_events(*it, count != req.end() && count->is_number_unsigned() ? count->get<std::uint64_t>() : 1);
      continue;
    }
    auto cmd = req.find("cmd");
    if (cmd == req.end() || !cmd->is_string()) {
      answer_line(fail("harness: missing \"cmd\""));
      continue;
    }
    auto promise = std::make_shared<std::promise<Result<OrderedJson>>>();
    auto future = promise->get_future();
    Json args = Json::object();
    if (auto it = req.find("args"); it != req.end()) args = std::move(*it);
    CommandCall call{cmd->get<std::string>(), std::move(args), context,
                     [promise](Result<OrderedJson> r) { promise->set_value(std::move(r)); }};
    if (!route_command(call)) {
      answer_line(fail(command_not_found_text(call.name)));
      continue;
    }
    answer_line(future.get());
  }
  return 0;
}
