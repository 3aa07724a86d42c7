#pragma once

// Drives build/lumivane-invoke over the fake bridge of tests/fakes/telegram-project.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "test_support.h"
#include "util/json.h"

namespace lumivane::fixtures {

// A private folder for the fake bridge's scripted replies and its record of calls, plus a HOME.
class FakeBridge {
 public:
  FakeBridge();
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  // The committed fake project: its bridge.py and a .venv/bin/python3.
  static std::filesystem::path project();
  const std::filesystem::path& dir() const { return dir_; }

  // Scripts what a one-shot verb prints and how it exits.
  void reply(const std::string& verb, const std::string& out, const std::string& err = "",
             int exit_code = 0) const;
  void set(const std::string& file, const std::string& contents) const;

  // Every bridge run so far, in order: argv (after the script), cmdline (the whole command line
  // as the process list shows it), executable, apiId, apiHash, phone, loginCode (null when
  // unset), stdin (what standard input was), pid, otherMonitorsAlive.
  std::vector<Json> calls() const;

  // Runs lumivane-invoke with these request lines (Json objects) and answers its output lines.
  std::vector<Json> invoke(const std::vector<Json>& lines,
                           const std::filesystem::path& project_dir = project(),
                           const std::map<std::string, std::string>& env = {}) const;

  // One call; answers its {"ok":…} line.
  Json call(const std::string& cmd, const Json& args) const;

 private:
  std::filesystem::path dir_;
};

std::vector<Json> answers(const std::vector<Json>& lines);
std::vector<Json> events(const std::vector<Json>& lines, const std::string& name);

inline FakeBridge::FakeBridge() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumivane-bridge-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ / "home");
}

inline FakeBridge::~FakeBridge() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

inline std::filesystem::path FakeBridge::project() {
  return std::filesystem::path(LUMIVANE_SOURCE_DIR) / "tests/fakes/telegram-project";
}

inline void FakeBridge::set(const std::string& file, const std::string& contents) const {
  write_file(dir_ / file, contents);
}

inline void FakeBridge::reply(const std::string& verb, const std::string& out, const std::string& err,
                       int exit_code) const {
  set(verb + ".stdout", out);
  set(verb + ".stderr", err);
  set(verb + ".exit", std::to_string(exit_code));
}

inline std::vector<Json> FakeBridge::calls() const {
  std::vector<Json> out;
  std::istringstream in(read_file(dir_ / "calls.jsonl"));
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

inline std::vector<Json> FakeBridge::invoke(const std::vector<Json>& lines,
                                     const std::filesystem::path& project_dir,
                                     const std::map<std::string, std::string>& env) const {
  std::string input;
  for (const Json& line : lines) input += line.dump() + "\n";
  const std::string harness = std::string(LUMIVANE_BINARY_DIR) + "/lumivane-invoke";
  const std::string project_flag = "--project-dir=" + project_dir.string();

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_setenv(launcher, "HOME", (dir_ / "home").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "FAKE_BRIDGE_DIR", dir_.c_str(), TRUE);
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawn(launcher, &error, harness.c_str(),
                                                     project_flag.c_str(), nullptr);
  g_object_unref(launcher);
  if (!process) throw std::runtime_error(error->message);
  GBytes* in = g_bytes_new(input.data(), input.size());
  GBytes* out = nullptr;
  bool done = g_subprocess_communicate(process, in, nullptr, &out, nullptr, &error);
  g_bytes_unref(in);
  g_object_unref(process);
  if (!done) throw std::runtime_error(error->message);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(out, &size));
  std::istringstream text(std::string(data ? data : "", size));
  g_bytes_unref(out);
  std::vector<Json> result;
  for (std::string line; std::getline(text, line);) result.push_back(Json::parse(line));
  return result;
}

inline Json FakeBridge::call(const std::string& cmd, const Json& args) const {
  auto out = answers(invoke({Json{{"cmd", cmd}, {"args", args}}}));
  if (out.size() != 1) throw std::runtime_error("expected one answer");
  return out[0];
}

inline std::vector<Json> answers(const std::vector<Json>& lines) {
  std::vector<Json> out;
  for (const Json& l : lines)
    if (l.contains("ok")) out.push_back(l);
  return out;
}

inline std::vector<Json> events(const std::vector<Json>& lines, const std::string& name) {
  std::vector<Json> out;
  for (const Json& l : lines)
    if (l.value("event", "") == name) out.push_back(l["payload"]);
  return out;
}

}  // namespace lumivane::fixtures
