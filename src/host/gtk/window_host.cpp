// The GTK implementation of host/window_host.h: a GTK 3 window holding one
// WebKitGTK web view that shows the embedded page.
#include "host/window_host.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/gtk/asset_scheme.h"
#include "host/gtk/page_bridge.h"
#include "host/gtk/page_events.h"
#include "host/gtk/web_view_guards.h"
#include "host/gtk/window_controls.h"

namespace tarn::host {
namespace gtk {
namespace {

// The decoded window icon images, one per size.
class IconList {
 public:
  IconList() = default;
  IconList(IconList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  IconList(const IconList&) = delete;
  IconList& operator=(const IconList&) = delete;
  ~IconList() { g_list_free_full(list_, g_object_unref); }

  void add(GdkPixbuf* image) { list_ = g_list_append(list_, image); }
  GList* list() const { return list_; }

 private:
  GList* list_ = nullptr;
};

Result<GdkPixbuf*> decode_png(std::span<const unsigned char> png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) {
    ChainedError failure(error->message);
    g_error_free(error);
    return failure;
  }
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != 0;
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != 0;
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image != nullptr) g_object_ref(image);
  g_object_unref(loader);
  if (image == nullptr) {
    ChainedError failure(error != nullptr ? error->message : "not an image");
    if (error != nullptr) g_error_free(error);
    return failure;
  }
  return image;
}

Result<IconList> decode_icons(const std::vector<std::span<const unsigned char>>& pngs) {
  IconList icons;
  for (const auto& png : pngs) {
    Result<GdkPixbuf*> image = decode_png(png);
    if (!image) return image.error().context("cannot read the window icon");
    icons.add(*image);
  }
  return icons;
}

gboolean quit_on_delete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return TRUE;  // the process ends right after the loop; nothing to tear down
}

struct PageScript {
  WebKitWebView* view;
  std::string body;
  Application::ScriptDone done;
};

void page_script_finished(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PageScript> script(static_cast<PageScript*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    const std::string text = error != nullptr ? error->message : "no result";
    if (error != nullptr) g_error_free(error);
    script->done(false, text);
    return;
  }
  gchar* json = jsc_value_to_json(value, 0);
  script->done(true, json != nullptr ? json : "null");
  g_free(json);
  g_object_unref(value);
}

gboolean start_page_script(gpointer data) {
  auto* script = static_cast<PageScript*>(data);
  webkit_web_view_call_async_javascript_function(script->view, script->body.c_str(), -1, nullptr,
                                                 nullptr, nullptr, nullptr, page_script_finished,
                                                 script);
  return G_SOURCE_REMOVE;
}

class MainWindow final : public Application {
 public:
  MainWindow(HostBuilder builder, AppContext context, IconList icons)
      : builder_(std::move(builder)), context_(std::move(context)), icons_(std::move(icons)) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() override {
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  Status build();

  [[noreturn]] void run() override {
    gtk_main();
    // Tasks may still run on other threads: leave now, without running any
    // exit handler or static destructor that could race them, and without
    // flushing stdio, whose locks another thread may hold (one blocked
    // reading standard input holds that stream's lock for as long as it waits).
    _exit(0);
  }

  void run_page_script(std::string body, ScriptDone done) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, start_page_script,
                    new PageScript{view_, std::move(body), std::move(done)}, nullptr);
  }

 private:
  HostBuilder builder_;
  AppContext context_;
  IconList icons_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<WindowControls> controls_;
  std::shared_ptr<PageEvents> events_;
  PageBridge bridge_;
};

Status MainWindow::build() {
  const WindowConfig& config = context_.windows.front();

  // The page stores nothing, so nothing of the web view needs to reach the disk.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  serve_embedded_assets(web_context_, context_);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  controls_ = std::make_unique<WindowControls>(window_, GTK_WIDGET(view_));
  events_ = std::make_shared<PageEvents>(view_);
  bridge_ = PageBridge{builder_.handler, events_, controls_.get()};
  if (Status connected = connect_page_bridge(content, bridge_); !connected) {
    return connected.error();
  }
  guard_web_view(window_, view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(quit_on_delete), nullptr);

  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_role(window_, config.label.c_str());  // WM_WINDOW_ROLE "main"
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
  // A window that cannot be resized has a fixed size hint, which window
  // managers also take to mean it cannot be maximized: GTK 3 has no separate
  // switch for that.
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  // The window sizes itself to its content.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.width, config.height);
  if (config.centred) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_icon_list(window_, icons_.list());
  gtk_window_set_default_icon_list(icons_.list());

  webkit_web_view_load_uri(view_, app_url(config.start_page).c_str());
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (config.focused) {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk_window_present(window_);
  }
  return success();
}

// Why GTK could not start: it has no window system to talk to.
std::string display_problem() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "cannot open a display: DISPLAY is not set";
  return std::string("cannot open the display ") + name;
}

}  // namespace
}  // namespace gtk

Result<std::unique_ptr<Application>> build_application(HostBuilder builder, AppContext context) {
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return ChainedError(gtk::display_problem());
  }
  if (context.windows.size() != 1) {
    return ChainedError("the GTK host shows exactly one window, not " +
                        std::to_string(context.windows.size()));
  }
  const std::string& start_page = context.windows.front().start_page;
  if (find_asset(context.assets, start_page) == nullptr) {
    return ChainedError("the start page " + start_page + " is not embedded");
  }
  Result<gtk::IconList> icons = gtk::decode_icons(context.icon_pngs);
  if (!icons) return icons.error();

  auto window = std::make_unique<gtk::MainWindow>(std::move(builder), std::move(context),
                                                  std::move(icons).value());
  // On failure the window is destroyed with its owner before it was shown.
  if (Status built = window->build(); !built) return built.error();
  return std::unique_ptr<Application>(std::move(window));
}

}  // namespace tarn::host
