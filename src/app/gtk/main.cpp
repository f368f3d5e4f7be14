// merovel-launcher: shows the launcher's progress, brings the installation up to date and
// starts the main program. Of its arguments it reads only --version and --help
// (app/CommandLine.h), which print to standard output and end without a pass.
//
// With a display it runs as the launcher window; when no display can be opened, the same
// sequence runs with its status on standard error.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/BuildDescription.h"
#include "app/CommandLine.h"
#include "app/ConsoleStatusView.h"
#include "app/StartupWorker.h"
#include "app/gtk/LauncherApp.h"
#include "update/StartupSequence.h"

namespace {

app::LauncherApp theApp;

int RunOnConsole() {
  // Never destroyed: the worker may still be returning from its close request when the
  // process ends, and the view may not vanish under it.
  static auto* view = new app::ConsoleStatusView(stderr, ::isatty(STDERR_FILENO) != 0);
  std::thread worker = app::StartWorker(&update::StartupThreadProc, nullptr, *view, *view);
  view->WaitForClose();
  // Nothing is left for the worker after its close request but to return. Letting it finish
  // keeps its thread's own clean-up (per-thread library state) from racing the process's exit.
  worker.join();
  return 0;
}

// An answer a script may read, so a text that did not reach it is a failure of its own.
int Answer(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "merovel-launcher: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before GTK sees anything: its option parsing would claim --help for its own text, and
  // neither answer may depend on a display being there.
  switch (app::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc))) {
    case app::CommandLineRequest::Version:
      return Answer(app::VersionText(app::BuiltInBuildValues()));
    case app::CommandLineRequest::Help: return Answer(app::HelpText());
    case app::CommandLineRequest::Start: break;
  }
  // No arguments go to GTK: the launcher's start takes none.
  if (!gtk_init_check(nullptr, nullptr)) return RunOnConsole();
  theApp.InitInstance();
  return 0;
}
