// Starts a child from a worker thread that ends at once, then waits to be ended by the process
// test: with "wait" until a signal comes, with "exit" by returning after a second.
// Prints its own pid, then the child's pid (the child shares its standard output), then "held".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"

int main(int argc, char** argv) {
  const struct rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const bool wait_for_signal = argc > 1 && std::strcmp(argv[1], "wait") == 0;
  std::printf("%d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  bool started = false;
  std::thread worker([&] {
    auto child = lumivane::ChildProcess::start({"/bin/sh", "-c", "echo $$; exec sleep 1000"}, {});
    started = child.ok();
    if (!started) std::fprintf(stderr, "child_holder: %s\n", child.error().c_str());
  });
  worker.join();
  if (!started) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the child's pid line comes first
  std::printf("held\n");
  std::fflush(stdout);
  if (wait_for_signal) {
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}
