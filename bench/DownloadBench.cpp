// merovel-bench-download URL FILE: one DownloadToFile with the launcher's console status view
// on standard error, as a start without a display shows it. Exit 0 on TransferOk, 1 on any
// other result, 2 on bad arguments.
#include <unistd.h>

#include <cstdio>

#include "app/ConsoleStatusView.h"
#include "net/HttpTransfer.h"
#include "update/FileSink.h"
#include "update/ProgressView.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: merovel-bench-download URL FILE\n");
    return 2;
  }
  app::ConsoleStatusView view(stderr, ::isatty(STDERR_FILENO) != 0);
  update::ProgressOnView progress(&view);
  net::HttpTransfer transfer;
  const net::TransferResult result = update::DownloadToFile(transfer, argv[1], argv[2], &progress);
  view.RequestClose();  // ends the redrawn progress line
  if (!result.Ok()) {
    std::fprintf(stderr, "merovel-bench-download: %s into %s: transfer result %d %s\n", argv[1],
                 argv[2], static_cast<int>(result.kind), result.reason.c_str());
    return 1;
  }
  return 0;
}
