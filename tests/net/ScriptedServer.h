// The transfer tests' servers: scripted_server.py started on 127.0.0.1 for the life of the
// object, and stopped with it. Also the test pattern it serves and a loopback port that
// refuses connections.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PythonServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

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
  explicit ScriptedServer(const std::vector<std::string>& extraArgs = {})
      : logPath_(dir_ / "requests.log"), server_(Arguments(logPath_, extraArgs)) {
    // The first line is the port; the script prints it once it listens.
    port_ = std::atoi(server_.FirstLine().c_str());
    if (port_ <= 0) throw std::runtime_error("scripted server did not report its port");
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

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
  static std::vector<std::string> Arguments(const std::string& logPath,
                                            const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {MEROVEL_PYTHON, MEROVEL_SCRIPTED_SERVER, "--log", logPath};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return args;
  }

  testing_support::TempDir dir_;
  std::string logPath_;
  testing_support::PythonServer server_;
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
using ScopedEnv = testing_support::ScopedEnvironmentVariable;

// Proxy variables of the machine running the tests would send loopback requests elsewhere.
inline void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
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
