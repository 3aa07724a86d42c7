#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "router.h"
#include "shell/events.h"

namespace lumivane {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveDialogOptions {
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// The shell's plugins as the page reaches them. Each is present only when start-up registered
// it; a call to an absent plugin is not found.
struct ShellPlugins {
  // Answers the chosen path, or null when the analyst cancels (main loop).
  std::function<void(SaveDialogOptions, Answer)> save_dialog;
  // Hands an address the opener allows to the system's default handler.
  std::function<Status(const std::string& url)> open_url;
  // Subscriptions of the page (always present: the event system is the shell's core).
  PageEvents* events = nullptr;
};

// Everything a call from the page may reach.
struct PageCallTarget {
  ShellPlugins plugins;
  std::function<bool(CommandCall&)> command_handler;  // route_command
  CommandContext context;
};

// Handles one message of the page, `{"cmd": …, "args": {…}}` as JSON text: the shell's own
// `plugin:` commands here, every other name through the command handler, which may decline it
// (then the shell answers its not-found failure). `answer` is called exactly once.
void handle_page_message(PageCallTarget& target, std::string_view message, Answer answer);

}  // namespace lumivane
