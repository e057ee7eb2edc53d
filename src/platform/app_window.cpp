/*
 * Builds the GTK window around a WebKitGTK view and carries the traffic between the page and the
 * native side. Page messages enter through the script message handler and go on to the shell
 * services or the command dispatcher; native events go back as scripts evaluated in the view, and
 * the page's own files are answered through its URI scheme. build() has to succeed before
 * load_page() and show() have anything to work on. GTK owns the widgets: view_ and window_ are
 * cleared when the window is destroyed, which is why methods test them first. In smoke test mode
 * the same class drives a scripted round trip and reports it on stdout.
 */
#include "src/platform/app_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "src/platform/glib_owned.h"
#include "src/platform/ipc.h"
#include "src/platform/page_reply.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::platform {

using nlohmann::json;

namespace {

constexpr const char* kTarget = "kavro::window";
// The same name is written out in the signal detail in build() and as messageHandlers.kavro in the
// page scripts, so a change has to be made in all of these places.
constexpr const char* kHandlerName = "kavro";
constexpr double kResizeBorder = 5;

// Elements marked with this attribute move the window when pressed and
// maximise it on a double click; only the marked element itself counts, so
// buttons inside a title bar keep working.
constexpr const char* kDragRegionScript = R"JS(
(function () {
  if (window !== window.top) return;
  function post(cmd) {
    window.webkit.messageHandlers.kavro.postMessage(JSON.stringify({shell: 'window', cmd: cmd}));
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-kavro-drag-region')) return;
    e.preventDefault();
    post(e.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging');
  }, true);
})();
)JS";

// The smoke test's round trip through the real channel, page side. It runs
// before the page's own scripts, so its calls are the first to arrive, and it
// keeps a copy of every event while passing it on to the page's listener.
constexpr const char* kSmokeStart = R"JS(
(function () {
  if (window !== window.top) return;
  const post = (m) => window.webkit.messageHandlers.kavro.postMessage(JSON.stringify(m)).then(JSON.parse);
  const events = [];
  let pageListener;
  const capture = (name, payload) => {
    events.push([name, payload]);
    if (typeof pageListener === 'function') pageListener(name, payload);
  };
  Object.defineProperty(window, '__KAVRO_EVENT__', {configurable: true, get: () => capture, set: (f) => { pageListener = f; }});
  window.__kavroSmokeEvents = events;
  window.__kavroSmoke = (async () => {
    const out = {};
    out.first = await post({cmd: 'take_pending_file', args: {}});
    out.second = await post({cmd: 'take_pending_file'});
    out.missing = await post({cmd: 'nosuch', args: {}});
    out.bytes = await post({cmd: 'take_pending_file', bytes: true});
    out.temp = await post({shell: 'path', cmd: 'resolve_directory', args: {directory: 'temp'}});
    out.outside = await post({shell: 'fs', cmd: 'read_file', args: {path: '/etc/hostname'}});
    out.notPermitted = await post({shell: 'window', cmd: 'set_title', args: {title: 'x'}});
    out.fullscreen = await post({shell: 'window', cmd: 'is_fullscreen'});
    out.origin = location.origin;
    try { new Function('return 1')(); out.evalPolicy = 'allowed'; } catch (e) { out.evalPolicy = 'refused'; }
    try { localStorage.setItem('kavro-smoke', 'yes'); out.storage = localStorage.getItem('kavro-smoke'); }
    catch (e) { out.storage = String(e); }
    return JSON.stringify(out);
  })();
})();
)JS";

// Waits for the promise the start script left on the window, then adds the title. The title is
// read here because the start script runs before the document has been parsed.
constexpr const char* kSmokePhase1 = R"JS(
const out = JSON.parse(await window.__kavroSmoke);
out.title = document.title;
return JSON.stringify(out);
)JS";

// Looks for an "open-file" event every 20 ms for at most 60 seconds, then returns whatever was
// captured, with or without that event. The limit is half of the 120 second timer set in build().
constexpr const char* kSmokePhase2 = R"JS(
const deadline = Date.now() + 60000;
while (!window.__kavroSmokeEvents.some((e) => e[0] === 'open-file') && Date.now() < deadline)
  await new Promise((r) => setTimeout(r, 20));
