#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

struct _GSubprocess;

namespace lumivane {

// While an analyst is signed in, this process holds the data key, and during a sign-in the
// passcode. Keeps that memory out of core dumps and out of reach of other processes of the same
// user (no ptrace attach, no /proc/<pid>/mem), as password managers on Linux do. Called first
// thing at start; children started later reset the flag when they execute their program.
Status keep_process_memory_private();

// Where a child's standard stream goes.
enum class ChildStream { inherit, null, pipe };

struct ChildOptions {
  // The whole environment, one NAME=value a line; this process's own when not given.
  std::optional<std::vector<std::string>> env;
  ChildStream input = ChildStream::null;  // the null device or ours; never a pipe
  ChildStream output = ChildStream::inherit;
  ChildStream errors = ChildStream::inherit;
};

// The NAME=value lines of an environment.
std::vector<std::string> environment_lines(const std::map<std::string, std::string>& env);

// A child process started from an argument vector (never through a shell), with no descriptor of
// ours beyond the standard three. It is reaped when it ends, also once its handle is dropped:
// dropping the handle neither ends nor waits for it. It never outlives this process: when this
// process ends in any way, the child is killed (SIGKILL), whichever thread started it.
class ChildProcess {
 public:
  // On failure the error is the launcher's own text, and `error_number` (when given) receives the
  // system's error number behind it, 0 when there is none.
  static Result<ChildProcess> start(const std::vector<std::string>& argv, const ChildOptions& options,
                                    int* error_number = nullptr);

  // The read ends of piped standard output and standard error, owned by the handle; -1 when not piped.
  int output_fd() const;
  int errors_fd() const;
  // Waits for the end; on failure the launcher's text.
  Status wait();
  // Ends the process (SIGKILL) and waits for it; a process that has already ended is left alone.
  void kill_and_wait();

 private:
  struct Unref {
    void operator()(_GSubprocess* p) const;
  };
  explicit ChildProcess(_GSubprocess* process) : process_(process) {}
  std::unique_ptr<_GSubprocess, Unref> process_;
};

}  // namespace lumivane
