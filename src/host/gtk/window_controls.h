// The three window operations the page may ask for: close, minimize and start
// dragging. Nothing else about the window is reachable from the page.
#pragma once

#include <string_view>

#include <gtk/gtk.h>

namespace tarn::host::gtk {

class WindowControls {
 public:
  // Watches presses of the primary button on `content` (the web view), which
  // a later start-dragging request continues. Both widgets live until the
  // process ends.
  WindowControls(GtkWindow* window, GtkWidget* content);
  WindowControls(const WindowControls&) = delete;
  WindowControls& operator=(const WindowControls&) = delete;
  ~WindowControls();

  // True for the three operations the page may ask for: "close",
  // "minimize" and "start_dragging".
  static bool allows(std::string_view operation);

  // Runs one of the operations allows() accepts; ignores any other name.
  void run(std::string_view operation);

 private:
  void start_dragging();
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer self);
  void forget_press();

  GtkWindow* window_;
  GdkEvent* last_press_ = nullptr;  // the primary-button press still held, if any
};

}  // namespace tarn::host::gtk
