// A Python server on 127.0.0.1 for in-process tests: a script or module run in a process of its
// own until the object goes, which stops it and waits for it. The first line the server writes
// to standard output (where it says which port it took) is kept for the caller to read.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

class PythonServer {
 public:
  // Runs `args` (the interpreter first, found on PATH when it has no folder). Its standard
  // error goes to `errorLog` when one is given. Waits up to 20 seconds for the first line of
  // standard output; throws std::runtime_error when the process cannot start or writes none.
  explicit PythonServer(std::vector<std::string> args, const std::string& errorLog = "") {
    if (args.empty()) throw std::invalid_argument("no program to start");
    const std::string what = args.size() > 1 ? args[0] + " " + args[1] : args[0];
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!errorLog.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start " + what);
    }
    pollfd waiting{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&waiting, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') {
      firstLine_ += c;
    }
    ::close(out[0]);
    if (firstLine_.empty()) {
      Stop();
      throw std::runtime_error(what + " wrote nothing on starting");
    }
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;
  ~PythonServer() { Stop(); }

  // The server's first line of output, without its line end.
  const std::string& FirstLine() const { return firstLine_; }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

}  // namespace testing_support
