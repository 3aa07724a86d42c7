#pragma once

#include <future>
#include <system_error>

namespace lumivane {

// Runs `f` on a thread of its own (inline later, should no thread be had).
template <class F>
auto run_beside(F f) -> std::future<decltype(f())> {
  try {
    return std::async(std::launch::async, std::move(f));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(f));
  }
}

}  // namespace lumivane
