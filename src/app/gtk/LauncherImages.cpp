#include "app/gtk/LauncherImages.h"

#include <mutex>

extern "C" void merovel_launcher_register_resource(void);

namespace app {

namespace {

GObjectPtr<GdkPixbuf> LoadEmbedded(const char* path) {
  // Registered on first use rather than by a static constructor, which the linker would drop
  // from the static library along with the otherwise unreferenced resource object.
  static std::once_flag registered;
  std::call_once(registered, merovel_launcher_register_resource);
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_resource(path, nullptr));
}

}  // namespace

GObjectPtr<GdkPixbuf> LoadSplashPicture() {
  return LoadEmbedded("/net/merovel/launcher/splash.png");
}

GObjectPtr<GdkPixbuf> LoadLauncherIcon() { return LoadEmbedded("/net/merovel/launcher/icon.png"); }

}  // namespace app
