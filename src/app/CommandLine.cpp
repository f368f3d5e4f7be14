#include "app/CommandLine.h"

namespace app {

CommandLineRequest ReadCommandLine(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--version") return CommandLineRequest::Version;
    if (argument == "--help") return CommandLineRequest::Help;
  }
  return CommandLineRequest::Start;
}

std::string HelpText() {
#ifdef _WIN32
  const std::string program = "merovel-launcher.exe";
  const std::string console;
#else
  const std::string program = "merovel-launcher";
  const std::string console =
      "Without a display the same start runs with its status on standard error.\n";
#endif
  return "Usage: " + program +
         " [--version | --help]\n"
         "\n"
         "Shows the Merovel splash window, brings the application in the launcher's own folder\n"
         "up to date from the update server built into the launcher (a file is installed only\n"
         "once its digest matches the manifest), keeps the manifest as data/main.htm and starts\n"
         "the main program, qtpdmain.exe, with the argument run.\n" +
         console +
         "Each start is logged in data/launcher.log. Any other argument is ignored.\n"
         "\n"
         "  --version  print the launcher's version, its update URL and scheme and the\n"
         "             publisher's keys it accepts manifests from, and exit\n"
         "  --help     print this text and exit\n"
         "\n"
         "Neither option starts an update or writes anything.\n";
}

}  // namespace app
