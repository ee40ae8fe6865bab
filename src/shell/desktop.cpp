// The desktop window: GTK 3 with a WebKitGTK web view that loads the page from memory
// under the tulvar:// scheme and answers the page's bridge calls on worker threads.
#include "shell/desktop.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/log.h"
#include "configuration/paths.h"
#include "json/json.h"
#include "shell/bridge.h"
#include "shell/page.h"

namespace tulvar::shell {

namespace {

// The name of the script message channel behind window.tulvar.
constexpr const char* kHandlerName = "tulvar";
// The channel on which the page's document-start script reports to the window itself
// (theme changes, the first frame drawn); no reply.
constexpr const char* kWindowHandlerName = "tulvarWindow";
// The file below the user's data folder where the window keeps the page's last theme.
constexpr const char* kThemeFileName = "window-theme";
// When the user closes the window, the page hands over what it still holds (the builder's
// pending workspace save) before the window goes; a page that does not answer within this
// bound is closed anyway.
constexpr guint kHandOverLimitMs = 2000;
// Once the window is gone, the engine's helper processes end on their own; the network process
// first writes the page's local storage to disk. The program waits for that, up to this bound,
// instead of ending under them (which loses what the page stored in its last moments).
constexpr auto kEngineExitLimit = std::chrono::seconds(3);
constexpr const char* kHandOverCall = R"JS(const handOver = window.tulvarBeforeClose;
if (typeof handOver === 'function') await handOver();
return true;)JS";

// Memory: one local document and no history, so WebKit keeps nothing for later pages
// (no page cache, document-viewer caches). The limit makes the web process give back
// its caches and collect garbage early instead of growing with the machine's memory;
// the figures were chosen by measurement (make bench), with the page still fluid.
constexpr unsigned kWebProcessMemoryLimitMb = 300;
constexpr double kConservativeThreshold = 0.33;
constexpr double kStrictThreshold = 0.5;

// index.html loads /bridge.js in its head, before its bundle; here the bridge object already
// exists by then. What the file does instead: show the last theme from the first frame, and
// hold the content back until the page's script has put it in its language (the page lifts
// data-starting; the load event lifts it whatever happened).
constexpr std::string_view kBridgeFileBody = R"JS(// The desktop shell defines window.tulvar before any script of the page runs.
(() => {
  'use strict';
  const root = document.documentElement;
  const hints = window.tulvarStart;
  if (hints && (hints.theme === 'light' || hints.theme === 'dark')) root.setAttribute('data-theme', hints.theme);
  root.setAttribute('data-starting', '');
  window.addEventListener('load', () => root.removeAttribute('data-starting'), { once: true });
})();
)JS";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

}  // namespace

bool IsAppAddress(std::string_view uri) {
  // The character after the host must end it: "tulvar://app.example/" is another origin.
  const std::string origin(kDesktopOrigin);
  for (const std::string& prefix : {origin + "/", "blob:" + origin + "/"}) {
    if (startsWith(uri, prefix)) return true;
  }
  return uri == origin;
}

std::string_view ThemeBackground(std::string_view theme) { return theme == "light" ? "#dfe8ed" : "#050816"; }

std::string StartScript(const StartHints& hints) {
  // The page's own script reads window.tulvarStart; everything else here only reports.
  // The first frame is the first animation frame in which the body has content: what
  // is on the page then is what the user sees first.
  return std::string(R"JS((() => {
  'use strict';
  Object.defineProperty(window, 'tulvarStart', {
    value: Object.freeze({ language: )JS") +
         json::Quote(hints.language) + ", theme: " + json::Quote(hints.theme == "light" ? "light" : "dark") +
         // Read by JSON.parse, not as an object literal: a "__proto__" key in a node's config stays a key.
         (hints.workspace ? ", workspace: JSON.parse(" + json::Quote(*hints.workspace) + ")" : std::string()) + R"JS( }),
    enumerable: true,
  });
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
         kWindowHandlerName + R"JS(;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  document.addEventListener('theme:changed', (event) => {
    const theme = event.detail && event.detail.theme;
    if (theme === 'light' || theme === 'dark') post({ theme });
  });
  const firstFrame = () => {
    if (!document.body || !document.body.firstElementChild || document.documentElement.hasAttribute('data-starting')) {
      requestAnimationFrame(firstFrame);
      return;
    }
    const root = document.documentElement;
    post({ frame: { language: root.getAttribute('lang') || '', theme: root.getAttribute('data-theme') || '' } });
  };
  requestAnimationFrame(firstFrame);
})();
)JS";
}

