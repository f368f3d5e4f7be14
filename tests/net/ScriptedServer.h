// The transfer tests' servers: scripted_server.py started on 127.0.0.1 for the life of the
// object, and stopped with it. Also the test pattern it serves and a loopback port that
// refuses connections.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

extern char** environ;

namespace net_testing {

// The byte the scripted server sends at offset i of every body (see scripted_server.py).
inline std::string Pattern(std::size_t size) {
  constexpr std::size_t kPeriod = 65537;
  std::string block(kPeriod, '\0');
  for (std::uint64_t j = 0; j < kPeriod; ++j) {
    block[j] = static_cast<char>(((j * 2654435761u) >> 13) & 0xFF);
  }
  std::string body;
  body.reserve(size);
  while (body.size() < size) body.append(block, 0, std::min(kPeriod, size - body.size()));
  return body;
}

class ScriptedServer {
 public:
  // Extra arguments go to the script (for instance "--tls", cert, key).
  explicit ScriptedServer(const std::vector<std::string>& extraArgs = {}) {
    logPath_ = dir_ / "requests.log";
    std::vector<std::string> args = {MEROVEL_PYTHON, MEROVEL_SCRIPTED_SERVER, "--log", logPath_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + args[0]);
    }
    // The first line is the port; the script prints it once it listens.
    std::string line;
    pollfd waiting{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && ::poll(&waiting, 1, 20000) == 1 &&
           ::read(out[0], &c, 1) == 1) {
      line += c;
    }
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      Stop();
      throw std::runtime_error("scripted server did not report its port");
    }
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() { Stop(); }

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Every request target received so far, one a line.
  std::string Log() const { return testing_support::ReadFile(logPath_); }
  // True once `needle` shows in the log, waiting up to ten seconds for a line that is written
  // after the client has gone (a failed handshake).
  bool LogShows(const std::string& needle) const {
    for (int i = 0; i < 200; ++i) {
      if (Log().find(needle) != std::string::npos) return true;
      ::usleep(50000);
    }
    return false;
  }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  testing_support::TempDir dir_;
  std::string logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback port bound without listening, so every connection to it is refused, for as long
// as the object lives.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() { ::close(fd_); }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (hadOld_) ::setenv(name_.c_str(), old_.c_str(), 1); else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// Proxy variables of the machine running the tests would send loopback requests elsewhere.
inline void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                           "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

// A test suite that shares one scripted server, started once for the suite with no proxy in
// the environment.
class ScriptedServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ClearProxyEnvironment();
    server_ = new ScriptedServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Url(const std::string& path) { return server_->Url(path); }

  static inline ScriptedServer* server_ = nullptr;
};

}  // namespace net_testing