return JSON.stringify(window.__kavroSmokeEvents);
)JS";

// The flush matters because several callers end the process with std::_Exit right afterwards, and
// that does not write out buffered output.
void smoke_line(const char* tag, const std::string& text) {
  std::printf("%s %s\n", tag, text.c_str());
  std::fflush(stdout);
}

// The signal handlers are lambdas without captures, turned into plain C callbacks, so the window
// reaches them through the user data pointer.
AppWindow* self_of(gpointer data) { return static_cast<AppWindow*>(data); }

using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;
using SoupHeadersPtr = Owned<SoupMessageHeaders, soup_message_headers_unref>;

// The tests' local service API is trusted through a CA of theirs, which the
// web view's network process cannot be given: the service's certificate is
// checked against that CA (and the service's address) here, and exactly that
// certificate is then allowed for the host.
bool allow_local_service(WebKitWebContext* context, const std::string& origin, const std::string& ca_file,
                         std::string* why) {
  // The connection below is made by this function itself, with blocking calls, before the page is
  // loaded. On failure `why` is filled and the web context is left unchanged.
  const std::string prefix = "https://";
  if (origin.rfind(prefix, 0) != 0) {
    *why = "not an HTTPS origin: " + origin;
    return false;
  }
  const std::string address = origin.substr(prefix.size());
  GErrorPtr error;
  // Reads `error` at the moment it is called, so the text comes from the step that has just
  // failed. It returns false so that callers can return its result directly.
  auto failed = [&](const char* what) {
    *why = std::string(what) + ": " + message_of(error, "unknown failure");
    return false;
  };
  GObjectPtr<GTlsDatabase> database(g_tls_file_database_new(ca_file.c_str(), out(error)));
  if (!database) return failed("the CA file cannot be read");
  // 443 is the port used when the address names none: "localhost:8443" keeps 8443, "localhost"
  // gets 443.
  GObjectPtr<GSocketConnectable> identity(g_network_address_parse(address.c_str(), 443, out(error)));
  if (!identity) return failed("the address cannot be read");
  GObjectPtr<GSocketClient> client(g_socket_client_new());
  // Ten seconds bounds the socket's blocking operations, because build() waits for this function
  // and the window cannot appear before it returns.
  g_socket_client_set_timeout(client.get(), 10);
  GObjectPtr<GSocketConnection> tcp(g_socket_client_connect(client.get(), identity.get(), nullptr, out(error)));
  if (!tcp) return failed("the service cannot be reached");
  // The identity is passed along so that the handshake checks the certificate's name against the
  // address, besides checking who issued it.
  GObjectPtr<GIOStream> tls(g_tls_client_connection_new(G_IO_STREAM(tcp.get()), identity.get(), out(error)));
  if (!tls) return failed("no TLS connection");
  // Has to be set before the handshake. It replaces the system's default authorities for this
  // connection, so a certificate counts only if it leads to the given CA file.
  g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), database.get());
  const bool trusted = g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, out(error));
  if (trusted) {
    // The peer certificate belongs to the connection; the web context takes its own reference.
    const char* host = g_network_address_get_hostname(G_NETWORK_ADDRESS(identity.get()));
    webkit_web_context_allow_tls_certificate_for_host(
        context, g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.get())), host);
  }
  // No error slot is passed here, so `error` still holds the handshake's reason when the next line
  // reports it.
  g_io_stream_close(tls.get(), nullptr, nullptr);
  return trusted || failed("the service's certificate is refused");
}

}  // namespace

// --- Events ------------------------------------------------------------------------

void WindowEvents::attach(AppWindow* window) {
  // While window_ is null, emit() and focus_main_window() do nothing. Events sent before this call
  // has run are dropped, not queued.
  std::lock_guard lock(mutex_);
  window_ = window;
}

void WindowEvents::emit(const std::string& event, const json& payload) {
  // Name and payload are captured as copies, since the caller's values may be gone when the work
  // runs. `this` is captured as a plain pointer, so the object must outlive any posted work; run()
  // keeps it until the process ends.
  run_on_main_thread([this, event, payload] {
    AppWindow* w;
    {
      // The window is looked up when the work runs, not when it was posted. The lock covers just
      // this read and is released before delivery, so code reached from there can take the mutex
      // again.
      std::lock_guard lock(mutex_);
      w = window_;
    }
    if (w) w->deliver_event(event, payload);
  });
}

