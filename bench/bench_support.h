#pragma once

// Shared bits of the benchmarks: a throw-away HOME with an in-memory keychain, and timing.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/keychain.h"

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

 private:
  std::filesystem::path path_;
};

// Median wall time in milliseconds of `runs` calls; `setup` runs untimed before each call.
inline double median_ms(int runs, const std::function<void()>& body,
                        const std::function<void()>& setup = [] {}) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    setup();
    auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

[[noreturn]] inline void die(const std::string& what) {
  throw std::runtime_error(what);
}

}  // namespace lumivane::bench
