// The pictures embedded in the launcher: the 400 x 300 splash and the 32 x 32 icon (made by
// res/make-images.py, compiled in from res/launcher.gresource.xml).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/gtk/GObjectPtr.h"

namespace app {

// A new reference to the picture, or null if it cannot be decoded (the window then goes
// without it). Call on the window's thread.
GObjectPtr<GdkPixbuf> LoadSplashPicture();
GObjectPtr<GdkPixbuf> LoadLauncherIcon();

}  // namespace app
