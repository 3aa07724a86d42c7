#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "router.h"
#include "shell/context.h"

namespace lumivane {

enum class RunEvent { Ready, Reopen };

using SecondInstanceCallback =
    std::function<void(GtkApplication*, const std::vector<std::string>& args, const std::string& cwd)>;
using RunEventCallback = std::function<void(GtkApplication*, RunEvent)>;

// Why this launch may not open its window, as the analyst reads it.
struct Refusal {
  std::string title;
  std::string detail;
  std::string said;  // the line for standard error, said again to each later start handed over
};
// Asked once, when this launch is the running instance and before its window or its web data
// exist. A refusal is shown in a message dialog; the launch then opens nothing and ends, once
// the message is closed, with status 1 (`refused_by_gate`).
using WindowGate = std::function<std::optional<Refusal>()>;

// What start-up assembles before the application exists, in the order it registers things.
class ShellBuilder {
 public:
  ShellBuilder& plugin(std::string name);  // "opener", "dialog"
  ShellBuilder& single_instance(SecondInstanceCallback callback);
  // The one managed value; a second registration is a fatal error of the shell.
  ShellBuilder& manage(std::shared_ptr<TelegramMonitorState> state);
  ShellBuilder& invoke_handler(std::function<bool(CommandCall&)> handler);
  ShellBuilder& gate(WindowGate gate);

  // Creates the application. Unless `automation`, it is unique under the application identifier
  // on the session bus: a later launch hands its arguments and working directory to the running
  // one and ends with the running one's answer: 0 once its window is brought forward, 1 when it
  // only shows the gate's refusal (brought forward again), `kStartAfterClosing` while it closes.
  GtkApplication* build(AppContext context, bool automation, RunEventCallback on_run_event);

 private:
  std::vector<std::string> plugins_;
  SecondInstanceCallback second_instance_;
  std::shared_ptr<TelegramMonitorState> monitor_;
  std::function<bool(CommandCall&)> handler_;
  WindowGate gate_;
};

// Runs `task` on the main loop: at once when called there, else as soon as the loop is free.
void run_on_main_loop(std::function<void()> task);
// Queues `task` on the main loop behind what is already queued, from any thread.
void post_to_main_loop(std::function<void()> task);
// Runs `task` on the main loop once `delay_ms` have passed, from any thread.
void post_to_main_loop_after(unsigned delay_ms, std::function<void()> task);

// Whether the gate refused this launch: it then ends with status 1, whatever the application's
// own run returned.
bool refused_by_gate(GtkApplication* app);

// The status the running program answers a later start with while its window is closing (or
// gone and the program about to end): focusing that window would show the analyst nothing. The
// later start waits for the running program to end and then starts again on its own.
inline constexpr int kStartAfterClosing = 75;

// The window "main" when it is a plain window holding one web view, else null (main loop).
GtkWindow* main_window(GtkApplication* app);

}  // namespace lumivane
