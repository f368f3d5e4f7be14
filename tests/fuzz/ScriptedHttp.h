// An HTTP client that answers every request from a script instead of a network, for the
// targets that drive net::HttpTransfer: the status, the head's fields and a body cut into reads
// as the fuzzer's input says, possibly failing part-way. It keeps the bounds of the latest
// request, so that a target can hold the transfer's answer to what it asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/HttpClient.h"

namespace fuzzing {

struct Script {
  int status = 200;
  bool hasContentLength = false;
  std::string contentLength;
  std::string etag, lastModified, contentRange;
  std::string body;
  std::vector<std::size_t> pieces;  // the most each read delivers, in turn
  bool failAtEnd = false;           // the last read fails instead of ending the body

  platform::RequestBounds asked;  // what the latest request was opened with
};

class ScriptedRequest : public platform::HttpRequest {
 public:
  explicit ScriptedRequest(const Script& script) : script_(script) {}
  void SetReceiveTimeout(std::uint32_t) override {}
  int StatusCode() const override { return script_.status; }
  std::string ResponseHeader(platform::ResponseField field) const override {
    switch (field) {
      case platform::ResponseField::ETag: return script_.etag;
      case platform::ResponseField::LastModified: return script_.lastModified;
      case platform::ResponseField::ContentRange: return script_.contentRange;
    }
    return {};
  }
  bool QueryContentLength(char* buffer, std::size_t size) const override {
    if (!script_.hasContentLength || script_.contentLength.size() + 1 > size) return false;
    std::memcpy(buffer, script_.contentLength.c_str(), script_.contentLength.size() + 1);
    return true;
  }
  bool Read(char* buffer, std::size_t size, std::size_t& count) override {
    count = 0;
    if (at_ == script_.body.size()) return !script_.failAtEnd;
    std::size_t piece =
        script_.pieces.empty() ? size : script_.pieces[read_++ % script_.pieces.size()];
    if (piece == 0) piece = 1;
    count = std::min({size, piece, script_.body.size() - at_});
    std::memcpy(buffer, script_.body.data() + at_, count);
    at_ += count;
    return true;
  }

 private:
  const Script& script_;
  std::size_t at_ = 0;
  std::size_t read_ = 0;
};

class ScriptedSession : public platform::HttpSession {
 public:
  explicit ScriptedSession(Script& script) : script_(script) {}
  std::unique_ptr<platform::HttpRequest> OpenUrl(const std::string&,
                                                 const platform::RequestBounds& bounds) override {
    script_.asked = bounds;
    return std::make_unique<ScriptedRequest>(script_);
  }

 private:
  Script& script_;
};

class ScriptedClient : public platform::HttpClient {
 public:
  explicit ScriptedClient(Script& script) : script_(script) {}
  std::unique_ptr<platform::HttpSession> OpenSession(const std::string&) override {
    return std::make_unique<ScriptedSession>(script_);
  }

 private:
  Script& script_;
};

}  // namespace fuzzing
