#include "shell/window.h"

#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "shell/app.h"
#include "shell/closing.h"
#include "shell/held_live.h"
#include "shell/plugins.h"
#include "shell/policy.h"
#include "util/text.h"

namespace lumivane {
namespace {

// How long a batch the page failed to run waits for the view to report that its web process ended.
constexpr unsigned kFailedBatchGraceMs = 250;

class ReplyDesk;

// What the window's signal handlers share. Owned by the window; lives as long as it does.
struct MainView {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  AppContext context;
  std::shared_ptr<PageCallTarget> target;
  std::shared_ptr<PageEvents> events;
  std::shared_ptr<ReplyDesk> replies;
  // A page whose web process keeps dying: when it was last loaded again, how many times in a row
  // it died soon after, and the message that says so with its pending load.
  gint64 last_reload = 0;
  unsigned quick_deaths = 0;
  GtkWidget* stopped = nullptr;
  guint reload_timer = 0;

  ~MainView() {
    if (reload_timer != 0) g_source_remove(reload_timer);
  }
};

// ---- the app scheme: embedded files, decompressed here (WebKit does not decode
// Content-Encoding on custom schemes) ----

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                 std::string_view content_type) {
  gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The page's fetch() sees headers only through this list, not the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_app_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* view = static_cast<MainView*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedFile* file = nullptr;
  if (uri && is_app_uri(uri)) {
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    if (path) file = find_embedded_file(view->context.files, path);
    g_free(path);
  }
  if (!file) return finish_with(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8");
  auto bytes = decompress_embedded_file(*file);
  if (!bytes) return finish_with(request, 500, "Internal Server Error", bytes.error(), "text/plain; charset=utf-8");
  finish_with(request, 200, "OK", std::move(bytes).value(), mime_type_for(file->path));
}

// The document is handed to the web process with the load itself, under its own address: asked
// for through the scheme instead, it would wait for this thread, which WebKit keeps busy for tens
// of milliseconds just as the page starts. Its stylesheets and scripts still come through the scheme.
void load_page(WebKitWebView* view, std::span<const EmbeddedFile> files) {
  if (const EmbeddedFile* index = find_embedded_file(files, "/index.html")) {
    if (auto html = decompress_embedded_file(*index)) {
      webkit_web_view_load_html(view, html->c_str(), std::string(kAppStartUri).c_str());
      return;
    }
  }
  webkit_web_view_load_uri(view, std::string(kAppStartUri).c_str());  // the scheme says what is wrong
}

// ---- page -> native ----

// How an answer reaches the page. WebKit makes the page's answer out of a reply value by copying
// it from the JavaScript context the value belongs to into WebKit's own shared context. That copy
// is sound only when both are the same context: a value of another JavaScriptCore machine (once a
// private context of ours, jsc_context_new) corrupts this process's heap, and the program died in
// JavaScriptCore (libpas "deallocation did fail" release traps, a segfault hashing a freed
// string). WebKit hands its shared context out with each message and with each script
// result, and lets it go once unused for a while (10 s in WebKitGTK 2.50), making a new one when
// next needed; so even the context of the message answered is gone by the time a slow answer
// comes. A reply value is therefore made only at a moment when WebKit has just handed over its
// current context: inside the message's own handler (answers made at once, and any waiting
// answers), or else inside the result of a trivial script evaluated in the page for the purpose.
// Failures need no value: their text goes as it is.

// The JavaScript context of the message being handled, while its handler runs (main loop only).
JSCContext* g_handler_context = nullptr;

// One reference to a reply, given back on the main loop wherever the last owner lets go.
struct ReplyRef {
  explicit ReplyRef(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  ReplyRef(const ReplyRef&) = delete;
  ReplyRef& operator=(const ReplyRef&) = delete;
  ~ReplyRef() {
    run_on_main_loop([reply = reply] { webkit_script_message_reply_unref(reply); });
  }
  WebKitScriptMessageReply* reply;
};

void send_failure(WebKitScriptMessageReply* reply, std::string text) {
  // WebKit reads a failure text that is not UTF-8 as no failure at all: the page would receive a
  // success. The bridge already makes every failure UTF-8; this is the last guard.
  make_valid_utf8(text);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void send_value(WebKitScriptMessageReply* reply, JSCContext* webkit_context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(webkit_context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The answers of the page's calls, on the main loop.
class ReplyDesk : public std::enable_shared_from_this<ReplyDesk> {
 public:
  explicit ReplyDesk(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
  ~ReplyDesk() { g_weak_ref_clear(&view_); }
  ReplyDesk(const ReplyDesk&) = delete;
  ReplyDesk& operator=(const ReplyDesk&) = delete;

  void answer(std::shared_ptr<ReplyRef> reply, Result<OrderedJson> result) {
    if (!result.ok()) return send_failure(reply->reply, result.error());
    std::string text = result.value().dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    if (g_handler_context) return send_value(reply->reply, g_handler_context, text);
    waiting_.push_back({std::move(reply), std::move(text)});
    ask_for_context();
  }

  // Answers whatever waits, in `context`, which WebKit has just handed over.
  void flush(JSCContext* context) {
    auto waiting = std::exchange(waiting_, {});
    for (auto& w : waiting) send_value(w.reply->reply, context, w.text);
  }

 private:
  struct Waiting {
    std::shared_ptr<ReplyRef> reply;
    std::string text;
  };

  // Evaluates a trivial script in the page: WebKit hands its result over in its current context.
  void ask_for_context() {
    if (asking_ || waiting_.empty()) return;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
    if (!view) return fail_waiting("the window is closed");
    asking_ = true;
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, on_result,
                                        new std::shared_ptr<ReplyDesk>(shared_from_this()));
    g_object_unref(view);
  }

  static void on_result(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<ReplyDesk>> owner(static_cast<std::shared_ptr<ReplyDesk>*>(data));
    ReplyDesk& desk = **owner;
    desk.asking_ = false;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) {
      desk.flush(jsc_value_get_context(value));
      g_object_unref(value);
    } else {
      // No page to evaluate in (its web process died, or it is being replaced): the answers have
      // nobody to go to; they are given back as failures, which need no script context.
      desk.fail_waiting(std::string("the page is gone: ") + (error ? error->message : "no script result"));
    }
    if (error) g_error_free(error);
    desk.ask_for_context();  // answers that came meanwhile
  }

  void fail_waiting(const std::string& why) {
    auto waiting = std::exchange(waiting_, {});
    for (auto& w : waiting) send_failure(w.reply->reply, why);
  }

  GWeakRef view_;
  std::vector<Waiting> waiting_;
  bool asking_ = false;
};

// An answer slot usable from any thread; the answer itself is made on the main loop.
Answer reply_answer(std::shared_ptr<ReplyDesk> desk, WebKitScriptMessageReply* reply) {
  auto ref = std::make_shared<ReplyRef>(reply);
  return [desk = std::move(desk), ref](Result<OrderedJson> result) mutable {
    run_on_main_loop([desk = std::move(desk), ref = std::move(ref), result = std::move(result)]() mutable {
      desk->answer(std::move(ref), std::move(result));
    });
  };
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* view = static_cast<MainView*>(data);
  // While this handler runs, the message's context is WebKit's current one: answers made now (and
  // any still waiting for a context) are made in it.
  JSCContext* outer = std::exchange(g_handler_context, jsc_value_get_context(message));
  view->replies->flush(g_handler_context);
  Answer answer = reply_answer(view->replies, reply);
  const char* uri = webkit_web_view_get_uri(view->view);
  if (!uri || !is_app_uri(uri)) {
    answer(fail("calls are accepted only from the page's own origin"));
  } else if (!jsc_value_is_string(message)) {
    answer(fail("invalid message from the page: expected JSON text"));
  } else {
    // The message's text is copied out at once; the value itself is not kept.
    char* text = jsc_value_to_string(message);
    handle_page_message(*view->target, text, std::move(answer));
    OPENSSL_cleanse(text, std::strlen(text));  // it may hold a passcode
    g_free(text);
  }
  g_handler_context = outer;
  return TRUE;
}

// ---- navigation, new windows, downloads, context menu, zoom ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The page has no second window; links meant for one open in the system's handler.
    if (opener_allows(target)) (void)open_with_default_handler(std::string(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Any frame that would leave the page's origin (a link, a script, a dropped file) stays put,
  // so only the page's own documents can reach the bridge.
  if (!is_page_local_uri(target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// One download as the page learns of it: the shell picks the final name, so the page is told
// where the file went (or why it did not arrive) once the download ends.
struct DownloadWatch {
  std::shared_ptr<PageEvents> events;
  std::string suggested;
  std::filesystem::path target;
  std::string error;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  watch->suggested = suggested ? suggested : "";
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path dir = special ? special : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path target = unique_path(dir, safe_download_name(watch->suggested));
  char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  watch->target = target;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  watch->error = error && error->message ? error->message : "the download failed";
  if (watch->target.empty()) return;
  // A folder that refuses the file fails the download as "Load request cancelled"; the folder
  // itself says why (read-only, full), and that is what the analyst needs to hear.
  std::uint64_t size = webkit_download_get_received_data_length(download);
  if (WebKitURIResponse* response = webkit_download_get_response(download))
    size = std::max<std::uint64_t>(size, webkit_uri_response_get_content_length(response));
  if (std::string refusal = download_folder_refusal(watch->target.parent_path(), size); !refusal.empty())
    watch->error = std::move(refusal);
}

// Emitted after a failure too, which comes first.
void on_download_finished(WebKitDownload*, gpointer data) {
  auto* watch = static_cast<DownloadWatch*>(data);
  Json payload = {{"suggestedName", watch->suggested}, {"name", nullptr}, {"folder", nullptr}, {"error", nullptr}};
  if (watch->error.empty() && !watch->target.empty()) {
    payload["name"] = watch->target.filename().string();
    payload["folder"] = watch->target.parent_path().string();
  } else {
    payload["error"] = watch->error.empty() ? "the download failed" : watch->error;
  }
  watch->events->emit("download-finished", payload);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* watch = new DownloadWatch{static_cast<MainView*>(data)->events, {}, {}, {}};
  g_object_set_data_full(G_OBJECT(download), "lumivane-download", watch,
                         [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
}

// A reload or history step would drop the page's pending save.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return FALSE;
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainView*>(data)->events->page_replaced();
}

// A page that dies again this soon after being loaded again is not loaded at once: it may be
// dying of what it loads.
constexpr gint64 kQuickDeathUs = 10 * G_USEC_PER_SEC;
constexpr unsigned kFirstPauseS = 10;
constexpr unsigned kLongestPauseS = 300;

void reload_page(MainView* view) {
  if (view->reload_timer != 0) g_source_remove(view->reload_timer);
  view->reload_timer = 0;
  if (view->stopped) gtk_widget_destroy(view->stopped);  // clears view->stopped
  view->last_reload = g_get_monotonic_time();
  load_page(view->view, view->context.files);
}

// How long the page waits before it is loaded again by itself, after `quick_deaths` deaths in a row.
unsigned pause_after(unsigned quick_deaths) {
  unsigned pause = kFirstPauseS;
  for (unsigned i = 1; i < quick_deaths && pause < kLongestPauseS; ++i) pause *= 2;
  return std::min(pause, kLongestPauseS);
}

// The theme's focus mark on a dialog's button is a faint dotted line; a keyboard user needs to see
// at once which button Enter presses.
void give_clear_focus_ring(GtkWidget* button) {
  static GtkCssProvider* ring = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "button { outline-style: solid; outline-width: 2px; outline-offset: -4px; "
             "outline-color: @theme_selected_bg_color; }", -1, nullptr);
    return css;
  }();
  if (button)
    gtk_style_context_add_provider(gtk_widget_get_style_context(button), GTK_STYLE_PROVIDER(ring),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}


// The window would otherwise sit on its last frame, looking alive and answering nothing. The shell
// cannot know the desk's language while the page is gone, so it speaks both. Any answer (the
// button, Enter, Escape) loads the page again; so does the pause running out. It is not modal: the
// main window still closes (and keeps what the shell holds) while it shows.
void show_stopped(MainView* view, unsigned pause_s) {
  if (view->stopped) gtk_widget_destroy(view->stopped);
  // Ended once, then once more after each quick reload.
  GtkWidget* dialog = gtk_message_dialog_new(view->window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", "The desk stopped · O desk parou");
  const std::string detail = desk_stopped_detail(view->quick_deaths + 1, pause_s);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Load it again now · Carregar de novo agora", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  give_clear_focus_ring(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
  gtk_window_set_title(GTK_WINDOW(dialog), "Lumivane");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  view->stopped = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer data) {
    auto* view = static_cast<MainView*>(data);
    if (view->stopped == dialog) view->stopped = nullptr;
  }), view);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer data) {
    reload_page(static_cast<MainView*>(data));
  }), view);
  view->reload_timer = g_timeout_add_seconds(pause_s, [](gpointer data) {
    auto* view = static_cast<MainView*>(data);
    view->reload_timer = 0;
    reload_page(view);
    return G_SOURCE_REMOVE;
  }, view);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  // Enter presses the focused button from the start: the ring says so before any key is pressed.
  gtk_window_set_focus_visible(GTK_WINDOW(dialog), TRUE);
}

// A web process that dies (a crash, the memory limit, a kill) leaves the window frozen on its last
// frame. The page is loaded again in a new one: the analyst lands on the sign-in screen, the cases
// are read back from the store, and the live messages the shell kept reach the new page. A page
// that died again soon after is loaded again after a pause that grows while it keeps dying, and
// the window says so meanwhile.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = static_cast<MainView*>(data);
  // From now on events wait for the next page instead of going to one that is gone.
  view->events->page_replaced();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const bool quick = view->last_reload != 0 && g_get_monotonic_time() - view->last_reload < kQuickDeathUs;
  view->quick_deaths = quick ? view->quick_deaths + 1 : 0;
  if (quick) {
    const unsigned pause = pause_after(view->quick_deaths);
    g_warning("the page's web process died again right after a reload (reason %d); loading it again in %u s",
              static_cast<int>(reason), pause);
    return show_stopped(view, pause);
  }
  g_warning("the page's web process ended (reason %d); loading the page again", static_cast<int>(reason));
  reload_page(view);
}

// ---- automation (WebKitWebDriver) ----

GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return GTK_WIDGET(static_cast<MainView*>(data)->view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Lumivane");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// WebDriver's window close, like the analyst's, lets the page send what waits to be saved first.
// A driver closing the window lists the windows left as soon as this returns: the window must be
// gone by then, or the driver finds a closed page it cannot act on.
void on_view_close(WebKitWebView*, gpointer data) {
  close_after_page_flush(static_cast<MainView*>(data)->window, kPageFlushBoundMs, CloseWait::here);
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  close_after_page_flush(GTK_WINDOW(window), kPageFlushBoundMs, CloseWait::later, /*ask_before_loss=*/true);
  return TRUE;  // the window goes once the page has answered
}

WebKitWebContext* make_web_context(const WindowOptions& options, MainView* view) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options.web_data_dir.c_str(), "base-cache-directory",
      options.web_cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Every page file is in memory already; nothing is worth caching.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_app_file, view, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), view);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  return context;
}

// The window's icon: the product logo of the embedded page, where an SVG loader is installed.
GdkPixbuf* render_window_icon(std::span<const EmbeddedFile> files) {
  const EmbeddedFile* logo = find_embedded_file(files, "/brands/lumivane.svg");
  if (!logo) return nullptr;
  auto svg = decompress_embedded_file(*logo);
  if (!svg) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return nullptr;
  gdk_pixbuf_loader_set_size(loader, 128, 128);
  GdkPixbuf* icon = nullptr;
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
  if (loaded) icon = gdk_pixbuf_loader_get_pixbuf(loader);
  if (icon) g_object_ref(icon);
  g_object_unref(loader);
  return icon;
}

// Drawing the logo takes tens of milliseconds, during which this thread could not answer the
// page's first requests; it is drawn on a worker and set once ready.
void set_window_icon_soon(GtkWindow* window, std::span<const EmbeddedFile> files) {
  GTask* task = g_task_new(window, nullptr, [](GObject* source, GAsyncResult* result, gpointer) {
    auto* icon = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    if (!icon) return;
    gtk_window_set_icon(GTK_WINDOW(source), icon);
    g_object_unref(icon);
  }, nullptr);
  g_task_set_task_data(task, new std::span<const EmbeddedFile>(files),
                       [](gpointer p) { delete static_cast<std::span<const EmbeddedFile>*>(p); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* icon = render_window_icon(*static_cast<std::span<const EmbeddedFile>*>(data));
    g_task_return_pointer(task, icon, icon ? g_object_unref : nullptr);
  });
  g_object_unref(task);
}

}  // namespace

