// merovel-bench-pass URL FOLDER: one update pass against the manifest at URL for the
// installation in FOLDER, with the console status view and the log in FOLDER/data/launcher.log,
// as a launcher start runs it up to the main program's start.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/ConsoleStatusView.h"
#include "manifest/InstallationNames.h"
#include "update/LogFile.h"
#include "update/PassLog.h"
#include "update/UpdatePass.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: merovel-bench-pass URL FOLDER\n");
    return 2;
  }
  std::string folder = argv[2];
  if (::chdir(folder.c_str()) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  if (folder.back() != '/') folder += '/';
  app::ConsoleStatusView view(stderr, false);
  // The launcher's own limits and worker counts, against the benchmark's server.
  update::PassConfig config;
  config.manifestUrl = argv[1];
  update::PassLog log(std::make_unique<update::LogFile>(folder + update::names::kLogFile));
  update::RunUpdatePass(config, folder, view, &log);
  log.Totals();
  return 0;
}