std::string BridgeScript() {
  // The handler is taken before any script of the page runs, so nothing the page does
  // later redirects the calls. Arguments travel as one JSON text, results come back as one.
  const std::string channel = std::string("window.webkit.messageHandlers.") + kHandlerName;
  return BridgeScriptOver("  const handler = window.webkit && window.webkit.messageHandlers && " + channel + R"JS(;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const send = async (method, args) => JSON.parse(await post({ method, args: JSON.stringify(args) }));)JS");
}

struct Desktop::State {
  const Bridge* bridge = nullptr;
  PageFiles files;
  std::string policy;  // Content-Security-Policy of every response
  WindowOptions options;
  std::thread::id uiThread;
  std::atomic<std::size_t> running{0};
  // Owned by GTK once shown; cleared when it is destroyed. UI thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* windowStyle = nullptr;  // the window's background, owned
  std::unique_ptr<app::ShellContext> context;
  StartHints hints;
  std::string themePath;  // where the last theme is kept; "" when there is no data folder
  std::chrono::steady_clock::time_point opened;
  bool frameReported = false;
  bool loaded = false;  // the start document has been committed once
  bool askingPage = false;  // a close waits for the page's hand-over
  bool handedOver = false;  // the page has answered (or the bound passed): close for real
};

namespace {

using State = Desktop::State;

// What App::startup receives: the operations the backend may ask of the window. It lives
// as long as the shell's state, since the App keeps a pointer to it.
class WindowContext final : public app::ShellContext {
 public:
  explicit WindowContext(std::weak_ptr<State> state) : state_(std::move(state)) {}

  void Maximise() override;

 private:
  std::weak_ptr<State> state_;
};

// ---- the page's files ----

void finishWithStatus(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serveFile(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !IsAppAddress(uri)) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request) != nullptr ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";