void WindowEvents::focus_main_window() {
  run_on_main_thread([this] {
    AppWindow* w;
    {
      std::lock_guard lock(mutex_);
      w = window_;
    }
    if (w) w->present();
  });
}

std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    GErrorPtr error;
    GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, out(error)));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

// --- Building ----------------------------------------------------------------------

bool AppWindow::build(std::string* why) {
  // GTK must be initialised before this runs. On failure `why` holds the reason and the caller
  // treats it as fatal, so the early returns do not undo what was already set up.
  const AppConfig& c = *o_.config;
  std::string data_dir = o_.dirs.webview + "/data", cache_dir = o_.dirs.webview + "/cache";
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> owned_context(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = owned_context.get();
  if (!context) {
    *why = "the web context could not be created";
    return false;
  }
  // Registered before any load, since entry_url() uses this scheme. The handler gets `this` with
  // no destroy notification, so the AppWindow must outlive the web context.
  webkit_web_context_register_uri_scheme(
      context, c.page.scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { self_of(self)->serve_scheme_request(request); }, this,
      nullptr);
  // Applies just when both a replacement service origin and a CA file are configured. A refusal is
  // logged and the window is still built.
  if (c.page_service_api_origin && c.account.http.ca_file) {
    std::string refused;
    if (!allow_local_service(context, *c.page_service_api_origin, *c.account.http.ca_file, &refused))
      logging::warn(kTarget, "the local service API is not trusted: {}", refused);
  }
  // WebKit knows nothing about a custom scheme by itself: the first registration makes it count as
  // secure, as HTTPS does, and the second lets CORS requests be made to it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, c.page.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, c.page.scheme.c_str());

  GObjectPtr<WebKitUserContentManager> owned_content(webkit_user_content_manager_new());
  WebKitUserContentManager* content = owned_content.get();
  // The variant with a reply makes postMessage in the page return a promise, which is settled by
  // the answer given in on_message().
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    *why = "the script message handler could not be registered";
    return false;
  }
  g_signal_connect(content, "script-message-with-reply-received::kavro",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     self_of(self)->on_message(value, reply);
                     // TRUE tells WebKit that the message is taken care of, so the reply may
                     // follow later, after this handler has returned.
                     return TRUE;
                   }),
                   this);
  // Both scripts run at document start in the top frame, ahead of the page's own scripts. The
  // smoke script depends on this: it must define the event property before the page assigns its
  // listener.
  auto add_script = [content](const char* source) {
    UserScriptPtr script(webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());  // takes its own reference
  };
  add_script(kDragRegionScript);
  if (o_.smoke_test) add_script(kSmokeStart);

  // Done before the view exists. The flag is passed once more to the view's constructor below,
  // because that property can be set only while the view is being created.
  if (o_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       self_of(self)->on_automation_started(session);
                     }),
                     this);
  }
  // The view takes its own references to the context and the content manager;
  // the window container takes the view's floating one.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", o_.automation, nullptr));
  if (!view) {
    *why = "the web view could not be created";
    return false;
  }
  view_ = WEBKIT_WEB_VIEW(view);
  // Replies can be given long after the message arrived. They go through this object, which
  // on_destroyed() detaches when the view goes away.
  reply_contexts_ = std::make_unique<ReplyContexts>(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Together with the navigation policy below this keeps the page to its one window; the two
  // settings after it deny file URLs any wider access.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (o_.smoke_test) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     // This test has to come first: a response decision is not a navigation
                     // decision, so the cast below would not fit it. FALSE leaves the choice to
                     // WebKit.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // One window, one page: nothing opens new windows or leaves the page's origin.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri ||
                         !self_of(self)->allow_navigation(uri)) {
                       logging::warn(kTarget, "refused navigation to {}", uri ? uri : "(none)");
                       // Ignoring the decision and returning TRUE settles it here. Returning
                       // FALSE, as for permitted addresses, lets WebKit's default go ahead with
                       // the navigation.
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED) self_of(self)->on_load_finished();
                   }),
                   this);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                     logging::warn(kTarget, "page load failed: {}: {}", uri ? uri : "", error ? error->message : "");
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     // The text is the rest of a sentence that on_web_process_gone() starts with
                     // "the web process".
                     self_of(self)->on_web_process_gone(reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                                        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                            ? "exceeded its memory limit"
                                                            : "was terminated");
                   }),
                   this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     return self_of(self)->on_button_press(e);
                   }),
                   this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                     self_of(self)->on_button_release();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                     return self_of(self)->on_motion(e);
                   }),
                   this);
  if (c.window.drag_drop) {
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer self) { self_of(self)->on_drag_data(ctx, data); }),
                     this);
    // The drop and its data are separate signals, and either may come first; on_drag_data() and
    // on_drag_drop() pair them up.
    g_signal_connect(view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint, guint, gpointer self) -> gboolean {
                       self_of(self)->on_drag_drop(ctx);
                       return FALSE;  // the page gets its own drop as well
                     }),
                     this);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, c.window.title.c_str());
  gtk_window_set_default_size(win, c.window.width, c.window.height);
  // Of this structure only the minimum size counts, because the flag passed with it names no other
  // hint.
  GdkGeometry hints{};
  hints.min_width = c.window.min_width;
  hints.min_height = c.window.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (c.window.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(win, c.window.decorations);
  gtk_window_set_resizable(win, c.window.resizable);
  gtk_window_set_deletable(win, c.window.closable);
  gtk_window_set_keep_above(win, c.window.always_on_top);
  gtk_window_set_keep_below(win, c.window.always_on_bottom);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, c.window.focus);
  if (c.window.maximized) gtk_window_maximize(win);
  if (c.window.fullscreen) gtk_window_fullscreen(win);
  gtk_container_add(GTK_CONTAINER(window_), view);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     self_of(self)->on_window_state(e->new_window_state);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) { self_of(self)->on_destroyed(); }), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return self_of(self)->on_delete_request();
                   }),
                   this);

  if (o_.smoke_test) {
    // Backstop for a round trip that hangs. A page that had loaded makes it a failure with exit
    // code 1; one that never loaded makes it a skip with 77. Both branches end the process, so no
    // value is returned.
    g_timeout_add_seconds(120, +[](gpointer self) -> gboolean {
      if (self_of(self)->page_loaded_) {
        smoke_line("KAVRO_SMOKE_FAIL", "the round trip did not complete");
        std::_Exit(1);
      }
      smoke_line("KAVRO_SMOKE_SKIP", "the page did not load: the web process could not start");
      std::_Exit(77);
    }, this);
  }
  return true;
}

