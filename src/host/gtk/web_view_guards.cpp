#include "host/gtk/web_view_guards.h"

#include <string_view>

#include "host/gtk/asset_scheme.h"

namespace tarn::host::gtk {
namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Also how a file dropped on the window would replace the page.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_app_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // What the view cannot show would become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

// WebKitGTK 2.50 itself binds no zoom to keys or to Ctrl + wheel; these
// guards keep keyboard and wheel zoom off should a later version add them,
// and keep_zoom_level() undoes any zoom that still gets through.
bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut: return true;
    default: return false;
  }
}

gboolean block_zoom_keys(GtkWidget*, GdkEventKey* event, gpointer) {
  const bool zoom_key = is_zoom_key(event->keyval) &&
                        ((event->state & GDK_CONTROL_MASK) != 0 ||
                         event->keyval == GDK_KEY_ZoomIn || event->keyval == GDK_KEY_ZoomOut);
  return zoom_key ? TRUE : FALSE;
}

gboolean block_zoom_wheel(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

// Whatever else might zoom (a pinch gesture), the level goes straight back.
void keep_zoom_level(GObject* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
  }
}

// The default menu offers navigation (back, reload, open link); only copying
// the selection is of use on this page.
gboolean copy_only_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                        gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) != WEBKIT_CONTEXT_MENU_ACTION_COPY) {
      webkit_context_menu_remove(menu, entry);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu
}

}  // namespace

void guard_web_view(GtkWindow* window, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(block_zoom_keys), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(block_zoom_wheel), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom_level), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(copy_only_menu), nullptr);
}

}  // namespace tarn::host::gtk
