// Where a Windows launcher's answer to --version or --help goes. The launcher is a GUI program:
// Windows gives it no console, and a console that started it does not wait for it.
//
//   1. Standard output as the parent handed it over (a pipe, a file, or a console when the
//      parent redirected it so): a script reads the answer there, as from any program. The
//      text goes in UTF-8, or in UTF-16 through the console's own call when it is a console.
//   2. Otherwise the console of the parent, if it has one (started from cmd or PowerShell):
//      the answer is written there, after whatever prompt has appeared meanwhile.
//   3. Otherwise (started from Explorer, a shortcut or the Run box) a message box, the only
//      place a user then sees it.
#pragma once

#include <string>

namespace app {

// Writes `text` (UTF-8) as above; `title` titles the message box. False when it could be
// shown nowhere.
bool ShowCommandLineAnswer(const std::string& text, const std::string& title);

}  // namespace app
