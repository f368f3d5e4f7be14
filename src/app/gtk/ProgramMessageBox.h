// The missing-program message: a modal warning with one OK button over the launcher window,
// titled with the application's name.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace app {

// Shows `text` (bytes that are not UTF-8 show as replacement characters) centred over `owner`,
// which stays insensitive to input meanwhile, and runs a nested loop until the box is
// dismissed. Window's thread.
void ShowProgramMessageBox(GtkWindow* owner, const std::string& title, const std::string& text);

}  // namespace app
