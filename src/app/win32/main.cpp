// merovel-launcher.exe: shows the launcher's progress, brings the installation up to date and
// starts the main program. Of its command line it reads only --version and --help
// (app/CommandLine.h), answered as app/win32/CommandLineAnswer.h says, without a window or a
// pass. Otherwise the application's whole work is to run the launcher window modally; the
// process ends with that run, whatever the worker is doing.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/ApplicationName.h"
#include "app/BuildDescription.h"
#include "app/CommandLine.h"
#include "app/win32/CommandLineAnswer.h"
#include "app/win32/LauncherDialog.h"
#include "platform/win32/WideText.h"

namespace {

// The arguments after the program's name, split as the C runtime of any other program would.
// The ANSI line WinMain is given cannot spell every argument in every code page.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(platform::Utf8FromWide(words[i]));
  ::LocalFree(words);
  return arguments;
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  switch (app::ReadCommandLine(Arguments())) {
    case app::CommandLineRequest::Version:
      return app::ShowCommandLineAnswer(app::VersionText(app::BuiltInBuildValues()),
                                        app::ApplicationName())
                 ? 0
                 : 1;
    case app::CommandLineRequest::Help:
      return app::ShowCommandLineAnswer(app::HelpText(), app::ApplicationName()) ? 0 : 1;
    case app::CommandLineRequest::Start: break;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  app::LauncherDialog dialog;
  dialog.DoModal();
  return 0;
}
