// The Content-Range of a 206, read on its own and as a download that continues a kept file
// meets it: the scripted client answers a request for the rest of a file from some byte on
// with a status, a Content-Length, a validator, a Content-Range and a body from the input. A
// range read must lie inside its total and read back from its plain spelling; the download may
// hand its sink an answer as a continuation only when it is exactly the rest asked for, and
// never more bytes than the head promised.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "ScriptedHttp.h"
#include "net/ContentRange.h"
#include "net/HttpTransfer.h"

namespace {

std::string Spelled(const net::ContentRange& range) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(range.total);
}

void CheckParse(const std::string& text) {
  const std::optional<net::ContentRange> range = net::ParseContentRange(text);
  if (!range) return;
  if (range->first > range->last || range->last >= range->total) std::abort();
  const std::optional<net::ContentRange> again = net::ParseContentRange(Spelled(*range));
  if (!again || again->first != range->first || again->last != range->last ||
      again->total != range->total) {
    std::abort();
  }
}

// Checks every call the transfer makes against the answer it was given.
class CheckingSink : public net::ByteSink {
 public:
  platform::StepResult Begin(const net::BodyStart& start) override {
    if (begun_) std::abort();
    begun_ = true;
    start_ = start;
    return {};
  }
  char* Space(std::size_t size) override {
    if (!begun_ || ended_) std::abort();
    room_.resize(size);
    return room_.data();
  }
  platform::StepResult Take(std::size_t count) override {
    if (!begun_ || ended_ || count == 0 || count > room_.size()) std::abort();
    taken_ += count;
    return {};
  }
  platform::StepResult End() override {
    if (!begun_ || ended_) std::abort();
    ended_ = true;
    return {};
  }

  bool begun_ = false, ended_ = false;
  net::BodyStart start_;
  std::uint64_t taken_ = 0;

 private:
  std::string room_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  fuzzing::Script script;
  static constexpr int kStatuses[] = {200, 206, 416, 404, 204, 302};
  script.status = input.PickValueInArray(kStatuses);
  const std::uint64_t from = input.ConsumeIntegralInRange<std::uint64_t>(1, 1 << 20);
  const std::string ifRange = input.ConsumeRandomLengthString(40);
  script.hasContentLength = input.ConsumeBool();
  script.contentLength = input.ConsumeRandomLengthString(20);
  script.etag = input.ConsumeRandomLengthString(40);
  script.lastModified = input.ConsumeRandomLengthString(40);
  script.contentRange = input.ConsumeRandomLengthString(80);
  script.failAtEnd = input.ConsumeBool();
  const std::size_t pieceCount = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < pieceCount; ++i) {
    script.pieces.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 20000));
  }
  script.body = input.ConsumeRemainingBytesAsString();

  CheckParse(script.contentRange);

  net::TransferLimits limits;
  net::HttpTransfer transfer(std::make_unique<fuzzing::ScriptedClient>(script), limits);
  CheckingSink sink;
  const platform::RequestBounds::Range range{from, ifRange};
  const net::TransferResult result =
      transfer.Download("http://127.0.0.1/file", sink, nullptr, range);

  // The request asks for what the caller holds, and nothing else.
  if (!script.asked.range || script.asked.range->from != from ||
      script.asked.range->ifRange != ifRange) {
    std::abort();
  }
  if (script.status == 416 && result != net::TransferRangeFailed) std::abort();
  if (script.status >= 400 && (result == net::TransferOk || sink.begun_)) std::abort();
  if (result == net::TransferOk && (!sink.ended_ || script.failAtEnd)) std::abort();
  if (!sink.begun_) return 0;

  const net::BodyStart& start = sink.start_;
  const std::string& expectedValidator = script.etag.empty() ? script.lastModified : script.etag;
  if (start.validator != expectedValidator) std::abort();
  if (start.announced && sink.taken_ > *start.announced) std::abort();
  if (start.offset != 0) {
    // Taken as the continuation: only a 206 whose range is the whole rest from the byte asked.
    const std::optional<net::ContentRange> said = net::ParseContentRange(script.contentRange);
    if (script.status != 206 || start.offset != from || !said || said->first != from ||
        said->last + 1 != said->total || !start.total || *start.total != said->total) {
      std::abort();
    }
    if (start.announced && *start.announced != said->total - from) std::abort();
    // What follows the kept bytes can never make the file longer than the total it stated.
    if (sink.taken_ > *start.total - start.offset) std::abort();
  } else if (script.status == 206) {
    std::abort();  // a 206 is never the body from byte 0 of what was asked from byte `from`
  }
  return 0;
}
