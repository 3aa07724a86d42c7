/*
 * Runs the native save dialog and passes addresses to the desktop's default handler. The dialog is
 * asynchronous: show_save_dialog sets up the chooser and returns, and on_save_response later
 * delivers the answer and frees the state. An address must pass opener_allows before it is
 * launched, and either failure comes back as a Status.
 */
#include "shell/plugins.h"

#include <filesystem>

#include "shell/policy.h"

namespace lumivane {
namespace {

// Lives on the heap because it must outlast show_save_dialog; on_save_response deletes it.
struct SaveDialog {
  GtkFileChooserNative* chooser;
  Answer answer;
};

void on_save_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* state = static_cast<SaveDialog*>(data);
  OrderedJson result(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      result = path;
      g_free(path);
    }
  }
  state->answer(std::move(result));
  // GTK does not own a native chooser, so the reference from its creation keeps it alive until
  // this response.
  g_object_unref(state->chooser);
  delete state;
}

}  // namespace

std::filesystem::path save_dialog_folder(const std::optional<std::string>& default_path) {
  if (default_path && !default_path->empty()) {
    std::filesystem::path p(*default_path);
    std::error_code ec;
    // A bare "report.json" has no parent path and falls through to the default folder; with `ec`,
    // a failed lookup counts as false instead of throwing.
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) return p.parent_path();
  }
  return default_save_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
}

void show_save_dialog(GtkWindow* parent, SaveDialogOptions options, Answer answer) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  std::filesystem::path folder = save_dialog_folder(options.default_path);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
  if (options.default_path && !options.default_path->empty()) {
    std::filesystem::path p(*options.default_path);
    // A path ending in a slash, such as "/tmp/", suggests no name.
    if (p.has_filename()) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  auto* state = new SaveDialog{chooser, std::move(answer)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Status open_with_default_handler(const std::string& url) {
  if (!opener_allows(url)) return fail("Not allowed to open url " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The text is copied before g_clear_error frees it.
    std::string text = error ? error->message : "no handler";
    g_clear_error(&error);
    return fail("Failed to open url: " + text);
  }
  return {};
}

}  // namespace lumivane
