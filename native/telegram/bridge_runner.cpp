#include "telegram/bridge_runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "build_settings.h"
#include "platform/process.h"
#include "util/text.h"

extern char** environ;

namespace lumivane {
namespace {

// The last line: a final line feed ends it rather than opening an empty one, and a carriage
// return before a line feed belongs to the break.
std::string_view last_line(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  auto nl = text.rfind('\n');
  return nl == std::string_view::npos ? text : text.substr(nl + 1);
}

// Reads both pipes to their ends, so the bridge never blocks on a full pipe, while keeping at most
// `out_cap` bytes of standard output (more sets `out_over`) and the last `err_cap` of standard error.
// Answers the failing step's text, or "".
std::string drain_bounded(int out_fd, int err_fd, std::size_t out_cap, std::size_t err_cap, std::string& out,
                          std::string& err, bool& out_over) {
  char buffer[1 << 16];
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::system_category().message(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return std::system_category().message(errno);
      if (n == 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      const std::string_view chunk(buffer, static_cast<std::size_t>(n));
      if (i == 0) {
        const std::size_t room = out_cap - std::min(out_cap, out.size());
        out.append(chunk.substr(0, room));
        out_over = out_over || chunk.size() > room;
      } else {
        err.append(chunk);
        if (err.size() > 2 * err_cap) err.erase(0, err.size() - err_cap);
      }
    }
  }
  if (err.size() > err_cap) err.erase(0, err.size() - err_cap);
  return {};
}

}  // namespace

Result<std::filesystem::path> find_bridge_script() {
  auto script = project_root() / "scripts/telegram/bridge.py";
  std::error_code ec;
  (void)std::filesystem::status(script, ec);
  if (ec) return fail("Telegram bridge not found at " + script.string());
  return script;
}

std::string python_bin() {
  const auto venv = project_root() / "scripts/telegram/.venv/bin/python3";
  std::error_code ec;
  if (std::filesystem::exists(venv, ec)) return venv.string();
  return "python3";
}

std::map<std::string, std::string> telegram_env(const std::string& api_id, const std::string& api_hash,
                                                const BridgeSecrets& secrets) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  env["TELEGRAM_API_ID"] = api_id;
  env["TELEGRAM_API_HASH"] = api_hash;
  env.erase(kTelegramPhoneVar);
  env.erase(kTelegramLoginCodeVar);
  for (const auto& [name, value] : secrets) env[name] = value;
  return env;
}

Result<Json> parse_bridge_json(std::string_view line) {
  return parse_json_strict(line, [](const std::vector<std::string>&, const std::string&) { return false; });
}

std::string bridge_failure_text(const Json& reply, std::string error) {
  auto code = reply.find("code");
  if (code == reply.end() || !code->is_string()) return error;
  const std::string& name = code->get_ref<const std::string&>();
  const bool plain = !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  return plain ? "[telegram:" + name + "] " + error : error;
}

Result<Json> read_bridge_reply(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  const std::string out = decode_utf8_lossy(stdout_bytes);
  if (trim_white_space(out).empty())
    return fail("Telegram bridge empty output: " + decode_utf8_lossy(stderr_bytes));

  const std::string line = trim_white_space(last_line(out));
  auto parsed = parse_bridge_json(line);
  if (!parsed.ok())
    return fail("Invalid JSON from bridge: " + parsed.error() + " \xE2\x80\x94 " + line);

  const Json& reply = *parsed;
  if (reply.is_object()) {
    auto ok = reply.find("ok");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
      auto data = reply.find("data");
      return data == reply.end() ? Json(nullptr) : *data;
    }
    auto error = reply.find("error");
    if (error != reply.end() && error->is_string()) return fail(bridge_failure_text(reply, error->get<std::string>()));
  }
  return fail("Telegram bridge error");
}

Result<Json> run_bridge(const std::vector<std::string>& args, const std::string& api_id,
                        const std::string& api_hash, const BridgeSecrets& secrets) {
  LV_ASSIGN(const auto script, find_bridge_script());

  std::vector<std::string> argv{python_bin(), script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.env = environment_lines(telegram_env(api_id, api_hash, secrets));
  options.output = ChildStream::pipe;
  options.errors = ChildStream::pipe;
  auto process = ChildProcess::start(argv, options);
  if (!process.ok()) return fail("Failed to run bridge: " + process.error());

  // Waits for the end while draining both pipes, so a chatty bridge never blocks on a full pipe;
  // what passes the bounds is read and let go, so no output can exhaust memory.
  std::string out_text, err_text;
  bool too_large = false;
  const std::string read_error =
      drain_bounded(process->output_fd(), process->errors_fd(), kBridgeReplyLimit, kBridgeErrorLimit,
                    out_text, err_text, too_large);
  // A pipe that could not be read might leave the bridge blocked on it: no wait then (GLib reaps it).
  if (!read_error.empty()) return fail("Failed to run bridge: " + read_error);
  if (auto waited = process->wait(); !waited.ok()) return fail("Failed to run bridge: " + waited.error());
  if (too_large)
    return fail("Telegram bridge reply too large: more than " + std::to_string(kBridgeReplyLimit >> 20) + " MiB");
  return read_bridge_reply(out_text, err_text);
}

}  // namespace lumivane
