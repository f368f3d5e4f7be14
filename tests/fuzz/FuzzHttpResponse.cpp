// HttpTransfer's handling of a response, driven without a network: a client of this file's
// own answers every request with a status, a Content-Length text and a body cut into reads as
// the input says, possibly failing part-way. The text fetch and the download must hold to
// their limits and hand on a text only when it is the whole body.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/HttpTransfer.h"
#include "platform/HttpClient.h"
#include "update/ProgressView.h"
#include "update/StatusView.h"

namespace {

struct Script {
  int status = 200;
  std::string contentLength;
  bool hasContentLength = false;
  std::string body;
  std::vector<std::size_t> pieces;  // the most each read delivers, in turn
  bool failAtEnd = false;           // the last read fails instead of ending the body
};

class ScriptedRequest : public platform::HttpRequest {
 public:
  explicit ScriptedRequest(const Script& script) : script_(script) {}
  void SetReceiveTimeout(std::uint32_t) override {}
  int StatusCode() const override { return script_.status; }
  std::string ResponseHeader(platform::ResponseField) const override { return {}; }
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
  explicit ScriptedSession(const Script& script) : script_(script) {}
  std::unique_ptr<platform::HttpRequest> OpenUrl(const std::string&,
                                                 const platform::RequestBounds&) override {
    return std::make_unique<ScriptedRequest>(script_);
  }

 private:
  const Script& script_;
};

class ScriptedClient : public platform::HttpClient {
 public:
  explicit ScriptedClient(const Script& script) : script_(script) {}
  std::unique_ptr<platform::HttpSession> OpenSession(const std::string&) override {
    return std::make_unique<ScriptedSession>(script_);
  }

 private:
  const Script& script_;
};

class QuietView : public update::StatusView {
 public:
  void SetStatusText(const std::string& text) override { last_ = text; }
  void SetProgressRange(std::int32_t) override {}
  void SetProgressPos(std::int32_t) override {}
  void PulseProgress() override {}
  bool IsControlAlive(update::StatusControl) const override { return true; }
  void RequestClose() override {}

 private:
  std::string last_;
};

// Takes the body and keeps none of it.
class NullSink : public net::ByteSink {
 public:
  platform::StepResult Begin(const net::BodyStart&) override { return {}; }
  char* Space(std::size_t size) override {
    room_.resize(size);
    return room_.data();
  }
  platform::StepResult Take(std::size_t) override { return {}; }
  platform::StepResult End() override { return {}; }

 private:
  std::vector<char> room_;
};

constexpr std::size_t kTextLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Script script;
  script.status = input.ConsumeIntegralInRange<int>(100, 599);
  script.hasContentLength = input.ConsumeBool();
  script.contentLength = input.ConsumeRandomLengthString(20);
  script.failAtEnd = input.ConsumeBool();
  const std::size_t pieceCount = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < pieceCount; ++i) {
    script.pieces.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 20000));
  }
  script.body = input.ConsumeRemainingBytesAsString();

  net::TransferLimits limits;
  limits.maxTextBytes = kTextLimit;
  net::HttpTransfer transfer(std::make_unique<ScriptedClient>(script), limits);

  std::string text = "left over";
  const net::TransferResult fetched = transfer.FetchText("http://127.0.0.1/qtpd/main.asp", text);
  if (fetched == net::TransferOk) {
    if (script.status >= 400 || script.failAtEnd || text != script.body ||
        text.size() > kTextLimit) {
      std::abort();
    }
  } else if (!text.empty()) {
    std::abort();
  }

  // The progress goes on to the view's texts, as the pass shows it.
  QuietView view;
  update::ProgressOnView progress(&view);
  NullSink sink;
  const net::TransferResult downloaded =
      transfer.Download("http://127.0.0.1/file", sink, &progress);
  if (downloaded == net::TransferOk && (script.status >= 400 || script.failAtEnd)) std::abort();
  return 0;
}