  std::optional<PageFile> file;
  if (path == "/bridge.js") {
    file = PageFile{kBridgeFileBody, "text/javascript; charset=utf-8"};
  } else if (state->files) {
    file = state->files(path);
  }
  if (!file) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }

  // The bytes outlive the Desktop (the embedded page, or a caller's own), so no copy.
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(file->body.data(), static_cast<gssize>(file->body.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string contentType(file->contentType);
  webkit_uri_scheme_response_set_content_type(response.get(), contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", state->policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- where the web view may go ----

// Whether going from one address to the next only moves within the document: the same
// document, another fragment. A reload goes to the very same address.
bool fragmentMove(const char* current, std::string_view next) {
  if (current == nullptr || next.find('#') == std::string_view::npos || next == current) return false;
  const std::string_view now(current);
  return now.substr(0, now.find('#')) == next.substr(0, next.find('#'));
}

gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const State* state = static_cast<const State*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && (startsWith(uri, "data:") || (startsWith(uri, "blob:") && IsAppAddress(uri)))) {
        // The page's generated files (an <a download> of a blob or data address) are
        // saved, never shown in place of the page.
        webkit_policy_decision_download(decision);
      } else if (state->loaded && uri != nullptr && !fragmentMove(webkit_web_view_get_uri(view), uri)) {
        // The page holds the user's unsaved tabs: once it is shown, nothing replaces it,
        // not even itself (a reload, by key or by script, arrives here too).
        log::Line("navegación rechazada: la página ya está abierta");
        webkit_policy_decision_ignore(decision);
      } else if (uri != nullptr && IsAppAddress(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log::Line("navegación rechazada: la dirección no es de la aplicación");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      log::Line("ventana nueva rechazada");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: WebKit's own choice between showing and downloading
  }
}

// ---- the bridge ----

// Owns one reference to a script message's reply and one to the context in which its
// value is made. Both are released where the owner dies, which is always the UI thread.
class ReplyRefs {
 public:
  ReplyRefs(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  ReplyRefs(ReplyRefs&& other) noexcept
      : reply_(std::exchange(other.reply_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}
  ReplyRefs& operator=(ReplyRefs&&) = delete;
  ~ReplyRefs() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  void Settle(const Result<std::string>& result) const {
    if (result) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(context_, result.value().c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, result.error().message().c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct PendingReply {
  ReplyRefs refs;
  Result<std::string> result;
};

// Settling always goes through the main loop: a reply is never touched off the UI thread.
void queueReply(ReplyRefs refs, Result<std::string> result) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingReply*>(data);
        pending->refs.Settle(pending->result);
        return G_SOURCE_REMOVE;
      },
      new PendingReply{std::move(refs), std::move(result)}, [](gpointer data) { delete static_cast<PendingReply*>(data); });
}

std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> property(jsc_value_object_get_property(object, name));
  if (!property || !jsc_value_is_string(property.get())) return std::nullopt;
  GText text(jsc_value_to_string(property.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

gboolean receiveBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<std::shared_ptr<State>*>(data);
  JSCContext* context = jsc_value_get_context(value);

  // The handler is reachable from whatever document the view holds; only the app's own
  // page may call the backend.
  const char* pageUri = state->view != nullptr ? webkit_web_view_get_uri(state->view) : nullptr;
  if (pageUri == nullptr || !IsAppAddress(pageUri) || startsWith(pageUri, "blob:")) {
    log::Line("llamada al puente rechazada: la página no es de la aplicación");
    webkit_script_message_reply_return_error_message(reply, "llamada rechazada: la página no es de la aplicación");
    return TRUE;
  }

  std::optional<std::string> method;
  std::optional<std::string> arguments;
  if (jsc_value_is_object(value)) {
    method = stringProperty(value, "method");
    arguments = stringProperty(value, "args");
  }
  if (!method || !arguments) {
    webkit_script_message_reply_return_error_message(reply, "mensaje del puente no válido");
    return TRUE;
  }

  // One thread per call so that a long run never holds back another call or the window.
  // The thread shares the state only for the count of running calls; the reply goes with
  // it and comes back to the UI thread through queueReply.
  std::shared_ptr<State> keep = state;
  keep->running.fetch_add(1);
  try {
    std::thread([keep, refs = ReplyRefs(reply, context), method = std::move(*method),
                 arguments = std::move(*arguments)]() mutable {
      Result<std::string> result = Fail("error interno del puente");
      try {
        result = keep->bridge->Call(method, arguments);
      } catch (const std::exception& e) {
        log::Line(std::string("error interno del puente: ") + e.what());
      } catch (...) {
        log::Line("error interno del puente");
      }
      queueReply(std::move(refs), std::move(result));
      keep->running.fetch_sub(1);
    }).detach();
  } catch (const std::exception& e) {
    // The thread never started: its references were dropped here, on the UI thread.
    keep->running.fetch_sub(1);
    log::Line(std::string("no se pudo iniciar la llamada al puente: ") + e.what());
    webkit_script_message_reply_return_error_message(reply, "no se pudo iniciar la llamada");
  }
  return TRUE;
}

// ---- what the page tells the window ----

bool fromAppPage(const State& state) {
  const char* pageUri = state.view != nullptr ? webkit_web_view_get_uri(state.view) : nullptr;
  return pageUri != nullptr && IsAppAddress(pageUri) && !startsWith(pageUri, "blob:");
}

// The window and the web view show the theme's background wherever the page has not
// drawn yet: at start, and while a resize is being caught up.
void paintBackground(State& state, std::string_view theme) {
  const std::string colour(ThemeBackground(theme));
  GdkRGBA rgba{};
  if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
  if (state.view != nullptr) webkit_web_view_set_background_color(state.view, &rgba);
  if (state.windowStyle != nullptr) {
    const std::string css = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(state.windowStyle, css.c_str(), -1, nullptr);
  }
}

std::string readStoredTheme(const std::string& path) {
  if (path.empty()) return "dark";
  gchar* contents = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) return "dark";
  const std::string theme = std::string_view(contents).substr(0, 5) == "light" ? "light" : "dark";
  g_free(contents);
  return theme;
}

void storeTheme(State& state, const std::string& theme) {
  if (state.themePath.empty() || theme == state.hints.theme) return;
  state.hints.theme = theme;
  GText folder(g_path_get_dirname(state.themePath.c_str()));
  g_mkdir_with_parents(folder.get(), 0755);
  // g_file_set_contents writes a temporary file and renames it over the old one.
  GError* error = nullptr;
  if (!g_file_set_contents(state.themePath.c_str(), theme.c_str(), -1, &error)) {
    log::Line(std::string("no se pudo guardar el tema de la ventana: ") + error->message);
    g_error_free(error);
  }
}

// WebKitGTK 4.1 hands plain script messages over as a WebKitJavascriptResult.
void receiveWindowMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  State& state = *static_cast<State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!fromAppPage(state) || !jsc_value_is_object(value)) return;
  if (std::optional<std::string> theme = stringProperty(value, "theme")) {
    if (*theme != "light" && *theme != "dark") return;
    paintBackground(state, *theme);
    storeTheme(state, *theme);
    return;
  }
  GObjectPtr<JSCValue> frame(jsc_value_object_get_property(value, "frame"));
  if (!frame || !jsc_value_is_object(frame.get()) || state.frameReported) return;
  state.frameReported = true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.opened);
  log::Line("página dibujada en " + std::to_string(elapsed.count()) + " ms (idioma " +
            stringProperty(frame.get(), "language").value_or("") + ", tema " +
            stringProperty(frame.get(), "theme").value_or("") + ")");
}

// ---- the page's downloads ----

// A download is written only where the user chose in the save dialog; cancelling the
// dialog cancels the download, and nothing is left anywhere.
gboolean decideDownloadDestination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  State& state = *static_cast<State*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Guardar archivo", state.window != nullptr ? GTK_WINDOW(state.window) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancelar", GTK_RESPONSE_CANCEL,
                                                  "_Guardar", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, downloads != nullptr ? downloads : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, suggested != nullptr && *suggested != '\0' ? suggested : "descarga");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     auto* pending = static_cast<WebKitDownload*>(data);
                     GText uri(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(self)) : nullptr);
                     if (uri) {
                       // The dialog has asked before replacing a file.
                       webkit_download_set_allow_overwrite(pending, TRUE);
                       webkit_download_set_destination(pending, uri.get());
                     } else {
                       webkit_download_cancel(pending);
                     }
                     g_object_unref(pending);
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   g_object_ref(download));
  gtk_widget_show(dialog);
  return TRUE;
}

