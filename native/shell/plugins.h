#pragma once

#include <gtk/gtk.h>

#include "shell/bridge.h"

namespace lumivane {

// The native save dialog: GTK's file chooser (the desktop portal where one runs), asking before
// it replaces a file. Answers the chosen path or null.
void show_save_dialog(GtkWindow* parent, SaveDialogOptions options, Answer answer);

// Hands an address to the system's default handler without waiting for it to open.
Status open_with_default_handler(const std::string& url);

}  // namespace lumivane