std::string desk_stopped_detail(unsigned times_ended, unsigned pause_s) {
  const auto en = times_ended == 2 ? std::string("twice") : std::to_string(times_ended) + " times";
  const auto pt = times_ended == 2 ? std::string("duas vezes") : std::to_string(times_ended) + " vezes";
  const std::string pause = std::to_string(pause_s);
  const std::string per_case = std::to_string(PageEvents::Limits{}.per_case);
  return "Its page ended " + en + " in a short time. Live messages that arrive meanwhile are kept, up to a "
         "case's newest " + per_case + " (older ones are counted), and reach the desk once it is back. It loads "
         "again by itself in " + pause + " seconds.\n\n"
         "A página terminou " + pt + " em pouco tempo. As mensagens ao vivo que chegam entretanto ficam "
         "guardadas, até às " + per_case + " mais recentes de cada caso (as mais antigas são contadas), e chegam "
         "ao desk quando ele voltar. Ele carrega de novo sozinho em " + pause + " segundos.";
}

bool keep_held_live_at_end(GtkWindow* window, bool may_ask) {
  auto* view = static_cast<MainView*>(g_object_get_data(G_OBJECT(window), "lumivane-main-view"));
  if (!view) return true;
  auto kept = keep_held_live(*view->events);
  if (kept) {
    if (*kept > 0) std::fprintf(stderr, "Lumivane: %zu live messages kept for the next sign-in\n", *kept);
    return true;
  }
  const std::size_t count = held_live_count(*view->events);
  if (count == 0) return true;
  const std::string why = kept.error();
  if (!may_ask) {
    std::fprintf(stderr, "Lumivane: %zu live messages could not be kept for the next sign-in and are lost: %s\n",
                 count, why.c_str());
    return true;
  }
  // The shell cannot know the desk's language here, so it speaks both.
  const std::string n = std::to_string(count);
  GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                             "Close and lose %zu live messages? · Fechar e perder %zu mensagens ao vivo?",
                                             count, count);
  const std::string detail =
      n + " live messages the desk has not saved yet cannot be kept for the next sign-in: " + why +
      ". Closing now loses them.\n\n" + n +
      " mensagens ao vivo que o desk ainda não guardou não podem ser mantidas para o próximo início de sessão: " +
      why + ". Fechar agora perde-as.";
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Stay open · Ficar aberto", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Close anyway · Fechar mesmo assim", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  give_clear_focus_ring(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
  give_clear_focus_ring(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
  gtk_window_set_focus_visible(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_title(GTK_WINDOW(dialog), "Lumivane");
  const bool close = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(dialog);
  if (close)
    std::fprintf(stderr, "Lumivane: closed on request; %zu live messages could not be kept: %s\n", count, why.c_str());
  return close;
}

Result<std::string> prepare_private_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail("cannot create " + path + ": " + ec.message());
  if (::chmod(path.c_str(), 0700) != 0) return fail("cannot protect " + path + ": " + std::strerror(errno));
  return path;
}

GtkWindow* create_main_window(GtkApplication* app, const AppContext& context, const WindowOptions& options,
                              std::shared_ptr<PageCallTarget> target) {
  auto* view = new MainView;
  view->context = context;
  view->target = std::move(target);

  WebKitWebContext* web_context = make_web_context(options, view);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumivane", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::lumivane", G_CALLBACK(on_page_message), view);

  view->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  view->replies = std::make_shared<ReplyDesk>(view->view);

  // Events reach the page through its dispatcher, on the main loop, while the view lives.
  auto* weak = new GWeakRef;
  g_weak_ref_init(weak, view->view);
  view->events = std::make_shared<PageEvents>(
      [](std::chrono::milliseconds delay, std::function<void()> task) {
        post_to_main_loop_after(static_cast<unsigned>(delay.count()), std::move(task));
      },
      [weak](const std::string& script, PageEvents::Done done) {
        auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(weak));
        if (!v) return done(false);
        // The answer comes once the page has run the batch (or failed to): the next batch waits for it.
        webkit_web_view_evaluate_javascript(
            v, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<PageEvents::Done> done(static_cast<PageEvents::Done*>(data));
              JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
              if (value) {
                g_object_unref(value);
                return (*done)(true);
              }
              // A web process that died fails its script before the view reports its end: given a
              // moment, that end hands the batch to the next page instead of counting it lost.
              post_to_main_loop_after(kFailedBatchGraceMs, [done = std::move(*done)] { done(false); });
            },
            new PageEvents::Done(std::move(done)));
        g_object_unref(v);
      });
  // Live messages change what the page saves: a page that dies before its save must not lose them.
  view->events->keep_until_saved("telegram-message");
  view->target->context.events = view->events;
  view->target->plugins.events = view->events.get();

  g_signal_connect(view->view, "decide-policy", G_CALLBACK(on_decide_policy), view);
  g_signal_connect(view->view, "context-menu", G_CALLBACK(on_context_menu), view);
  g_signal_connect(view->view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), view);
  g_signal_connect(view->view, "load-changed", G_CALLBACK(on_load_changed), view);
  g_signal_connect(view->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), view);
  if (options.automation) g_signal_connect(view->view, "close", G_CALLBACK(on_view_close), view);
  // Start the page before building the window: the web process launches meanwhile.
  load_page(view->view, context.files);

  GtkWidget* window = gtk_application_window_new(app);
  view->window = GTK_WINDOW(window);
  gtk_widget_set_name(window, context.window.label.c_str());
  gtk_window_set_title(view->window, context.window.title.c_str());
  gtk_window_set_default_size(view->window, context.window.width, context.window.height);
  GdkGeometry hints{};
  hints.min_width = context.window.min_width;
  hints.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(view->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(view->window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_object_set_data_full(G_OBJECT(window), "lumivane-main-view", view, [](gpointer p) {
    delete static_cast<MainView*>(p);
  });
  // A close may hold the window past its destruction (a page call still being cancelled): a pending
  // reload must not load a page into the destroyed view meanwhile.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    auto* view = static_cast<MainView*>(data);
    if (view->reload_timer != 0) g_source_remove(view->reload_timer);
    view->reload_timer = 0;
  }), view);

  gtk_widget_show_all(window);
  gtk_window_present(view->window);
  set_window_icon_soon(view->window, context.files);
  return view->window;
}

}  // namespace lumivane
