#include "shell/app.h"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/closing.h"
#include "shell/plugins.h"
#include "shell/window.h"

namespace lumivane {
namespace {

struct AppState {
  AppContext context;
  bool automation = false;
  SecondInstanceCallback second_instance;
  RunEventCallback on_run_event;
  std::shared_ptr<PageCallTarget> target;
  WindowGate gate;
  // Set once the gate has refused: no later activation opens the window either.
  bool refused = false;
  Refusal refusal{};
  GtkWidget* refusal_dialog = nullptr;  // while it is shown
};

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

WindowOptions window_options(const AppState& state) {
  // Automation keeps its page data apart from the analyst's.
  std::string leaf = state.context.app_id + (state.automation ? "-automation" : "");
  return {state.automation, std::string(g_get_user_data_dir()) + "/" + leaf,
          std::string(g_get_user_cache_dir()) + "/" + leaf};
}

// A message with one Close button, which has the focus: Enter, Space or Escape closes it. As a
// window of the application it keeps the program running until closed.
GtkWidget* show_refusal(GtkApplication* app, const Refusal& refusal) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             refusal.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", refusal.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Lumivane");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_application(GTK_WINDOW(dialog), app);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

bool open_main_window(GtkApplication* app, AppState& state) {
  if (state.refused) return false;
  if (state.gate) {
    std::optional<Refusal> refusal = std::exchange(state.gate, nullptr)();
    if (refusal) {
      state.refused = true;
      state.refusal = std::move(*refusal);
      if (!state.refusal.said.empty()) std::fprintf(stderr, "%s\n", state.refusal.said.c_str());
      state.refusal_dialog = show_refusal(app, state.refusal);
      g_signal_connect(state.refusal_dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<AppState*>(data)->refusal_dialog = nullptr;
      }), &state);
      return false;
    }
  }
  WindowOptions options = window_options(state);
  for (const std::string& dir : {options.web_data_dir, options.web_cache_dir}) {
    auto ready = prepare_private_dir(dir);
    if (!ready) {
      std::fprintf(stderr, "Lumivane: %s\n", ready.error().c_str());
      return false;
    }
  }
  create_main_window(app, state.context, options, state.target);
  return true;
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* command_line, gpointer data) {
  auto* app = GTK_APPLICATION(gapp);
  auto& state = *static_cast<AppState*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    // A later launch handed itself over; its exit status is this answer. A start that opens
    // nothing must not end as if it had: it brings the refusal forward again and says why, or
    // waits for a window that is closing to be gone for good.
    if (state.refused) {
      if (state.refusal_dialog) gtk_window_present(GTK_WINDOW(state.refusal_dialog));
      if (!state.refusal.said.empty())
        g_application_command_line_printerr(command_line, "%s\n", state.refusal.said.c_str());
      return 1;
    }
    GtkWindow* window = main_window(app);
    if (!window || is_closing(window)) return kStartAfterClosing;
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (state.second_instance) state.second_instance(app, args, cwd ? cwd : "");
    return 0;
  }
  if (main_window(app)) return 0;
  if (!open_main_window(app, state)) return 1;
  state.on_run_event(app, RunEvent::Ready);
  return 0;
}

// A desktop launcher's activation of the running program.
void on_activate(GApplication* gapp, gpointer data) {
  auto* app = GTK_APPLICATION(gapp);
  auto& state = *static_cast<AppState*>(data);
  if (!main_window(app)) {
    if (open_main_window(app, state)) state.on_run_event(app, RunEvent::Ready);
    return;
  }
  state.on_run_event(app, RunEvent::Reopen);
}

// A request to end (the desktop session's logout, Ctrl+C in a terminal) goes the window's way: the
// page sends its last save first.
gboolean on_quit_signal(gpointer data) {
  auto* app = GTK_APPLICATION(data);
  if (GtkWindow* window = main_window(app)) close_after_page_flush(window);
  else g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run_on_main_loop(std::function<void()> task) {
  // Not g_main_context_invoke: from a worker thread it may run the task right there whenever the
  // main thread is between two iterations of the loop.
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  post_to_main_loop(std::move(task));
}

void post_to_main_loop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

void post_to_main_loop_after(unsigned delay_ms, std::function<void()> task) {
  if (delay_ms == 0) return post_to_main_loop(std::move(task));
  g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_task, new std::function<void()>(std::move(task)), delete_task);
}

ShellBuilder& ShellBuilder::plugin(std::string name) {
  plugins_.push_back(std::move(name));
  return *this;
}

ShellBuilder& ShellBuilder::single_instance(SecondInstanceCallback callback) {
  second_instance_ = std::move(callback);
  return *this;
}

ShellBuilder& ShellBuilder::manage(std::shared_ptr<TelegramMonitorState> state) {
  if (monitor_) {
    std::fprintf(stderr, "Lumivane: the managed monitor state was registered twice\n");
    std::abort();
  }
  monitor_ = std::move(state);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(std::function<bool(CommandCall&)> handler) {
  handler_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::gate(WindowGate gate) {
  gate_ = std::move(gate);
  return *this;
}

GtkApplication* ShellBuilder::build(AppContext context, bool automation, RunEventCallback on_run_event) {
  // WebKitWebDriver starts its own instance, which must never hand over to a running one.
  int flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (automation || !second_instance_) flags |= G_APPLICATION_NON_UNIQUE;
  GtkApplication* app = gtk_application_new(context.app_id.c_str(), static_cast<GApplicationFlags>(flags));

  auto target = std::make_shared<PageCallTarget>();
  target->command_handler = handler_;
  target->context.monitor = monitor_;
  for (const auto& name : plugins_) {
    if (name == "opener") target->plugins.open_url = open_with_default_handler;
    if (name == "dialog") {
      target->plugins.save_dialog = [app](SaveDialogOptions options, Answer answer) {
        show_save_dialog(main_window(app), std::move(options), std::move(answer));
      };
    }
  }
  auto* state = new AppState{std::move(context), automation, second_instance_, std::move(on_run_event),
                             std::move(target), gate_};
  g_object_set_data_full(G_OBJECT(app), "lumivane-app-state", state,
                         [](gpointer p) { delete static_cast<AppState*>(p); });
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), state);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), state);
  for (int signal : {SIGTERM, SIGINT}) g_unix_signal_add(signal, on_quit_signal, app);
  return app;
}

bool refused_by_gate(GtkApplication* app) {
  auto* state = static_cast<AppState*>(g_object_get_data(G_OBJECT(app), "lumivane-app-state"));
  return state && state->refused;
}

GtkWindow* main_window(GtkApplication* app) {
  for (GList* l = gtk_application_get_windows(app); l; l = l->next) {
    GtkWidget* window = GTK_WIDGET(l->data);
    if (g_strcmp0(gtk_widget_get_name(window), "main") != 0) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && WEBKIT_IS_WEB_VIEW(child)) return GTK_WINDOW(window);
    return nullptr;
  }
  return nullptr;
}

}  // namespace lumivane
