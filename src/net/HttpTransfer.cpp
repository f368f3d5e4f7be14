#include "net/HttpTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "net/ContentRange.h"
#include "net/DownloadProgress.h"

namespace net {

namespace {

// A response with one of these statuses carries an error page, never the content asked for.
constexpr int kFirstErrorStatus = 400;
constexpr int kPartialContent = 206;
constexpr int kRangeNotSatisfiable = 416;

using Clock = std::chrono::steady_clock;

// Tells the watcher, if any, that a download waits for its server, for as long as it lives.
class WatchedWait {
 public:
  explicit WatchedWait(TransferWatch* watch) : watch_(watch) {
    if (watch_ != nullptr) watch_->Began();
  }
  ~WatchedWait() {
    if (watch_ != nullptr) watch_->Ended();
  }
  WatchedWait(const WatchedWait&) = delete;
  WatchedWait& operator=(const WatchedWait&) = delete;

 private:
  TransferWatch* watch_;
};

TransferResult Failure(TransferKind kind, std::string reason = {}) {
  return {kind, std::move(reason)};
}

// A response's Content-Length, read once for everything that needs it. Absent, or longer than
// 15 characters, it counts as none.
struct ContentLength {
  // The length for the limits, which must see one beyond 2 GiB as it is; none when it is
  // absent, unusable or not positive.
  std::optional<std::uint64_t> bytes;
  // As atol reads it (leading blanks, a sign, digits; held to the 32-bit range), negative and
  // zero values included, 0 for none: what the progress is given.
  std::int32_t shown = 0;
};

ContentLength ReadContentLength(const platform::HttpRequest& request) {
  ContentLength length;
  char text[kContentLengthBufferSize] = {};
  if (!request.QueryContentLength(text, sizeof text)) return length;
  // atol's reading: leading blanks, a sign, digits up to the first other character, 0 without
  // digits; a value beyond 32 bits is shown held at the nearest end instead of being undefined.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > 0) length.bytes = static_cast<std::uint64_t>(value);
  length.shown = static_cast<std::int32_t>(
      std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max()));
  return length;
}

}  // namespace

HttpTransfer::HttpTransfer() : HttpTransfer(platform::CreateHttpClient()) {}

HttpTransfer::HttpTransfer(std::unique_ptr<platform::HttpClient> client, TransferLimits limits)
    : client_(std::move(client)), limits_(limits) {}

HttpTransfer::~HttpTransfer() {
  CloseHandles();
  session_.reset();
}

TransferResult HttpTransfer::FetchText(std::string url, std::string& text) {
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::milliseconds(limits_.textDeadlineMs);
  text.clear();
  CloseHandles();
  // No time-outs of its own: the client's defaults bound the connection and every silence, so
  // a server that stops answering cannot hold the start for long, and the deadline, which the
  // client keeps from the request on, bounds one that trickles its head or its body.
  platform::RequestBounds bounds;
  bounds.doneBy = deadline;
  if (const TransferKind failed = Open(url, bounds); failed != TransferOk) return Failure(failed);
  char chunk[kTextChunkSize];
  try {
    // A body announced beyond the limit is refused before a byte of it is held; one that is
    // announced within it gets its room at once, so the text is never copied as it grows.
    const std::uint64_t announced = ReadContentLength(*request_).bytes.value_or(0);
    if (announced > limits_.maxTextBytes) {
      return Failure(TransferCollectFailed, "announced larger than the manifest size limit");
    }
    if (announced > 0) text.reserve(static_cast<std::size_t>(announced));
    for (;;) {
      std::size_t count = 0;
      const bool read = request_->Read(chunk, sizeof chunk, count);
      // A manifest cut short, too long or too slow must not pass for the whole one, so none
      // is handed on; the handles stay for the next transfer to close.
      const bool late = Clock::now() >= deadline;
      if (!read || text.size() + count > limits_.maxTextBytes || late) {
        std::string reason;
        if (read && text.size() + count > limits_.maxTextBytes) {
          reason = "larger than the manifest size limit";
        } else if (late) {
          reason = "not complete within the manifest deadline";
        }
        std::string().swap(text);
        return Failure(TransferCollectFailed, std::move(reason));
      }
      if (count == 0) break;
      // Byte for byte: a NUL inside the manifest is the server's and is stored with the rest.
      text.append(chunk, count);
    }
  } catch (...) {
    std::string().swap(text);
    return Failure(TransferCollectFailed);
  }
  CloseHandles();
  return {};
}

