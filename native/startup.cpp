#include "startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "build_settings.h"
#include "platform/process.h"
#include "router.h"
#include "shell/context.h"
#include "util/paths.h"
#include "workspace_lock.h"

namespace lumivane {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<Result<AppContext>> result;
};

void* build_context_job(void* data) {
  static_cast<ContextJob*>(data)->result = build_app_context(build_settings().app_id, embedded_files());
  return nullptr;
}

// Builds the application context on a thread of its own with a large stack, waiting for it.
AppContext build_context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  int err = pthread_create(&thread, &attr, build_context_job, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "Lumivane: failed to spawn the start-up thread: %s\n", std::strerror(err));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "error while running Lumivane: failed to build the application context: %s\n",
                 job.result ? job.result->error().c_str() : "unknown failure");
    std::exit(101);
  }
  return std::move(*job.result).value();
}

// Taken once this launch is the running instance, before its window opens: held until the
// process ends. A program that finds the workspace held says so and opens nothing; one that cannot
// lock at all runs as before and says why on standard error.
std::optional<Refusal> hold_workspace() {
  auto home = home_dir();
  if (!home) return std::nullopt;  // every store command says so itself
  const std::filesystem::path dir = *home / ".lumivane";
  static auto* lock = new WorkspaceLock(WorkspaceLock::claim(dir));
  switch (lock->state()) {
    case WorkspaceLock::State::held: return std::nullopt;
    case WorkspaceLock::State::unavailable:
      std::fprintf(stderr, "Lumivane: cannot lock the workspace, so a second Lumivane could open it too: %s\n",
                   lock->error().c_str());
      return std::nullopt;
    case WorkspaceLock::State::open_elsewhere: break;
  }
  return Refusal{"The workspace is open elsewhere",
                 "Another Lumivane program is using the workspace in " + dir.string() +
                     ", perhaps in another session of this desktop account. Only one program can use it at a "
                     "time, so that neither replaces the other's cases.\n\nClose Lumivane there and start it "
                     "again. Nothing was opened or changed here.",
                 "Lumivane: the workspace in " + dir.string() +
                     " is open in another Lumivane program. Close it there and start Lumivane again. Nothing "
                     "was opened or changed."};
}

// How long a start waits for a running program that is closing: its page's last save is bounded
// by a few seconds, the store's answer by its own busy wait.
constexpr gint64 kClosingWaitUs = 60 * G_USEC_PER_SEC;

bool process_ended(guint32 pid) {
  gchar* stat = nullptr;
  if (!g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &stat, nullptr, nullptr)) return true;
  // A process that ended but is not reaped yet (state Z or X) holds nothing any more.
  const char* paren = std::strrchr(stat, ')');
  const bool ended = paren && paren[1] == ' ' && (paren[2] == 'Z' || paren[2] == 'X');
  g_free(stat);
  return ended;
}

// Waits until the program that owns `name` on the session bus has ended: by its process where the
// bus names it, else by its name. False once the wait runs out.
bool wait_for_owner_to_end(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return true;  // no bus: nothing to hand over to any more
  auto ask = [&](const char* method) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                       nullptr, nullptr);
  };
  std::optional<guint32> pid;
  if (GVariant* answer = ask("GetConnectionUnixProcessID")) {
    guint32 value = 0;
    g_variant_get(answer, "(u)", &value);
    g_variant_unref(answer);
    pid = value;
  }
  const gint64 deadline = g_get_monotonic_time() + kClosingWaitUs;
  bool ended = false;
  while (!ended && g_get_monotonic_time() < deadline) {
    if (pid) {
      ended = process_ended(*pid);
    } else {
      GVariant* answer = ask("NameHasOwner");
      gboolean owned = FALSE;
      if (answer) {
        g_variant_get(answer, "(b)", &owned);
        g_variant_unref(answer);
      }
      ended = !owned;
    }
    if (!ended) g_usleep(100 * 1000);
  }
  g_object_unref(bus);
  return ended;
}

