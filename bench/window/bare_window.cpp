// The yardstick for the desktop window: a bare WebKitGTK window of our own, with WebKit's
// default settings, showing the same embedded page from memory under the same scheme. It
// reports its first frame drawn with content on standard error exactly as the program does
// ("página dibujada en N ms ..."), so bench/window/startup.mjs can time both the same way.
//
// By default the page's script runs and the frame counted is the first with the builder drawn.
// With --no-script the page's script (and its chunks) is served empty and the frame counted is the
// first with the page's header: what the engine alone costs to show the page's document and sheet.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/assets.h"

namespace {

std::chrono::steady_clock::time_point opened;
bool reported = false;
bool withoutScript = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const tulvar::shell::Asset* asset = tulvar::shell::FindAsset(path);
  // The bare window has no bridge: its /bridge.js is empty; so is the page's script without it,
  // with the chunks it imports (the document names them as module preloads).
  const bool script = path.rfind("/assets/", 0) == 0 && path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0;
  const bool empty = asset == nullptr || (withoutScript && script);
  const std::string_view body = empty ? std::string_view() : asset->body;
  const std::string type = asset != nullptr ? std::string(asset->contentType) : "text/javascript";
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The same probe as the program's: the first animation frame in which the body has content and
// the sheet is applied; with the page's script, once that script has drawn the builder (as it is
// in the program's first frame), since otherwise the static header would be counted before it ran.
constexpr const char* kProbe = R"JS(
(() => {
  const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);
  const frame = () => {
    if (!document.body || !document.body.firstElementChild || document.documentElement.hasAttribute('data-starting') ||
        !document.querySelector('link[rel=stylesheet]')?.sheet ||
        (!window.tulvarBareNoScript && !document.querySelector('.tab.active'))) {
      requestAnimationFrame(frame);
      return;
    }
    post(document.documentElement.getAttribute('lang') + ' ' + (document.documentElement.getAttribute('data-theme') || ''));
  };
  requestAnimationFrame(frame);
})();
)JS";

void frameDrawn(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (reported) return;
  reported = true;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened).count();
  std::string words(text);
  const std::size_t space = words.find(' ');
  std::fprintf(stderr, "página dibujada en %lld ms (idioma %s, tema %s)\n", ms, words.substr(0, space).c_str(),
               space == std::string::npos ? "" : words.substr(space + 1).c_str());
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("tulvar-bare-window");
  gtk_init(&argc, &argv);
  opened = std::chrono::steady_clock::now();
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-script") withoutScript = true;
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "tulvar", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tulvar");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tulvar");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string probeScript = std::string(withoutScript ? "window.tulvarBareNoScript = true;" : "") + kProbe;
  WebKitUserScript* probe = webkit_user_script_new(probeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(frameDrawn), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tulvar");
  gtk_window_set_default_size(GTK_WINDOW(window), 1920, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tulvar://app/index.html");
  gtk_widget_show_all(window);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
