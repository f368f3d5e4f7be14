// merovel-bench-pass URL FOLDER: one update pass against the manifest at URL for the
// installation in FOLDER, with the console status view, as a launcher start runs it.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/ConsoleStatusView.h"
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
  update::RunUpdatePass(config, folder, view);
  return 0;
}
