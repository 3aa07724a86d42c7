#pragma once

// Shared bits of the benchmarks: a throw-away HOME with an in-memory keychain, a generated
// workspace, and timing of runs interleaved with what they are compared against.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "util/json.h"

namespace lumivane::bench {

class ScratchHome {
 public:
  ScratchHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumivane-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    setenv("HOME", path_.c_str(), 1);
    install_keychain(std::make_unique<MemoryKeychain>());
  }
  ~ScratchHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

[[noreturn]] inline void die(const std::string& what) { throw std::runtime_error(what); }

// Wall times in milliseconds of one measured thing.
struct Times {
  std::vector<double> ms;

  double at(double q) const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[static_cast<std::size_t>(q * static_cast<double>(s.size() - 1) + 0.5)];
  }
  double median() const { return at(0.5); }
  // "12.34 ms (quartiles 11.90-13.02, range 11.50-15.70)"
  std::string summary() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%8.2f ms (quartiles %.2f-%.2f, range %.2f-%.2f)", median(), at(0.25),
                  at(0.75), at(0.0), at(1.0));
    return buf;
  }
};

inline double time_ms(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs every body once per round, in turn, `rounds` times, so that each sees the same machine
// load; `setup` runs untimed before each body.
struct Measured {
  const char* name;
  std::function<void()> body;
  std::function<void()> setup = [] {};
};
inline std::vector<Times> interleaved(int rounds, const std::vector<Measured>& measured) {
  std::vector<Times> out(measured.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < measured.size(); ++i) {
      measured[i].setup();
      out[i].ms.push_back(time_ms(measured[i].body));
    }
  }
  return out;
}


// A case of `nodes` nodes and their edges, about 17 KiB of JSON with 50 nodes; `revision` changes
// its text.
inline Json make_case(int c, int revision, int nodes_per_case = 50) {
  Json nodes = Json::array(), edges = Json::array();
  for (int n = 0; n < nodes_per_case; ++n) {
    const std::string id = "node-" + std::to_string(c) + "-" + std::to_string(n);
    nodes.push_back({{"id", id},
                     {"type", n % 4 == 0 ? "account" : n % 4 == 1 ? "keyword" : n % 4 == 2 ? "platform" : "telegram"},
                     {"position", {{"x", 120.5 * n}, {"y", -40.25 * (n % 7)}}},
                     {"data", {{"label", "Observed handle @user_" + std::to_string(n)},
                               {"riskScore", (n * 37) % 100},
                               {"notes", "Captured message mentioning a move to a private channel, " + id},
                               {"tags", {"isolation", "age-probing"}}}}});
    if (n > 0)
      edges.push_back({{"id", "edge-" + id},
                       {"source", "node-" + std::to_string(c) + "-" + std::to_string(n - 1)},
                       {"target", id},
                       {"type", "signal"},
                       {"data", {{"relation", "correlated"}}}});
  }
  return {{"id", "case-" + std::to_string(c)},
          {"caseName", "Case " + std::to_string(c)},
          {"createdAt", "2026-01-01T00:00:00.000Z"},
          {"updatedAt", "2026-01-02T00:00:" + std::to_string(10 + revision % 50) + ".000Z"},
          {"nodes", nodes},
          {"edges", edges},
          {"revision", revision}};
}

// The page's save payload for `cases` cases, case `changed_case` at `revision`, the others at 0.
inline std::string workspace(int cases, int changed_case, int revision) {
  Json sessions = Json::object();
  for (int c = 0; c < cases; ++c) sessions["case-" + std::to_string(c)] = make_case(c, c == changed_case ? revision : 0);
  return canonical_json(Json{{"activeSessionId", "case-0"}, {"sessions", sessions}});
}

}  // namespace lumivane::bench
