#include "platform/process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include "util/files.h"

namespace lumivane {
namespace {

GSubprocessFlags flags_of(const ChildOptions& options) {
  int flags = G_SUBPROCESS_FLAGS_NONE;
  if (options.input == ChildStream::inherit) flags |= G_SUBPROCESS_FLAGS_STDIN_INHERIT;
  if (options.output == ChildStream::pipe) flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
  if (options.output == ChildStream::null) flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
  if (options.errors == ChildStream::pipe) flags |= G_SUBPROCESS_FLAGS_STDERR_PIPE;
  if (options.errors == ChildStream::null) flags |= G_SUBPROCESS_FLAGS_STDERR_SILENCE;
  return static_cast<GSubprocessFlags>(flags);
}

// The system error number that GLib's spawn error stands for; 0 when it names none.
int error_number_of(const GError* error) {
  if (!error || error->domain != G_SPAWN_ERROR) return 0;
  switch (error->code) {
    case G_SPAWN_ERROR_FORK: return EAGAIN;
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_IO: return EIO;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
    default: return 0;
  }
}

std::string taken_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

int fd_of(GInputStream* stream) {
  return stream && G_IS_UNIX_INPUT_STREAM(stream) ? g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream)) : -1;
}

// Runs in the child between fork and exec: the child is killed when its parent goes, however the
// parent ends (quit, a signal, SIGKILL, a crash). Only async-signal-safe calls here.
void die_with_parent(gpointer parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(127);
  // The parent may have died before the line above took effect.
  if (::getppid() != static_cast<pid_t>(reinterpret_cast<std::intptr_t>(parent))) ::_exit(127);
}

// The kernel sends the parent-death signal when the thread that forked the child ends, not the
// process. Callers are often short-lived worker threads, so every child is forked from this one
// thread, which lives as long as the process.
class SpawnThread {
 public:
  // Runs `job` on the spawning thread and waits for it; fails when that thread cannot start.
  Status run(const std::function<void()>& job) {
    std::packaged_task<void()> task(job);
    auto done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        try {
          std::thread([this] { serve(); }).detach();
        } catch (const std::system_error& e) {
          return fail("cannot start the thread that starts processes: " + e.code().message());
        }
        started_ = true;
      }
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    done.get();
    return {};
  }

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool started_ = false;
};

// Never destroyed: its thread serves until the process ends.
SpawnThread& spawn_thread() {
  static auto* thread = new SpawnThread;
  return *thread;
}

}  // namespace

Status keep_process_memory_private() {
  const struct rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return fail(os_error_text(errno));
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(os_error_text(errno));
  return {};
}

std::vector<std::string> environment_lines(const std::map<std::string, std::string>& env) {
  std::vector<std::string> lines;
  lines.reserve(env.size());
  for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
  return lines;
}

void ChildProcess::Unref::operator()(_GSubprocess* p) const { g_object_unref(p); }

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const ChildOptions& options,
                                         int* error_number) {
  if (error_number) *error_number = 0;
  // Arguments and the environment travel as C strings: a NUL would cut a value short.
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
  }
  std::vector<const char*> envp, args;
  if (options.env) {
    for (const auto& line : *options.env) {
      if (line.find('\0') != std::string::npos)
        return fail("the environment variable " + line.substr(0, line.find_first_of(std::string("=\0", 2))) +
                    " holds a NUL character");
    }
    for (const auto& line : *options.env) envp.push_back(line.c_str());
    envp.push_back(nullptr);
  }
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags_of(options));
  if (options.env) g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(envp.data()));
  g_subprocess_launcher_set_child_setup(launcher, die_with_parent,
                                        reinterpret_cast<gpointer>(static_cast<std::intptr_t>(::getpid())), nullptr);
  GError* error = nullptr;
  GSubprocess* process = nullptr;
  Status spawned = spawn_thread().run([&] { process = g_subprocess_launcher_spawnv(launcher, args.data(), &error); });
  g_object_unref(launcher);
  if (!spawned) return fail(spawned.error());
  if (!process) {
    if (error_number) *error_number = error_number_of(error);
    return fail(taken_text(error));
  }
  return ChildProcess(process);
}

int ChildProcess::output_fd() const { return fd_of(g_subprocess_get_stdout_pipe(process_.get())); }

int ChildProcess::errors_fd() const { return fd_of(g_subprocess_get_stderr_pipe(process_.get())); }

Status ChildProcess::wait() {
  GError* error = nullptr;
  if (!g_subprocess_wait(process_.get(), nullptr, &error)) return fail(taken_text(error));
  return {};
}

void ChildProcess::kill_and_wait() {
  if (!process_) return;
  g_subprocess_force_exit(process_.get());
  g_subprocess_wait(process_.get(), nullptr, nullptr);
}

}  // namespace lumivane
