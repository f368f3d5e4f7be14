// The About box: modal over the launcher window, titled "关于 Merovel", with the icon, the
// version line "Merovel 1.3版", the notice and the default button "确定". Escape closes it.
#pragma once

#include <gtk/gtk.h>

namespace app {

class AboutDialog {
 public:
  AboutDialog() = default;
  AboutDialog(const AboutDialog&) = delete;
  AboutDialog& operator=(const AboutDialog&) = delete;
  virtual ~AboutDialog() = default;

  // Shows the box centred over `owner`, which stays insensitive to input meanwhile, and runs a
  // nested loop until the box is closed (its button, Escape, or the window layer's close).
  // Work queued for the window's thread (the worker's status updates) goes on meanwhile.
  // Returns the GTK response. Window's thread.
  int DoModal(GtkWindow* owner);
};

}  // namespace app
