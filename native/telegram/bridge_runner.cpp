#include "telegram/bridge_runner.h"

#include <system_error>

#include "settings.h"
#include "telegram/bridge_process.h"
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
    if (error != reply.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail("Telegram bridge error");
}

Result<Json> run_bridge(const std::vector<std::string>& args, const std::string& api_id,
                        const std::string& api_hash, const BridgeSecrets& secrets) {
  LV_ASSIGN(const auto script, find_bridge_script());

  std::vector<std::string> argv{python_bin(), script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto process = start_process(argv, telegram_env(api_id, api_hash, secrets),
                               static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                             G_SUBPROCESS_FLAGS_STDERR_PIPE));
  if (!process.ok()) return fail("Failed to run bridge: " + process.error());

  // Waits for the end while draining both pipes, so a chatty bridge never blocks on a full pipe.
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  if (!g_subprocess_communicate(process->get(), nullptr, nullptr, &out, &err, &error)) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    if (out) g_bytes_unref(out);
    if (err) g_bytes_unref(err);
    return fail("Failed to run bridge: " + text);
  }
  auto view = [](GBytes* b) {
    gsize size = 0;
    const void* data = b ? g_bytes_get_data(b, &size) : nullptr;
    return std::string(data ? static_cast<const char*>(data) : "", size);
  };
  const std::string out_text = view(out), err_text = view(err);
  if (out) g_bytes_unref(out);
  if (err) g_bytes_unref(err);
  return read_bridge_reply(out_text, err_text);
}

}  // namespace lumivane
