#include "shell/closing.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "router.h"
#include "shell/window.h"

namespace lumivane {
namespace {

// The page is asked in two steps. First whether it answers at all: it starts its last save in a
// task of its own and says so at once (a new one for each close: after a close the analyst chose
// to stay, the next close saves what changed since). Then for the end of that save, which for a large workspace
// keeps the page busy for seconds (the state's text is built in the page) before the store writes.
constexpr const char* kStartScript =
    "const flush = window.lumivaneBeforeClose;\n"
    "if (typeof flush !== 'function') return false;\n"
    "window.lumivaneClosing =\n"
    "  new Promise((done) => setTimeout(() => Promise.resolve().then(flush).then(done, done)));\n"
    "return true;";
constexpr const char* kFinishScript =
    "await window.lumivaneClosing;\n"
    "return true;";

// A page that said it saves, then stays silent this long with no save running, is taken as hung.
constexpr guint kAnsweredPageBoundMs = 120000;

// How often the close looks whether the store still writes.
constexpr guint kCloseTickMs = 100;

// One close under way, shared by the page's answers and the time bound: whichever ends it destroys
// the window, the others find it done. Holds a reference to the window meanwhile.
//
// The bound is for a page that does not answer, never for a store that is writing: while a save
// the router accepted runs, the bound starts again, so the page's newest state (which goes out
// once the running save ends) is committed or refused before the window goes.
struct PendingClose {
  GtkWindow* window;
  WebKitWebView* view;
  guint bound_ms;
  GCancellable* cancel = g_cancellable_new();
  guint tick = 0;
  gint64 deadline = 0;  // monotonic time after which a silent page no longer holds the close
  bool done = false;
  bool page_done = false;  // the page answered its last step; a save may still be writing
  int holders = 2;  // the page's answer and the time bound (and a caller waiting here)
  bool ask_before_loss = false;
};

void release(PendingClose* close) {
  if (--close->holders > 0) return;
  g_object_unref(close->window);
  g_object_unref(close->cancel);
  delete close;
}

void finish(PendingClose* close) {
  if (close->done) return;
  close->done = true;
  if (!keep_held_live_at_end(close->window, close->ask_before_loss)) {
    // The analyst stays: the page no longer says that it closes, and saves as before.
    g_object_set_data(G_OBJECT(close->window), "lumivane-closing", nullptr);
    webkit_web_view_evaluate_javascript(close->view, "window.lumivaneCloseCancelled?.()", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(close->window));
}

void start_bound(PendingClose* close, guint bound_ms) {
  close->bound_ms = bound_ms;
  close->deadline = g_get_monotonic_time() + gint64(bound_ms) * 1000;
}

// The page's answer to either step; false when the close goes on without it.
bool answered(GObject* view, GAsyncResult* result, bool* value) {
  GError* error = nullptr;
  JSCValue* js = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (js) {
    *value = jsc_value_is_boolean(js) && jsc_value_to_boolean(js);
    g_object_unref(js);
    return true;
  }
  // Cancelled by the bound, which said why already. Otherwise the page could not be asked (no
  // document, a dead web process): nothing more to wait for.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    g_warning("the page's last save before closing did not finish: %s", error->message);
  g_error_free(error);
  return false;
}

void end_by_page(PendingClose* close) {
  // A save the router accepted may still be writing (a page that died after sending it answers at
  // once): the held messages are sealed only once it is stored, else a batch it holds would be
  // sealed too and reach the next sign-in twice. The tick ends the close then.
  if (close->tick != 0 && unfinished_writes() > 0) {
    close->page_done = true;
    release(close);
    return;
  }
  if (close->tick != 0) {
    g_source_remove(close->tick);
    close->tick = 0;
    release(close);  // the time bound's hold
  }
  finish(close);
  release(close);
}

void on_finished(GObject* view, GAsyncResult* result, gpointer data) {
  bool value = false;
  (void)answered(view, result, &value);
  end_by_page(static_cast<PendingClose*>(data));
}

void on_started(GObject* view, GAsyncResult* result, gpointer data) {
  auto* close = static_cast<PendingClose*>(data);
  bool saving = false;
  if (!answered(view, result, &saving) || !saving || close->done) return end_by_page(close);
  // The page answers: its own work on the last save no longer counts against the short bound.
  start_bound(close, kAnsweredPageBoundMs);
  webkit_web_view_call_async_javascript_function(close->view, kFinishScript, -1, nullptr, nullptr, nullptr,
                                                 close->cancel, on_finished, close);
}

gboolean on_tick(gpointer data) {
  auto* close = static_cast<PendingClose*>(data);
  const gint64 now = g_get_monotonic_time();
  if (unfinished_writes() > 0) {
    close->deadline = now + gint64(close->bound_ms) * 1000;
    return G_SOURCE_CONTINUE;
  }
  if (!close->page_done && now < close->deadline) return G_SOURCE_CONTINUE;
  close->tick = 0;
  if (!close->done && !close->page_done) g_warning("the page did not finish its last save in time; closing");
  // The page's answer, should it still come, would only find its view gone.
  g_cancellable_cancel(close->cancel);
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
  auto* close = new PendingClose{GTK_WINDOW(g_object_ref(window)), WEBKIT_WEB_VIEW(child), bound_ms};
  close->ask_before_loss = ask_before_loss;
  const bool here = wait == CloseWait::here;
  if (here) ++close->holders;
  start_bound(close, bound_ms);
  close->tick = g_timeout_add(std::min(bound_ms, kCloseTickMs), on_tick, close);
  webkit_web_view_call_async_javascript_function(close->view, kStartScript, -1, nullptr, nullptr, nullptr,
                                                 close->cancel, on_started, close);
  if (!here) return;
  // The caller needs the window gone when this returns: the page's answer and the time bound
  // both arrive through the main loop, so it runs here until one of them has closed the window.
  while (!close->done) g_main_context_iteration(nullptr, TRUE);
  release(close);
}

}  // namespace lumivane