void AppWindow::load_page() {
  if (view_) webkit_web_view_load_uri(view_, o_.config->page.entry_url().c_str());
}

void AppWindow::show() {
  if (!window_) return;
  gtk_widget_show_all(window_);
  // Presenting asks for the focus, so a configuration without focus stops at showing the widgets.
  if (o_.config->window.focus) gtk_window_present(GTK_WINDOW(window_));
}

bool AppWindow::allow_navigation(const std::string& uri) const {
  std::string origin = o_.config->page.origin();
  return uri == origin || uri.rfind(origin + "/", 0) == 0 || uri == "about:blank" || uri == "about:srcdoc";
}

// --- The page's calls --------------------------------------------------------------

// The message's value is read here and let go: nothing of it, its context
// included, is kept past this call.
void AppWindow::on_message(void* value_ptr, void* reply_ptr) {
  auto* value = static_cast<JSCValue*>(value_ptr);
  // Made before any check, so that every path below either answers or passes `answer` on. A path
  // that did neither would leave the page's promise without a result.
  commands::ReplyFn answer = page_reply(static_cast<WebKitScriptMessageReply*>(reply_ptr), *reply_contexts_);
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // The address is read again for each message. A view that is gone or has no address yet is
  // refused just like a foreign page.
  if (!uri || !allow_navigation(uri)) return answer({false, json("IPC call from a page that is not Kavro's")});
  if (!jsc_value_is_string(value)) return answer({false, json("IPC message is not a JSON text")});
  GCharPtr raw(jsc_value_to_string(value));
  std::string text = raw ? raw.get() : "";
  raw.reset();
  auto request = ipc::parse_request(text);
  if (auto* m = std::get_if<ipc::Malformed>(&request)) return answer({false, json(m->reason)});
  if (auto* s = std::get_if<ipc::ShellCall>(&request)) {
    if (!shell_) return answer({false, json("shell services are not available")});
    return shell_->handle(o_.config->window.label, s->service, s->command, s->args, answer, s->duplicate);
  }
  // The other two alternatives have returned by now. std::get throws if the variant holds anything
  // else, so a new kind of request needs its own branch above.
  auto& call = std::get<ipc::CommandCall>(request);
  o_.dispatcher->invoke(call.name, std::move(call.payload), answer);
}