TransferResult HttpTransfer::Download(const std::string& url, ByteSink& sink,
                                      DownloadProgress* progress,
                                      const std::optional<platform::RequestBounds::Range>& range,
                                      std::optional<std::uint64_t> statedSize) {
  CloseHandles();
  // A watcher that gave up ends what starts after it as promptly as what it found running.
  const auto stopped = [this]() -> std::string {
    return watch_ != nullptr ? watch_->Why() : std::string();
  };
  if (std::string why = stopped(); !why.empty()) return Failure(TransferFailed, std::move(why));
  WatchedWait waiting(watch_);
  // The rate is measured over the time spent waiting for the server only, the response head's
  // wait included: a head that takes a whole window is as slow as a body that does.
  const auto window = std::chrono::milliseconds(limits_.rateWindowMs);
  const auto opening = Clock::now();
  platform::RequestBounds bounds;
  bounds.stop = watch_;
  if (limits_.minRateBytes > 0) bounds.headBy = opening + window;
  bounds.range = range;
  if (Open(url, bounds) != TransferOk) {
    if (range && request_ && request_->StatusCode() == kRangeNotSatisfiable) {
      return Failure(TransferRangeFailed,
                     "the server refused the range from byte " + std::to_string(range->from));
    }
    std::string why = stopped();
    if (why.empty() && bounds.headBy && Clock::now() >= *bounds.headBy) {
      why = "response head slower than the minimum rate";
    }
    return Failure(TransferFailed, std::move(why));
  }
  Clock::duration windowTime = Clock::now() - opening;
  std::uint64_t windowBytes = 0;

  const ContentLength length = ReadContentLength(*request_);
  BodyStart start;
  start.announced = length.bytes;
  start.total = length.bytes;
  start.validator = request_->ResponseHeader(platform::ResponseField::ETag);
  if (start.validator.empty()) {
    start.validator = request_->ResponseHeader(platform::ResponseField::LastModified);
  }
  if (range && request_->StatusCode() == kPartialContent) {
    // Only the rest of the resource, from the byte asked for to its end, continues what the
    // caller holds; anything else would splice the wrong bytes into it.
    const std::string said = request_->ResponseHeader(platform::ResponseField::ContentRange);
    const std::optional<ContentRange> answered = ParseContentRange(said);
    if (!answered || answered->first != range->from || answered->last + 1 != answered->total ||
        (length.bytes && *length.bytes != answered->last - answered->first + 1)) {
      return Failure(TransferRangeFailed, "answered the range from byte " +
                                              std::to_string(range->from) + " with \"" +
                                              said.substr(0, 80) + "\"");
    }
    start.offset = answered->first;
    start.total = answered->total;
  }
  // The size the caller vouches for (a signed index's) is the most the resource may hold:
  // a server that says more is not serving that file, and nothing of its body is read.
  if (statedSize && start.total && *start.total > *statedSize) {
    return Failure(TransferFailed, "announced larger than its stated size");
  }
  // Once its size is known, a download has as long as that size takes at the minimum rate,
  // the head's window and one more besides, from its request on. The windows count only the
  // waits for the server; this bounds the whole of it, the launcher's own time included.
  const std::optional<std::uint64_t> known = statedSize ? statedSize : start.total;
  std::optional<Clock::time_point> deadline;
  if (known && limits_.minRateBytes > 0) {
    const std::uint64_t rest = *known - std::min(*known, start.offset);
    const double windows = 2.0 + static_cast<double>(rest) / limits_.minRateBytes;
    const std::chrono::duration<double> allowed = window * windows;
    // A size announced beyond any real file gives a time no clock could hold; the rate alone
    // bounds that one.
    if (allowed < std::chrono::hours(24 * 365 * 100)) {
      deadline = opening + std::chrono::duration_cast<Clock::duration>(allowed);
    }
  }
  const auto late = [&deadline] { return deadline && Clock::now() >= *deadline; };
  constexpr char kTooSlow[] = "not complete within the time its size takes at the minimum rate";
  if (platform::StepResult begun = sink.Begin(start); !begun.Ok()) {
    return Failure(TransferFailed, std::move(begun.reason));
  }
  if (progress != nullptr) progress->Start(length.shown);

  std::uint32_t done = 0;
  std::uint64_t received = 0;
  const auto silenceAllowed = [&](Clock::duration spent, std::uint64_t bytes) {
    const std::chrono::milliseconds cap(kDownloadTimeoutMs);
    if (limits_.minRateBytes == 0) return cap;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window - spent);
    if (bytes >= limits_.minRateBytes) left += window;
    return std::clamp(left, std::chrono::milliseconds(1), cap);
  };
  try {
    for (;;) {
      std::size_t count = 0;
      char* const into = sink.Space(kDownloadChunkSize);
      // A read waits through no more silence than the rate allows: what is left of this
      // window, and all of the next one when this one has its bytes already.
      auto silence = silenceAllowed(windowTime, windowBytes);
      // The bytes still owed; the read that finds the body's end is not held to the deadline.
      if (deadline && start.offset + received < *known) {
        if (late()) return Failure(TransferFailed, kTooSlow);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        silence = std::clamp(left, std::chrono::milliseconds(1), silence);
      }
      request_->SetReceiveTimeout(static_cast<std::uint32_t>(silence.count()));
      const auto before = Clock::now();
      const bool read = request_->Read(into, kDownloadChunkSize, count);
      const auto waited = Clock::now() - before;
      windowTime += waited;
      windowBytes += count;
      if (count > 0 && watch_ != nullptr) watch_->Received();
      if (!read) {
        std::string why = stopped();
        if (why.empty() && late()) why = kTooSlow;
        if (why.empty() && limits_.minRateBytes > 0 && waited >= silence) {
          why = "slower than the minimum rate";
        }
        return Failure(TransferFailed, std::move(why));
      }
      if (windowTime >= window) {
        if (windowBytes < limits_.minRateBytes) {
          return Failure(TransferFailed, "slower than the minimum rate");
        }
        windowTime = {};
        windowBytes = 0;
      }
      if (count == 0) break;
      received += count;
      // More than the server announced is not the file it announced.
      if (length.bytes && received > *length.bytes) {
        return Failure(TransferFailed, "longer than its Content-Length");
      }
      // A part without a Content-Length ends where its Content-Range says the resource does.
      if (start.total && start.offset + received > *start.total) {
        return Failure(TransferFailed, "longer than its Content-Range");
      }
      if (statedSize && start.offset + received > *statedSize) {
        return Failure(TransferFailed, "larger than its stated size");
      }
      if (platform::StepResult taken = sink.Take(count); !taken.Ok()) {
        return Failure(TransferFailed, std::move(taken.reason));
      }
      done += static_cast<std::uint32_t>(count);
      if (progress != nullptr && progress->Step(done, length.shown) == ProgressAnswer::stop) {
        return Failure(TransferFailed);
      }
    }
    if (platform::StepResult ended = sink.End(); !ended.Ok()) {
      return Failure(TransferFailed, std::move(ended.reason));
    }
  } catch (...) {
    return Failure(TransferFailed);
  }
  CloseHandles();
  return {};
}

void HttpTransfer::CloseHandles() { request_.reset(); }

TransferKind HttpTransfer::Open(const std::string& url, const platform::RequestBounds& bounds) {
  // Opened once and kept, with its connections; one that could not be opened is tried again
  // by the next transfer.
  if (!session_) session_ = client_->OpenSession(kUserAgent);
  if (!session_) return TransferFailed;
  request_ = session_->OpenUrl(url, bounds);
  if (!request_) return TransferUrlFailed;
  // The body of an error page is not what was asked for; the update pass would otherwise store
  // or verify it.
  if (request_->StatusCode() >= kFirstErrorStatus) return TransferUrlFailed;
  return TransferOk;
}

}  // namespace net
