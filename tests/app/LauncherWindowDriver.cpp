// The launcher window with a scripted worker in place of the startup sequence, so that the
// window tests decide when each status update, message and close request comes.
//
//   launcher-window-driver SCRIPT LOG [--linger]
//
// SCRIPT holds one command a line:
//   text TEXT | range N | pos N | message TEXT | close   one status-view operation
//   sleep MS                                              pause the worker
//   wait PATH                                             pause until PATH exists (60 s at most)
//   spin MS                                               update without pause for MS
//   alive                                                 log IsControlAlive of both controls
// LOG gets one line per event, "<milliseconds since start> <event>": "<command>-done" after each
// operation returns, "run-ended" when the window's modal run is over, "worker-end" at the end of
// the script. With --linger the process waits (30 s at most) for the worker before it exits, so
// that what the worker meets after the window is gone can be seen; without it the process ends
// with the modal run, as the launcher does.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/gtk/LauncherApp.h"

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point gStart = Clock::now();
std::vector<std::string> gScript;
std::FILE* gLog = nullptr;
std::mutex gMutex;
std::condition_variable gWorkerEnded;
bool gWorkerEnd = false;

long long Millis(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - gStart).count();
}

void Log(const std::string& event) {
  std::lock_guard lock(gMutex);
  std::fprintf(gLog, "%lld %s\n", Millis(Clock::now()), event.c_str());
  std::fflush(gLog);
}

bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

void Spin(update::StartupContext& context, long long millis) {
  const auto end = Clock::now() + std::chrono::milliseconds(millis);
  long long ops = 0, opsAfterGone = 0;
  long long slowestAfterGoneUs = 0;
  for (std::int32_t i = 0; Clock::now() < end; ++i) {
    const bool gone = !context.view.IsControlAlive(update::StatusControl::ProgressBar);
    const auto before = Clock::now();
    context.view.SetProgressRange(1000);
    context.view.SetProgressPos(i % 1001);
    context.view.SetStatusText(std::to_string(i % 1001) + " / 1000 字节");
    ops += 3;
    if (gone) {
      opsAfterGone += 3;
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count();
      slowestAfterGoneUs = std::max<long long>(slowestAfterGoneUs, us);
    }
  }
  Log("spin-done ops=" + std::to_string(ops) + " after-gone-ops=" + std::to_string(opsAfterGone) +
      " slowest-after-gone-us=" + std::to_string(slowestAfterGoneUs));
}

unsigned ScriptedWorker(update::StartupContext* context) {
  for (const std::string& line : gScript) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "text") {
      context->view.SetStatusText(rest);
    } else if (verb == "range") {
      context->view.SetProgressRange(std::stoi(rest));
    } else if (verb == "pos") {
      context->view.SetProgressPos(std::stoi(rest));
    } else if (verb == "message") {
      context->message.ShowMessage(rest);
    } else if (verb == "close") {
      context->view.RequestClose();
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest)));
    } else if (verb == "wait") {
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (!FileExists(rest) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (verb == "spin") {
      Spin(*context, std::stoll(rest));
      continue;
    } else if (verb == "alive") {
      Log(std::string("alive label=") +
          (context->view.IsControlAlive(update::StatusControl::Label) ? "1" : "0") +
          " bar=" + (context->view.IsControlAlive(update::StatusControl::ProgressBar) ? "1" : "0"));
      continue;
    } else {
      Log("unknown-command " + verb);
      continue;
    }
    Log(verb + "-done");
  }
  Log("worker-end");
  std::lock_guard lock(gMutex);
  gWorkerEnd = true;
  gWorkerEnded.notify_all();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool linger = argc == 4 && std::string(argv[3]) == "--linger";
  if (argc != 3 && !linger) {
    std::fprintf(stderr, "usage: launcher-window-driver SCRIPT LOG [--linger]\n");
    return 2;
  }
  std::ifstream script(argv[1]);
  if (!script) {
    std::fprintf(stderr, "launcher-window-driver: cannot read %s\n", argv[1]);
    return 2;
  }
  for (std::string line; std::getline(script, line);) {
    if (!line.empty()) gScript.push_back(line);
  }
  gLog = std::fopen(argv[2], "w");
  if (gLog == nullptr) {
    std::fprintf(stderr, "launcher-window-driver: cannot write %s\n", argv[2]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "launcher-window-driver: no display\n");
    return 3;
  }

  app::LauncherApp app(&ScriptedWorker);
  app.InitInstance();
  Log("run-ended");
  if (linger) {
    std::unique_lock lock(gMutex);
    gWorkerEnded.wait_for(lock, std::chrono::seconds(30), [] { return gWorkerEnd; });
  }
  return 0;
}