void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decideDownloadDestination), data);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
                       log::Line(std::string("descarga fallida: ") + error->message);
                     }
                   }),
                   nullptr);
}

// ---- the engine's own menu ----

// The page opens its own menus (canvas, tree, tabs); the engine's (Back, Reload, ...)
// would only throw the page away. With the inspector on, its one entry stays.
gboolean filterContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  const State& state = *static_cast<const State*>(data);
  if (!state.options.inspector) return TRUE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      webkit_context_menu_remove(menu, entry);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log::Line(reason == WEBKIT_WEB_PROCESS_CRASHED ? "el proceso de la página terminó de forma inesperada"
                                                 : "el proceso de la página terminó por falta de memoria");
}

void WindowContext::Maximise() {
  std::shared_ptr<State> state = state_.lock();
  if (!state) return;
  if (std::this_thread::get_id() == state->uiThread) {
    if (state->window != nullptr) gtk_window_maximize(GTK_WINDOW(state->window));
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        State* s = static_cast<std::shared_ptr<State>*>(data)->get();
        if (s->window != nullptr) gtk_window_maximize(GTK_WINDOW(s->window));
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<State>(std::move(state)),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

// ---- closing ----

// One close in progress: settled by the page's answer or by the bound, whichever comes first.
struct HandOver {
  std::weak_ptr<State> state;
  guint timer = 0;
  bool settled = false;
};
using HandOverPtr = std::shared_ptr<HandOver>;

void settleHandOver(const HandOverPtr& handOver) {
  if (handOver->settled) return;
  handOver->settled = true;
  if (handOver->timer != 0) g_source_remove(handOver->timer);
  handOver->timer = 0;
  std::shared_ptr<State> state = handOver->state.lock();
  if (!state || state->window == nullptr) return;
  state->handedOver = true;
  gtk_window_close(GTK_WINDOW(state->window));
}

// The window manager's close (and Desktop::Close) arrive here first. The window stays until
// the page has handed over what it holds; then the same close goes through.
gboolean askPageBeforeClose(GtkWidget*, GdkEvent*, gpointer data) {
  std::shared_ptr<State>& state = *static_cast<std::shared_ptr<State>*>(data);
  if (state->handedOver || state->view == nullptr || !state->loaded || !fromAppPage(*state)) return FALSE;
  if (state->askingPage) return TRUE;
  state->askingPage = true;
  auto handOver = std::make_shared<HandOver>();
  handOver->state = state;
  handOver->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kHandOverLimitMs,
      [](gpointer data) -> gboolean {
        const HandOverPtr& h = *static_cast<HandOverPtr*>(data);
        h->timer = 0;
        if (!h->settled) log::Line("la página no entregó lo pendiente a tiempo; la ventana se cierra igual");
        settleHandOver(h);
        return G_SOURCE_REMOVE;
      },
      new HandOverPtr(handOver), [](gpointer data) { delete static_cast<HandOverPtr*>(data); });
  webkit_web_view_call_async_javascript_function(
      state->view, kHandOverCall, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<HandOverPtr> h(static_cast<HandOverPtr*>(data));
        GError* error = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
        if (error != nullptr) {
          log::Line(std::string("la página no pudo entregar lo pendiente: ") + error->message);
          g_error_free(error);
        }
        settleHandOver(*h);
      },
      new HandOverPtr(handOver));
  return TRUE;
}

