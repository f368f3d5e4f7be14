#include "app/CommandLine.h"

namespace app {

CommandLineRequest ReadCommandLine(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--version") return CommandLineRequest::Version;
    if (argument == "--help") return CommandLineRequest::Help;
  }
  return CommandLineRequest::Start;
}

std::string HelpText(const std::string& programName) {
  return "Usage: " + programName +
         " [--version | --help]\n"
         "\n"
         "Shows the Merovel splash window, brings the application in the launcher's own folder\n"
         "up to date from the update server built into the launcher (a file is installed only\n"
         "once its digest matches the manifest), keeps the manifest as data/main.htm and starts\n"
         "the main program, qtpdmain.exe, with the argument run. Without a display the same\n"
         "start runs with its status on standard error. Each start is logged in\n"
         "data/launcher.log. Any other argument is ignored.\n"
         "\n"
         "  --version  print the launcher's version, its update URL and scheme and the\n"
         "             publisher's keys it accepts manifests from, and exit\n"
         "  --help     print this text and exit\n"
         "\n"
         "Neither option starts an update or writes anything.\n";
}

}  // namespace app
