// The start-up benchmark's baseline: one GTK window with a bare WebKitGTK view showing a
// one-line document, drivable by WebKitWebDriver (--automation) like the program itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// Set in main before gtk_main starts, so the create-web-view handler, which runs from the main
// loop, finds the view in place.
WebKitWebView* g_view = nullptr;

// Answers the driver's request for a view with the one already in the window, so a driven run
// measures the same single view as a plain one.
GtkWidget* on_create_view(WebKitAutomationSession*, gpointer) { return GTK_WIDGET(g_view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Blank");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Without this handler the session would have no view to give the driver. The info can be
  // released just before, as the session keeps its own reference.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  // Built with g_object_new because is-controlled-by-automation can only be set at construction;
  // the closing nullptr ends the property list.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "is-controlled-by-automation", automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A close asked for by the page or the driver destroys the window, whose destroy signal then
  // ends gtk_main, so the process exits with 0.
  g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_html(g_view, "<!doctype html><title>Blank</title><p>Blank</p>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