void AppWindow::deliver_event(const std::string& name, const json& payload) {
  // Events that arrive after the window was destroyed are dropped.
  if (!view_) return;
  std::string script = ipc::event_script(name, payload);
  // No callback is given, so an exception thrown by the page's listener is not reported back here.
  // The length is passed in bytes, which spares WebKit measuring the text.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void AppWindow::serve_scheme_request(void* request_ptr) {
  auto* request = static_cast<WebKitURISchemeRequest*>(request_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = o_.config->page.origin();
  PageResponse r;
  // The scheme alone is not enough: an address under it with another host gets a plain 404 before
  // any asset is looked up.
  if (!uri || std::string(uri).rfind(origin + "/", 0) != 0) {
    r.status = 404;
    r.mime_type = "text/plain; charset=utf-8";
    r.body = "Not found";
  } else {
    r = serve_page_asset(webkit_uri_scheme_request_get_path(request), o_.config->page.entry, o_.config->csp_text(),
                         o_.assets, o_.config->page_service_api_origin);
  }
  // The bytes are a copy of the body: the stream may be read after r is gone.
  const auto length = static_cast<gint64>(r.body.size());
  GBytesPtr bytes(g_bytes_new(r.body.data(), r.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), r.mime_type.c_str());
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers.get(), k.c_str(), v.c_str());
  soup_message_headers_set_content_type(headers.get(), r.mime_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- Window control ----------------------------------------------------------------

void AppWindow::present() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void AppWindow::set_fullscreen(bool on) {
  if (!window_) return;
  on ? gtk_window_fullscreen(GTK_WINDOW(window_)) : gtk_window_unfullscreen(GTK_WINDOW(window_));
  // Set ahead of the confirmation so that code reading the flag right after this call sees the
  // requested state.
  fullscreen_ = on;  // the window manager confirms through window-state-event
}

void AppWindow::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void AppWindow::toggle_maximize() {
  if (!window_) return;
  // maximized_ is left alone here; on_window_state() updates it when the window's state has really
  // changed.
  maximized_ ? gtk_window_unmaximize(GTK_WINDOW(window_)) : gtk_window_maximize(GTK_WINDOW(window_));
}

void AppWindow::close() {
  // The page's own close: it has already asked about unsaved work.
  close_confirmed_ = true;
  // This comes back as a delete-event. on_delete_request() then finds close_confirmed_ set and
  // lets the window be destroyed, without asking the page a second time.
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

// The page answers true from its "shell://close-requested" listener when it
// takes over (asks save/discard/cancel, then calls window.close itself). A page
// that is not loaded, has no listener or fails lets the window close at once,
// so a broken page can never keep the window open.
bool AppWindow::on_delete_request() {
  // FALSE lets GTK go on and destroy the window, which leads to on_destroyed() and the end of the
  // main loop.
  if (close_confirmed_ || !page_loaded_ || !view_) return FALSE;
  // The comparison with true is strict: a listener that returns nothing, or a promise, counts as
  // not taking over. A listener that has work to do must therefore return true at once and finish
  // later.
  static const char* kScript =
      "(function(){var f=window.__KAVRO_EVENT__;if(typeof f!=='function')return false;"
      "try{return f('shell://close-requested',null)===true;}catch(e){return false;}})()";
  webkit_web_view_evaluate_javascript(
      view_, kScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        GErrorPtr error;
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
        // A failed evaluation leaves `value` null. That and any result that is not a boolean are
        // read as "no", so the window closes.
        self_of(self)->on_close_answer(value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()));
      },
      this);
  // Keeps the window open while the page's answer is on its way; on_close_answer() decides from
  // there.
  return TRUE;
}

void AppWindow::on_close_answer(bool page_took_it) {
  // If the page took over, nothing happens here and the window stays until the page calls close
  // itself.
  if (!page_took_it) close();
}

void AppWindow::set_clipboard_text(const std::string& text) {
  // The length is in bytes, not characters, which is what GTK expects for UTF-8 text.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
}

bool AppWindow::start_dragging() {
  // The page's request arrives some time after the press that caused it. If the button is no
  // longer held, a move must not begin, since no release would follow to end it.
  if (!window_ || !button_held_) return false;
  button_held_ = false;  // the window manager owns the pointer from here
  // The window manager needs the button, screen position and time of the real press, so the values
  // saved by on_button_press() are used and not the pointer's present ones.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_button_), static_cast<gint>(press_x_root_),
                             static_cast<gint>(press_y_root_), press_time_);
  return true;
}

