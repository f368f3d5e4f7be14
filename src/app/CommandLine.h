// What the launcher's command line may ask for. A user or a script may ask a launcher which
// release it is and which server and keys it was built for without starting an update pass;
// every other argument is left alone, as the launcher has always been started with whatever
// its shortcut or the system passes.
//
// Pure functions; any thread may use them.
#pragma once

#include <string>
#include <vector>

namespace app {

enum class CommandLineRequest {
  Start,    // the launcher's whole work: window, update pass, main program
  Version,  // print what the launcher is (BuildDescription.h) and end
  Help,     // print what the program does and end
};

// The request of `arguments`, the program's name not among them: the first argument that is
// exactly "--version" or "--help" decides; with neither, Start.
CommandLineRequest ReadCommandLine(const std::vector<std::string>& arguments);

// What the program does and how to ask for its version, under this system's name of the
// program; ends with a line break.
std::string HelpText();

}  // namespace app
