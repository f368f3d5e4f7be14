// HttpTransfer's handling of a response, driven without a network: the scripted client
// answers every request with a status, a Content-Length text and a body cut into reads as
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

#include "ScriptedHttp.h"
#include "net/HttpTransfer.h"
#include "platform/HttpClient.h"
#include "update/ProgressView.h"
#include "update/StatusView.h"

namespace {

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
  fuzzing::Script script;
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
  net::HttpTransfer transfer(std::make_unique<fuzzing::ScriptedClient>(script), limits);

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
