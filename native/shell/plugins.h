#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/bridge.h"

namespace lumivane {

// The native save dialog: GTK's file chooser (the desktop portal where one runs), asking before
// it replaces a file. Answers the chosen path or null.
void show_save_dialog(GtkWindow* parent, SaveDialogOptions options, Answer answer);

// Where that dialog opens: the folder of the suggested path when it names an existing one, else
// the analyst's documents folder (the XDG setting), else home; never the program's working folder.
std::filesystem::path save_dialog_folder(const std::optional<std::string>& default_path);

// Hands an address to the system's default handler without waiting for it to open.
Status open_with_default_handler(const std::string& url);

}  // namespace lumivane
