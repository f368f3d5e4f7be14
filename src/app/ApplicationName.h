// The application's name: the executable's file name without its extension, as the launcher has
// no title of its own. It titles the missing-program message box.
#pragma once

#include <string>

namespace app {

// The file name of `executablePath` (after its last '/' or '\') up to its last '.', if any.
// "/opt/merovel/merovel-launcher.bin" gives "merovel-launcher"; a dot in a folder's name is
// not an extension.
std::string ApplicationNameFromPath(const std::string& executablePath);

// ApplicationNameFromPath of the running executable; empty when its path is unknown.
std::string ApplicationName();

}  // namespace app
