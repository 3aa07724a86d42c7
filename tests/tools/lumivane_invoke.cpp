// Drives the real command router from JSON lines on standard input, one answer line per call:
//   {"cmd": "secure_has_accounts", "args": {}}  ->  {"ok":true,"value":false}
// Asynchronous commands are awaited in order; events print as {"event":…,"payload":…} lines.
// A line {"sleep_ms": N} waits, so that events of a running monitor can arrive; a line
// {"wait_event": NAME, "count": N} waits (10 s at most) until N such events have been printed.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/keychain.h"
#include "router.h"
#include "settings.h"

using namespace lumivane;

namespace {

std::mutex g_out;
std::condition_variable g_printed;
std::map<std::string, std::uint64_t> g_event_counts;  // guarded by g_out

void print_line(const Json& j) {
  std::lock_guard lock(g_out);
  std::cout << canonical_json(j) << '\n' << std::flush;
}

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

void answer_line(const Result<Json>& r) {
  if (r.ok()) print_line(Json{{"ok", true}, {"value", r.value()}});
  else print_line(Json{{"ok", false}, {"error", r.error()}});
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keychain=memory") {
      install_keychain(std::make_unique<MemoryKeychain>());
    } else if (a == "--keychain=secret-service") {
      install_keychain(make_secret_service_keychain());
    } else if (a.rfind("--project-dir=", 0) == 0) {
      BuildSettings s = build_settings();
      s.project_dir = a.substr(std::strlen("--project-dir="));
      override_build_settings(s);
    } else {
      std::cerr << "usage: lumivane-invoke [--keychain=memory|secret-service] [--project-dir=PATH]\n";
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
    const Json& req = *parsed;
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
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    CommandCall call{cmd->get<std::string>(), req.value("args", Json::object()), context,
                     [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
    if (!route_command(call)) {
      answer_line(fail(command_not_found_text(call.name)));
      continue;
    }
    answer_line(future.get());
  }
  return 0;
}