// The engine's helper processes (WebKitWebProcess, WebKitNetworkProcess) that this process
// started and that have not ended yet.
std::vector<pid_t> engineProcesses() {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid = 0; children >> pid;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      // "pid (comm) state ...": a zombie has ended.
      const std::size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) continue;
      if (line.compare(open + 1, 6, "WebKit") == 0 && line[close + 2] != 'Z') found.push_back(pid);
    }
  }
  return found;
}

void waitForEngineProcesses() {
  const auto end = std::chrono::steady_clock::now() + kEngineExitLimit;
  while (!engineProcesses().empty()) {
    if (std::chrono::steady_clock::now() > end) {
      log::Line("los procesos del motor web no terminaron a tiempo");
      return;
    }
    // The main loop reaps them and carries the engine's last messages.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- the window ----

WebKitWebView* makeWebView(std::shared_ptr<State>& state) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kStrictThreshold);
  // The network process takes its settings once, before it starts.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  // A context of our own keeps the scheme and its security rules to this view.
  GObjectPtr<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kDesktopScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serveFile, state.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // Secure, so that the page counts as a secure context and 'self' in its policy covers it;
  // CORS-enabled, so that its module script loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(context.get(), "download-started", G_CALLBACK(downloadStarted), state.get());
  if (state->options.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "tulvar");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The session drives the one window there is.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          return static_cast<State*>(data)->view;
                                        }),
                                        data);
                     }),
                     state.get());
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string pattern = std::string(kDesktopOrigin) + "/*";
  const char* const allowList[] = {pattern.c_str(), nullptr};
  for (const std::string& script : {BridgeScript(), StartScript(state->hints)}) {
    WebKitUserScript* userScript = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content.get(), userScript);
    webkit_user_script_unref(userScript);
  }
  g_signal_connect_data(content.get(), (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                        G_CALLBACK(receiveBridgeMessage), new std::shared_ptr<State>(state),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName, nullptr);
  g_signal_connect(content.get(), (std::string("script-message-received::") + kWindowHandlerName).c_str(),
                   G_CALLBACK(receiveWindowMessage), state.get());
  webkit_user_content_manager_register_script_message_handler(content.get(), kWindowHandlerName);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  g_object_set(settings.get(), "enable-developer-extras", state->options.inspector ? TRUE : FALSE,
               "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE,
               // One document that never navigates: nothing to keep for going back.
               "enable-page-cache", FALSE,
               // The page is plain layout and a canvas of DOM nodes; software drawing keeps
               // the web process free of a GL context and its buffers.
               "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
               // Features the page never uses, so their machinery is never started.
               "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-mediasource", FALSE,
               "enable-encrypted-media", FALSE, "enable-media-stream", FALSE,
               "enable-back-forward-navigation-gestures", FALSE,
               // Under automation the page's console goes to standard output, where the
               // tests in this engine look for errors.
               "enable-write-console-messages-to-stdout", state->options.automation ? TRUE : FALSE, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                            content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                            state->options.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), state.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(filterContextMenu), state.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<State*>(data)->loaded = true;
                   }),
                   state.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated), nullptr);
  // A WebDriver session that ends closes its browsing context: that is this window.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     if (s->window != nullptr) gtk_window_close(GTK_WINDOW(s->window));
                   }),
                   state.get());
  return view;
}

}  // namespace

