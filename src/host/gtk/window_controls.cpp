#include "host/gtk/window_controls.h"

namespace tarn::host::gtk {

WindowControls::WindowControls(GtkWindow* window, GtkWidget* content) : window_(window) {
  g_signal_connect(content, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(content, "button-release-event", G_CALLBACK(on_release), this);
}

WindowControls::~WindowControls() {
  forget_press();
}

bool WindowControls::allows(std::string_view operation) {
  return operation == "close" || operation == "minimize" || operation == "start_dragging";
}

void WindowControls::run(std::string_view operation) {
  if (operation == "close") {
    // Ends the event loop; the host then ends the process (Application::run).
    gtk_main_quit();
  } else if (operation == "minimize") {
    gtk_window_iconify(window_);
  } else if (operation == "start_dragging") {
    start_dragging();
  }
}

void WindowControls::start_dragging() {
  if (last_press_ == nullptr) return;
  // The request arrives some time after the press. If the button has been
  // released meanwhile, a move started now would never see its release and
  // the window would stick to the pointer.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_event_get_device(last_press_);
  if (surface == nullptr || pointer == nullptr) return;
  GdkModifierType buttons{};
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) {
    forget_press();
    return;
  }
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  // The window manager (or GTK) owns the gesture now, including its release.
  forget_press();
}

gboolean WindowControls::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* controls = static_cast<WindowControls*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    controls->forget_press();
    controls->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;  // the page gets the press as usual
}

gboolean WindowControls::on_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowControls*>(self)->forget_press();
  return FALSE;
}

void WindowControls::forget_press() {
  if (last_press_ != nullptr) gdk_event_free(last_press_);
  last_press_ = nullptr;
}

}  // namespace tarn::host::gtk
