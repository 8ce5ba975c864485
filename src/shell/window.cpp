// The window: GTK 3 with a WebKitGTK view showing the interface through the bridge.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>

#include "platform/fs.h"
#include "platform/process.h"
#include "shell/media_permission.h"
#include "shell/serve.h"
#include "shell/window_module.h"

namespace dv {
namespace {

// Runs fn on the GTK main thread and waits for its result: the dialog and quitting must
// happen there, while operations arrive on the bridge's threads.
template <typename T>
T onMainThread(std::function<T()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto fut = task->get_future();
  auto* heap = new std::shared_ptr<std::packaged_task<T()>>(task);
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::shared_ptr<std::packaged_task<T()>>*>(p);
        (**t)();
        delete t;
        return G_SOURCE_REMOVE;
      },
      heap);
  return fut.get();
}

class WindowHost : public ShellHost {
 public:
  WindowHost(Bridge& bridge, GtkWindow* window) : bridge_(bridge), window_(window) {}
  void deliver(const std::string& event, const Json& payload) override {
    bridge_.deliver(event, payload);
  }
  Result<std::string> saveDialog(const std::string& title, const std::string& defaultName,
                                 const FileFilter& filter) override {
    return onMainThread<Result<std::string>>([&]() -> Result<std::string> {
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
          "_Save", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), defaultName.c_str());
      if (!filter.patterns.empty()) {
        GtkFileFilter* kind = gtk_file_filter_new();  // the chooser takes its reference
        gtk_file_filter_set_name(kind, filter.name.c_str());
        for (const auto& p : filter.patterns) gtk_file_filter_add_pattern(kind, p.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), kind);
      }
      std::string path;
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (f) path = f;
        g_free(f);
      }
      gtk_widget_destroy(dialog);
      return path;
    });
  }
  Status openURL(const std::string& url) override { return openWithDefault(url); }
  void quit() override {
    onMainThread<int>([this] {
      gtk_window_close(window_);
      return 0;
    });
  }

 private:
  Bridge& bridge_;
  GtkWindow* window_;
};

// Links that leave the interface open in the system browser, never inside the window.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string& origin = *static_cast<std::string*>(data);
  if (uri.rfind(origin + "/", 0) == 0 || uri == origin) return FALSE;
  // Only the reader's own click opens the browser: a frame or a script that goes elsewhere
  // by itself is just stopped.
  bool clicked = webkit_navigation_action_is_user_gesture(action);
  if (clicked && (uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0 || uri.rfind("mailto:", 0) == 0))
    (void)openWithDefault(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// What a permission request asks for, for the log.
std::string describe(WebKitPermissionRequest* request, const MediaRequest& media) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return G_OBJECT_TYPE_NAME(request);
  std::string what;
  for (auto [asked, name] : {std::pair{media.audio, "microphone"}, {media.video, "camera"}, {media.display, "screen"}})
    if (asked) what += (what.empty() ? "" : ", ") + std::string(name);
  return what;
}

// The microphone, for dictation, and only for our own page: a request for a camera or the
// screen, or one made while the view shows anything else, is refused (allowMediaRequest).
gboolean decidePermission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const std::string& origin = *static_cast<std::string*>(data);
  const char* shown = webkit_web_view_get_uri(view);
  std::string uri = shown ? shown : "";
  MediaRequest media;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* r = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    media.audio = webkit_user_media_permission_is_for_audio_device(r);
    media.video = webkit_user_media_permission_is_for_video_device(r);
    media.display = webkit_user_media_permission_is_for_display_device(r);
  }
  bool allowed = allowMediaRequest(uri, origin, media);
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  if (g_getenv("DOVAREN_DEBUG"))
    std::fprintf(stderr, "dovaren: %s a permission request from %s (%s)\n", allowed ? "allowed" : "refused",
                 uri.c_str(), describe(request, media).c_str());
  return TRUE;
}

// The view's storage (local preferences) lives beside the program's cache, and the server
// keeps to the host name and port of the last run where it can, since the page's storage
// belongs to its origin. The interface is served over HTTP on a .localhost name rather than
// through a scheme of the view's own: the event stream, ranged audio for the narrations
// and the microphone all work there as they do in a browser, and the view's cookies are
// its own, kept apart from every browser's.
std::string webDataDir() {
  auto cache = fs::userCacheDir();
  return cache ? fs::join(*cache, "dovaren/webview") : std::string();
}

int lastPort(const std::string& dir) {
  auto bytes = fs::readFile(fs::join(dir, "port"));
  return bytes ? std::atoi(bytes->c_str()) : 0;
}

