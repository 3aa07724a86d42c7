/*
 * Lets a test steer and inspect an HTTP server in another process through files in one directory.
 * The constructor writes the rules before it spawns the script, then waits for the port file to
 * learn the port. While the child runs, the rules file can be replaced and the request log read
 * back; the destructor ends the child and reaps it.
 */
#pragma once
// Runs tests/fakes/fake_gateway.py as a child of the test, on a free loopback port.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "test_support.h"
#include "util/json.h"

extern char** environ;

namespace lumivane::fixtures {

class FakeGateway {
 public:
  // `dir` must exist; `rules` as the fake's rules file (null: the fake's defaults).
  FakeGateway(const std::filesystem::path& dir, const Json& rules = nullptr, int port = 0)
      : dir_(dir), log_(dir / "requests.jsonl"), rules_(dir / "rules.json") {
    if (!rules.is_null()) set_rules(rules);
    const auto port_file = dir / "port";
    const std::string script = std::string(LUMIVANE_SOURCE_DIR) + "/tests/fakes/fake_gateway.py";
    std::vector<std::string> args = {"python3", script, "--port", std::to_string(port), "--port-file",
                                     port_file.string(), "--log", log_.string(), "--rules", rules_.string(),
                                     "--lifetime", "300"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the fake gateway");
    // Polls for about 10 seconds at most: 500 times 20 ms.
    for (int i = 0; i < 500 && !std::filesystem::exists(port_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port_ = std::stoi(read_file(port_file));
  }
  ~FakeGateway() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void set_rules(const Json& rules) {
    // Written aside and renamed into place, so the fake never reads a half-written file.
    write_file(dir_ / "rules.tmp", rules.dump());
    std::filesystem::rename(dir_ / "rules.tmp", rules_);
  }

  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(Json::parse(line));
    return out;
  }

 private:
  std::filesystem::path dir_, log_, rules_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace lumivane::fixtures