// Set across the start again, so that the new process knows what it told the analyst before.
constexpr const char* kStartedAgainVariable = "LUMIVANE_STARTED_AGAIN";

// The running program answered that it is closing: this start waits for it to end, then starts
// again from the beginning, as the program that opens the window.
[[noreturn]] void start_again_once_closed(const char* app_id, char** argv) {
  std::fprintf(stderr, "Lumivane: the running Lumivane is closing; this start waits for it to end, then opens the "
                       "window, or shows the one another start opened meanwhile.\n");
  if (!wait_for_owner_to_end(app_id)) {
    std::fprintf(stderr, "Lumivane: the running Lumivane did not end in time. Start Lumivane again once it has "
                         "ended. Nothing was opened.\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Another start may open the window first: the start again then says that it only showed it.
  g_setenv(kStartedAgainVariable, "1", TRUE);
  // By its own path, so that the process keeps its name.
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  execv(self ? self : "/proc/self/exe", argv);
  std::fprintf(stderr, "Lumivane: cannot start again: %s. Start Lumivane again. Nothing was opened.\n",
               std::strerror(errno));
  std::fflush(stderr);
  std::_Exit(1);
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  if (Status st = keep_process_memory_private(); !st)
    std::fprintf(stderr, "Lumivane: cannot keep its memory out of core dumps: %s\n", st.error().c_str());
  const bool automation = has_flag(argc, argv, "--automation");
  const bool started_again = g_getenv(kStartedAgainVariable) != nullptr;
  g_unsetenv(kStartedAgainVariable);  // not for the program's children
  ShellBuilder builder;
  builder.plugin("opener")
      .plugin("dialog")
      .single_instance(handle_second_instance)
      .manage(make_telegram_monitor_state())
      .invoke_handler(route_command)
      .gate(hold_workspace);
  AppContext context = build_context_or_exit();
  GtkApplication* app = builder.build(std::move(context), automation, handle_run_event);
  // Registered here rather than by the run, which unregisters before it returns: whether this
  // start hands over to a running program is known only while registered.
  const bool remote = g_application_register(G_APPLICATION(app), nullptr, nullptr) &&
                      g_application_get_is_remote(G_APPLICATION(app));
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (refused_by_gate(app)) status = 1;
  if (remote && status == kStartAfterClosing) start_again_once_closed(build_settings().app_id.c_str(), argv);
  if (remote && started_again && status == 0)
    std::fprintf(stderr, "Lumivane: another start opened the window meanwhile; this start brought that window "
                         "forward and opens none of its own.\n");
  g_object_unref(app);
  // A save the store accepted is never cut short, however the window went (a page that no longer
  // answered, a web process that died while closing).
  if (unfinished_writes() > 0) {
    std::fprintf(stderr, "Lumivane: finishing a save of the workspace before ending.\n");
    std::fflush(stderr);
    wait_for_unfinished_writes();
  }
  // Asynchronous commands and the monitor's reader may still run on their own threads: end here,
  // without the static destructors they could still be using.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void focus_main_window(GtkApplication* app) {
  using Step = void (*)(GtkWindow*);
  static constexpr Step kSteps[] = {
      [](GtkWindow* w) { gtk_window_deiconify(w); },
      [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); },
      [](GtkWindow* w) { gtk_window_present(w); },
  };
  for (Step step : kSteps) {
    g_object_ref(app);
    post_to_main_loop([app, step] {
      if (GtkWindow* window = main_window(app)) step(window);
      g_object_unref(app);
    });
  }
}

void handle_run_event(GtkApplication* app, RunEvent event) {
  if (event == RunEvent::Reopen) focus_main_window(app);
}

void handle_second_instance(GtkApplication* app, const std::vector<std::string>&, const std::string&) {
  focus_main_window(app);
}

}  // namespace lumivane
