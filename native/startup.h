#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/app.h"

namespace lumivane {

// Builds and runs the application on the main thread. Does not return: the process ends with the
// application's exit status once its last window has closed.
[[noreturn]] int run(int argc, char** argv);

// Brings the window "main" forward: un-minimise, show, focus, each posted to the main loop and
// not awaited. Never fails; callable from any thread.
void focus_main_window(GtkApplication* app);

// The program's part of the run events: a reopen brings the window forward.
void handle_run_event(GtkApplication* app, RunEvent event);

// A later launch handed itself over: its arguments and working directory are ignored.
void handle_second_instance(GtkApplication* app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace lumivane
