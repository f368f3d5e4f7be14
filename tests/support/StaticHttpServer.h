// A static file server on 127.0.0.1 for in-process tests: Python's http.server serving one
// folder on a port of its own choosing, stopped when the object goes. Its request log is kept,
// so a test can see which requests were made.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/PythonServer.h"

namespace testing_support {

class StaticHttpServer {
 public:
  explicit StaticHttpServer(const std::string& root)
      : log_(root + ".requests.log"),
        server_({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                 root},
                log_) {
    // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    const std::string& line = server_.FirstLine();
    const std::size_t at = line.find(" port ");
    if (at == std::string::npos) throw std::runtime_error("http.server did not start: " + line);
    port_ = std::stoi(line.substr(at + 6));
  }
  StaticHttpServer(const StaticHttpServer&) = delete;
  StaticHttpServer& operator=(const StaticHttpServer&) = delete;
  ~StaticHttpServer() {
    Stop();
    std::remove(log_.c_str());
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

  // Request lines such as "GET /a HTTP/1.1", in the order served.
  std::vector<std::string> Requests() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> requests;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const std::size_t open = line.find('"');
      const std::size_t close = line.find('"', open + 1);
      if (open != std::string::npos && close != std::string::npos) {
        requests.push_back(line.substr(open + 1, close - open - 1));
      }
    }
    return requests;
  }

  void Stop() { server_.Stop(); }

 private:
  std::string log_;
  PythonServer server_;
  int port_ = 0;
};

}  // namespace testing_support
