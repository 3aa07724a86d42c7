#include "startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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
  std::fprintf(stderr,
               "Lumivane: the workspace in %s is open in another Lumivane program. Close it there and start "
               "Lumivane again. Nothing was opened or changed.\n",
               dir.c_str());
  return Refusal{"The workspace is open elsewhere",
                 "Another Lumivane program is using the workspace in " + dir.string() +
                     ", perhaps in another session of this desktop account. Only one program can use it at a "
                     "time, so that neither replaces the other's cases.\n\nClose Lumivane there and start it "
                     "again. Nothing was opened or changed here."};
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
  ShellBuilder builder;
  builder.plugin("opener")
      .plugin("dialog")
      .single_instance(handle_second_instance)
      .manage(make_telegram_monitor_state())
      .invoke_handler(route_command)
      .gate(hold_workspace);
  AppContext context = build_context_or_exit();
  GtkApplication* app = builder.build(std::move(context), automation, handle_run_event);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (refused_by_gate(app)) status = 1;
  g_object_unref(app);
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