void AppWindow::on_window_state(unsigned state) {
  // Both flags are taken from the complete new state, so changes made outside this class, for
  // example with the window manager's own shortcuts, are picked up too.
  fullscreen_ = state & GDK_WINDOW_STATE_FULLSCREEN;
  maximized_ = state & GDK_WINDOW_STATE_MAXIMIZED;
}

// The frameless window has no border to grab: the outermost pixels of the
// page resize it.
int AppWindow::resize_edge(double x, double y) const {
  // -1 means "no edge". GDK's edge values start at 0, so callers test for >= 0. A maximised,
  // fullscreen or fixed-size window has no resize strip.
  if (!window_ || maximized_ || fullscreen_ || !o_.config->window.resizable) return -1;
  int w = gtk_widget_get_allocated_width(window_), h = gtk_widget_get_allocated_height(window_);
  // In a window of 800 by 600 the right strip starts at x = 795 and the bottom one at y = 595. A
  // point at (797, 3) is both right and top, giving the north-east corner. Corners are tested
  // first, because a single side would match there as well.
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder, top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return -1;
}

bool AppWindow::on_button_press(void* event) {
  auto* e = static_cast<GdkEventButton*>(event);
  // GDK reports a double click as an extra event besides the plain presses; skipping it keeps the
  // saved press values those of a real press.
  if (e->type != GDK_BUTTON_PRESS) return FALSE;
  int edge = e->button == 1 ? resize_edge(e->x, e->y) : -1;
  if (edge >= 0) {
    // The window manager takes over the pointer here. TRUE keeps the press from the page, so a
    // button or drag region lying under the strip does not react.
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), static_cast<GdkWindowEdge>(edge), static_cast<gint>(e->button),
                                 static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
    return TRUE;
  }
  // Saved for start_dragging(). FALSE lets the press through to the page, whose script is what
  // asks for the move.
  button_held_ = true;
  press_button_ = e->button;
  press_x_root_ = e->x_root;
  press_y_root_ = e->y_root;
  press_time_ = e->time;
  return FALSE;
}

bool AppWindow::on_motion(void* event) {
  auto* e = static_cast<GdkEventMotion*>(event);
  // Indexed by the GDK edge value, so the order must follow that enumeration: north-east is 2 and
  // gives "ne-resize".
  static const char* const cursors[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                        "e-resize",  "sw-resize", "s-resize", "se-resize"};
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
  int edge = resize_edge(e->x, e->y);
  if (edge >= 0) {
    GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursors[edge]));
    gdk_window_set_cursor(gdk, cursor.get());
    cursor_overridden_ = true;
  } else if (cursor_overridden_) {
    gdk_window_set_cursor(gdk, nullptr);
    cursor_overridden_ = false;
  }
  return FALSE;
}

// --- File drops ----------------------------------------------------------------------

