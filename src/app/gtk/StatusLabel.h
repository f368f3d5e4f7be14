// The status label (control 1000): one line of left-aligned black text in the dialog font,
// drawn straight over the splash picture. A text wider than the label wraps, and only its first
// line shows.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace app {

class StatusLabel {
 public:
  StatusLabel() = default;
  StatusLabel(const StatusLabel&) = delete;
  StatusLabel& operator=(const StatusLabel&) = delete;

  // Makes the label's widget, showing `text`. The widget belongs to the container it is put
  // into; this object must outlive it. Window's thread, like everything here.
  GtkWidget* Create(const std::string& text);

  // The whole text is replaced. Bytes that are not UTF-8 show as replacement characters.
  void SetText(const std::string& text);

 private:
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void OnDestroy(GtkWidget* widget, gpointer self);

  GtkWidget* widget_ = nullptr;  // null before Create and once the window is destroyed
  std::string text_;             // valid UTF-8
};

}  // namespace app