// With DOVAREN_DEBUG set, the page hands its first-screen marks to the window (a script
// message, since the web process's console output is buffered and lost when it is ended),
// and the window writes each to standard output at once for the start-up benchmark.
void printFirstScreenMark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("dovaren: first screen %s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

// With DOVAREN_DEBUG set, how long the interface took to load is written to standard error.
void reportLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED || !g_getenv("DOVAREN_DEBUG")) return;
  auto* started = static_cast<std::chrono::steady_clock::time_point*>(data);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *started).count();
  std::fprintf(stderr, "dovaren: interface loaded in %.0f ms\n", ms);
}

}  // namespace

namespace {

// The top-level window at the program's size, closed the ordinary way on SIGINT and SIGTERM
// so that the shutdown hook runs.
GtkWidget* newWindow() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "dovaren");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
  GdkGeometry hints{};
  hints.min_width = 980;
  hints.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto closeWindow = [](gpointer w) -> gboolean {
    gtk_window_close(GTK_WINDOW(w));
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, closeWindow, window);
  g_unix_signal_add(SIGTERM, closeWindow, window);
  return window;
}

// The web view, its storage in dataDir (none kept when empty); links that leave origin go
// to the system browser. origin must outlive the view.
GtkWidget* newView(const std::string& dataDir, std::string* origin) {
  WebKitWebsiteDataManager* manager =
      dataDir.empty() ? webkit_website_data_manager_new_ephemeral()
                      : webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                                        "base-cache-directory", dataDir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GdkRGBA bg{19 / 255.0, 19 / 255.0, 21 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, g_getenv("DOVAREN_DEBUG") != nullptr);
  // With DOVAREN_DEBUG the page's console goes to stdout, and its first-screen marks too.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("DOVAREN_DEBUG") != nullptr);
  if (g_getenv("DOVAREN_DEBUG")) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    g_signal_connect(content, "script-message-received::firstScreen", G_CALLBACK(printFirstScreenMark), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "firstScreen");
  }
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // getUserMedia, for dictation; decidePermission keeps it to the microphone and our page.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), origin);
  g_signal_connect(view, "permission-request", G_CALLBACK(decidePermission), origin);
  return view;
}

// The host name of the last run (recorded in dataDir), or a new one recorded there.
void keepHostName(Bridge& bridge, const std::string& dir) {
  auto bytes = fs::readRegularFile(fs::join(dir, "host"), 256);
  std::string name = bytes ? *bytes : "";
  bool ours = name.size() == 3 + 16 + 10 && name.rfind("dv-", 0) == 0 &&
              name.compare(19, 10, ".localhost") == 0 &&
              name.find_first_not_of("0123456789abcdef", 3) == 19;
  if (!ours) {
    name = Bridge::randomHostName();
    (void)fs::writeFileAtomic(fs::join(dir, "host"), name, 0600);
  }
  bridge.useHostName(name);
}

// Starts the bridge, on the host name and port of the last run where it can (recorded in
// dataDir).
Status startBridge(Bridge& bridge, const std::string& dataDir) {
  if (!dataDir.empty()) {
    (void)fs::makeDirs(dataDir, 0700);
    keepHostName(bridge, dataDir);
  }
  if (auto st = bridge.start(dataDir.empty() ? 0 : lastPort(dataDir)); !st) return st;
  if (!dataDir.empty())
    (void)fs::writeFileAtomic(fs::join(dataDir, "port"), std::to_string(bridge.port()), 0600);
  return Status::ok();
}

}  // namespace

int runWindow(App& app, Bridge& bridge, std::string* error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    *error = "cannot open the window: no display is available";
    return 1;
  }
  std::string dataDir = webDataDir();
  if (auto st = startBridge(bridge, dataDir); !st) {
    *error = st.message();
    return 1;
  }
  GtkWidget* window = newWindow();
  std::string origin = bridge.origin();
  GtkWidget* view = newView(dataDir, &origin);
  gtk_container_add(GTK_CONTAINER(window), view);

  WindowHost host(bridge, GTK_WINDOW(window));
  auto [ctx, cancel] = withCancel(Context::background());
  app.startup(ctx, &host);
  auto loadStarted = std::chrono::steady_clock::now();
  g_signal_connect(view, "load-changed", G_CALLBACK(reportLoad), &loadStarted);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), bridge.launchURL().c_str());
  gtk_widget_show_all(window);
  gtk_main();

  app.shutdown();
  cancel();
  bridge.stop();
  return 0;
}

}  // namespace dv

// The module's entry point (window_module.h): the program and the module share the
// program's classes, so a module of another version is refused rather than run.
extern "C" __attribute__((visibility("default"))) int dovaren_window_run(dv::WindowModuleCall* call) {
  if (std::string(call->version) != DOVAREN_VERSION) {
    *call->error = "the window module is of dovaren " DOVAREN_VERSION ", not " + std::string(call->version) +
                   "; run dovaren --serve";
    return 1;
  }
  return dv::runWindow(*call->app, *call->bridge, call->error);
}