// Data may arrive while the pointer still moves (the page asks for it) or only
// after the drop; the event goes out once, when both have happened.
void AppWindow::on_drag_data(void* context, void* selection) {
  // Null when the dragged data holds no URIs; the loop then does not run and the list of paths
  // ends up empty.
  Owned<char*, g_strfreev> uris(gtk_selection_data_get_uris(static_cast<GtkSelectionData*>(selection)));
  std::vector<std::string> list;
  for (char** u = uris.get(); u && *u; ++u) list.emplace_back(*u);
  drop_paths_ = paths_from_uri_list(list);
  // Must be worked out before the next line stores the new context, after which the comparison
  // would always hold. It is true when the drop for this same drag came first and has been waiting
  // for its data.
  bool dropped = drop_waiting_ && drop_context_ == context;
  drop_context_ = context;
  if (dropped) on_drag_drop(context);
}

void AppWindow::on_drag_drop(void* context) {
  // If the data came first, the paths are there and the event goes out now. If the drop came
  // first, it is only noted, and on_drag_data() calls back here once the paths are known. Contexts
  // are compared by address and not used otherwise.
  if (context != drop_context_ || drop_paths_.empty()) {
    drop_context_ = context;
    drop_waiting_ = true;
    return;
  }
  deliver_event(ipc::kFileDropEvent, json{{"paths", drop_paths_}});
  // Clearing the state keeps a later signal of the same drag from sending the paths twice.
  drop_paths_.clear();
  drop_context_ = nullptr;
  drop_waiting_ = false;
}

// --- Automation (test host only) ---------------------------------------------------------

// The session drives the one window there is: every web view it asks for is
// this window's view.
void AppWindow::on_automation_started(void* session_ptr) {
  auto* session = static_cast<WebKitAutomationSession*>(session_ptr);
  Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  // The driver compares this name with the browser name a WebDriver client asks for; without it
  // such a request may be turned down.
  webkit_application_info_set_name(info.get(), o_.config->product_name.c_str());
  webkit_automation_session_set_application_info(session, info.get());  // takes its own reference
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return self_of(self)->view_;
                   }),
                   this);
}

// --- Life cycle ------------------------------------------------------------------------

void AppWindow::on_load_finished() {
  // Later loads are ignored, so the smoke test starts once. The flag also tells
  // on_delete_request() that there is a page to ask.
  if (page_loaded_) return;
  page_loaded_ = true;
  if (o_.smoke_test) smoke_phase(1);
}

void AppWindow::on_web_process_gone(const char* why) {
  logging::warn(kTarget, "the web process {}", why);
  // In normal use the loss is just logged. The smoke test ends here, as a failure if the page had
  // loaded and as a skip if it had not, with the same exit codes as the timer in build().
  if (!o_.smoke_test) return;
  if (page_loaded_) {
    smoke_line("KAVRO_SMOKE_FAIL", std::string("the web process ") + why);
    std::_Exit(1);
  }
  smoke_line("KAVRO_SMOKE_SKIP", std::string("the web process ") + why + " before the page loaded");
  std::_Exit(77);
}

// The phases form a chain: the first prints its result and starts the second, which prints the
// captured events and closes the window, so a complete run ends the way a normal one does.
void AppWindow::smoke_phase(int phase) {
  const char* body = phase == 1 ? kSmokePhase1 : kSmokePhase2;
  // Lives on the heap because the call returns before the script has finished; the callback takes
  // ownership and frees it.
  struct Step {
    AppWindow* self;
    int phase;
  };
  // The body runs as an async function, so it may use await and return, and the callback comes
  // when its promise is settled.
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Step> step(static_cast<Step*>(data));
        GErrorPtr error;
        GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
        // There is no value when the script threw or its promise was rejected.
        if (!value) {
          smoke_line("KAVRO_SMOKE_FAIL", message_of(error, "no result"));
          std::_Exit(1);
        }
        GCharPtr text(jsc_value_to_string(value.get()));
        smoke_line(step->phase == 1 ? "KAVRO_SMOKE" : "KAVRO_SMOKE_EVENTS", text ? text.get() : "");
        if (step->phase == 1) step->self->smoke_phase(2);
        else step->self->close();
      },
      new Step{this, phase});
}

void AppWindow::on_destroyed() {
  // Detached first, since commands still running may answer after the view is gone. With both
  // pointers cleared, events already posted do nothing when they run, and leaving the main loop
  // hands control back to run().
  if (reply_contexts_) reply_contexts_->detach();
  view_ = nullptr;
  window_ = nullptr;
  gtk_main_quit();
}

}  // namespace kavro_desktop_lib::platform