Desktop::Desktop(const Bridge& bridge, PageFiles files, WindowOptions options) : state_(std::make_shared<State>()) {
  state_->bridge = &bridge;
  state_->files = std::move(files);
  std::optional<PageFile> index = state_->files ? state_->files("/index.html") : std::nullopt;
  state_->policy = PagePolicy(index ? index->body : std::string_view());
  state_->options = std::move(options);
}

Desktop::~Desktop() = default;

std::size_t Desktop::RunningCalls() const { return state_->running.load(); }

void Desktop::Close() {
  auto* keep = new std::shared_ptr<State>(state_);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        State* state = static_cast<std::shared_ptr<State>*>(data)->get();
        if (state->window != nullptr) gtk_window_close(GTK_WINDOW(state->window));
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

Error Desktop::Run(app::App& app) {
  // The program's name places the page's local storage in the data folder
  // (~/.local/share/tulvar); GLib takes it once per process.
  static std::once_flag named;
  std::call_once(named, [this] {
    g_set_prgname(configuration::kDataFolderName);
    g_set_application_name(state_->options.title.c_str());
  });
  if (!gtk_init_check(nullptr, nullptr)) {
    return Fail("no se pudo abrir la ventana: no hay pantalla disponible");
  }
  State& state = *state_;
  state.uiThread = std::this_thread::get_id();
  state.opened = std::chrono::steady_clock::now();
  // The page's first frame shows the configured language and the last theme: the page
  // reads both from window.tulvarStart before its own first paint.
  state.hints.language = app.GetConfiguration().Lenguaje;
  if (Result<std::string> data = configuration::DataDir()) state.themePath = *data + "/" + kThemeFileName;
  state.hints.theme = readStoredTheme(state.themePath);
  // The kept tabs go with the page from its first script on: the first drawn page shows them,
  // without a bridge round trip in between.
  if (Result<std::string> workspace = state.bridge->Call("GetWorkspace", "[]")) state.hints.workspace = std::move(*workspace);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state.window = window;
  state.windowStyle = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(state.windowStyle),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_window_set_title(GTK_WINDOW(window), state.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), state.options.width, state.options.height);
  GdkGeometry limits{};
  limits.min_width = state.options.minWidth;
  limits.min_height = state.options.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  g_signal_connect_data(window, "delete-event", G_CALLBACK(askPageBeforeClose), new std::shared_ptr<State>(state_),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); },
                        GConnectFlags(0));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                     gtk_main_quit();
                   }),
                   &state);

  WebKitWebView* view = makeWebView(state_);
  state.view = view;
  paintBackground(state, state.hints.theme);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  const std::string start = std::string(kDesktopOrigin) + state.options.startPath;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  state.context = std::make_unique<WindowContext>(state_);
  app.startup(*state.context);
  gtk_main();
  waitForEngineProcesses();
  app.shutdown(*state.context);
  g_clear_object(&state.windowStyle);
  return {};
}

}  // namespace tulvar::shell
