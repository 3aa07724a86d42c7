#include "shell/closing.h"

#include <webkit2/webkit2.h>

#include "shell/window.h"

namespace lumivane {
namespace {

// The page's function that saves what waits; it answers once the secure store has answered.
constexpr const char* kFlushScript =
    "const flush = window.lumivaneBeforeClose;\n"
    "if (typeof flush === 'function') await flush();\n"
    "return true;";

// One close under way, shared by the page's answer and the time bound: whichever comes first
// destroys the window, the other finds it done. Holds a reference to the window meanwhile.
struct PendingClose {
  GtkWindow* window;
  guint timeout = 0;
  bool done = false;
  int holders = 2;
  bool ask_before_loss = false;
};

void release(PendingClose* close) {
  if (--close->holders > 0) return;
  g_object_unref(close->window);
  delete close;
}

void finish(PendingClose* close) {
  if (close->done) return;
  close->done = true;
  if (!keep_held_live_at_end(close->window, close->ask_before_loss)) {
    g_object_set_data(G_OBJECT(close->window), "lumivane-closing", nullptr);  // the analyst stays
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(close->window));
}

void on_flushed(GObject* view, GAsyncResult* result, gpointer data) {
  auto* close = static_cast<PendingClose*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) {
    // The page could not be asked (no document, a dead web process): nothing more to wait for.
    g_warning("the page's last save before closing did not finish: %s", error->message);
    g_error_free(error);
  }
  if (close->timeout != 0) {
    g_source_remove(close->timeout);
    close->timeout = 0;
    release(close);  // the time bound's hold
  }
  finish(close);
  release(close);
}

gboolean on_bound(gpointer data) {
  auto* close = static_cast<PendingClose*>(data);
  close->timeout = 0;
  if (!close->done) g_warning("the page did not finish its last save in time; closing");
  finish(close);
  release(close);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool is_closing(GtkWindow* window) { return g_object_get_data(G_OBJECT(window), "lumivane-closing") != nullptr; }

void close_after_page_flush(GtkWindow* window, guint bound_ms, CloseWait wait, bool ask_before_loss) {
  if (is_closing(window)) return;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return;
  }
  g_object_set_data(G_OBJECT(window), "lumivane-closing", GINT_TO_POINTER(1));
  auto* close = new PendingClose{GTK_WINDOW(g_object_ref(window))};
  close->ask_before_loss = ask_before_loss;
  const bool here = wait == CloseWait::here;
  if (here) ++close->holders;
  close->timeout = g_timeout_add(bound_ms, on_bound, close);
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(child), kFlushScript, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_flushed, close);
  if (!here) return;
  // The caller needs the window gone when this returns: the page's answer and the time bound
  // both arrive through the main loop, so it runs here until one of them has closed the window.
  while (!close->done) g_main_context_iteration(nullptr, TRUE);
  release(close);
}

}  // namespace lumivane
