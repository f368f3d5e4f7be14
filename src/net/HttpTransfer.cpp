#include "net/HttpTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>

#include "digest/BackgroundMd5.h"
#include "net/DownloadProgress.h"
#include "platform/FileSystem.h"
#include "platform/WriteRoom.h"

namespace net {

namespace {

// A response with one of these statuses carries an error page, never the content asked for.
constexpr int kFirstErrorStatus = 400;

constexpr std::size_t kFileBufferSize = 64 * 1024;

// A download that grows past this is digested on a thread of its own from then on, in blocks
// of many reads: below it, starting the thread would cost more than it saves.
constexpr std::uint64_t kBackgroundDigestFrom = 1 << 20;
constexpr std::size_t kDigestBlockSize = 8 * kDownloadChunkSize;

// A file being downloaded is handed to the disk every so often, so that the barrier before
// the commit does not find all of a large file still waiting in the cache.
constexpr std::uint64_t kWritebackInterval = 8 << 20;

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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// atol's reading (leading blanks, a sign, digits up to the first other character, 0 without
// digits), with a value beyond 32 bits held at the nearest end instead of being undefined.
std::int32_t ReadLikeAtol(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// The Content-Length as a 64-bit count for the limits, which must see a length beyond 2 GiB
// as it is; 0 when absent, unusable or not positive.
std::uint64_t AnnouncedLength(const HttpRequest& request) {
  char value[kContentLengthBufferSize] = {};
  if (!request.QueryContentLength(value, sizeof value)) return 0;
  const long long length = std::strtoll(value, nullptr, 10);
  return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

}  // namespace

HttpTransfer::HttpTransfer() : HttpTransfer(CreateHttpClient()) {}

HttpTransfer::HttpTransfer(std::unique_ptr<HttpClient> client, TransferLimits limits)
    : client_(std::move(client)), limits_(limits) {}

HttpTransfer::~HttpTransfer() {
  CloseHandles();
  session_.reset();
}

std::int32_t HttpTransfer::FetchText(std::string url, std::string& text) {
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::milliseconds(limits_.textDeadlineMs);
  SetStopFlag(0);
  limitReason_.clear();
  text.clear();
  CloseHandles();
  // No time-outs of its own: the client's defaults bound the connection and every silence, so
  // a server that stops answering cannot hold the start for long, and the deadline, which the
  // client keeps from the request on, bounds one that trickles its head or its body.
  RequestBounds bounds;
  bounds.doneBy = deadline;
  if (const std::int32_t failed = Open(url, bounds); failed != TransferOk) return failed;
  char chunk[kTextChunkSize];
  try {
    // A body announced beyond the limit is refused before a byte of it is held; one that is
    // announced within it gets its room at once, so the text is never copied as it grows.
    const std::uint64_t announced = AnnouncedLength(*request_);
    if (announced > limits_.maxTextBytes) {
      limitReason_ = "announced larger than the manifest size limit";
      return TransferCollectFailed;
    }
    if (announced > 0) text.reserve(static_cast<std::size_t>(announced));
    while (stopFlag_ != 1) {
      std::size_t count = 0;
      const bool read = request_->Read(chunk, sizeof chunk, count);
      // A manifest cut short, too long or too slow must not pass for the whole one, so none
      // is handed on; the handles stay for the next transfer to close.
      const bool late = Clock::now() >= deadline;
      if (!read || text.size() + count > limits_.maxTextBytes || late) {
        if (read && text.size() + count > limits_.maxTextBytes) {
          limitReason_ = "larger than the manifest size limit";
        } else if (late) {
          limitReason_ = "not complete within the manifest deadline";
        }
        std::string().swap(text);
        return TransferCollectFailed;
      }
      if (count == 0) break;
      // Byte for byte: a NUL inside the manifest is the server's and is stored with the rest.
      text.append(chunk, count);
    }
  } catch (...) {
    std::string().swap(text);
    return TransferCollectFailed;
  }
  CloseHandles();
  return TransferOk;
}

std::int32_t HttpTransfer::DownloadToFile(const std::string& url, const std::string& localPath,
                                          app::StatusView* view,
                                          digest::Md5Context* written) {
  StatusViewDisplay display(view);
  return DownloadToFile(url, localPath, display, written);
}

std::int32_t HttpTransfer::DownloadToFile(const std::string& url, const std::string& localPath,
                                          DownloadDisplay& display,
                                          digest::Md5Context* written) {
  if (written != nullptr) md5_.Init(*written);
  // Chunks reach the file in fewer, larger writes. Declared before the file, so that it is
  // released only after the file is closed.
  const std::unique_ptr<char[]> fileBuffer(new char[kFileBufferSize]);
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(platform::ToNativePath(localPath).c_str(), "wb"));
  // Nothing to write into is a failed download, not an empty one; no request is made.
  if (!file) return TransferFailed;
  std::setvbuf(file.get(), fileBuffer.get(), _IOFBF, kFileBufferSize);
  std::int32_t result = Download(url, file.get(), display, &localPath, written);
  // The last buffered bytes reach the disk only here; a full disk shows now or never.
  if (std::fclose(file.release()) != 0 && result == TransferOk) result = TransferFailed;
  return result;
}

std::int32_t HttpTransfer::DownloadToStream(const std::string& url, std::FILE* stream,
                                            app::StatusView* view) {
  StatusViewDisplay display(view);
  return Download(url, stream, display, nullptr, nullptr);
}

std::int32_t HttpTransfer::Download(const std::string& url, std::FILE* stream,
                                    DownloadDisplay& display, const std::string* spacePath,
                                    digest::Md5Context* written) {
  if (written != nullptr) md5_.Init(*written);
  limitReason_.clear();
  CloseHandles();
  // A watcher that gave up ends what starts after it as promptly as what it found running.
  const auto stopped = [this] {
    if (watch_ != nullptr) limitReason_ = watch_->Why();
    return !limitReason_.empty();
  };
  if (stopped()) return TransferFailed;
  WatchedWait waiting(watch_);
  // The rate is measured over the time spent waiting for the server only, the response head's
  // wait included: a head that takes a whole window is as slow as a body that does.
  const auto window = std::chrono::milliseconds(limits_.rateWindowMs);
  const auto opening = Clock::now();
  RequestBounds bounds;
  bounds.stop = watch_;
  if (limits_.minRateBytes > 0) bounds.headBy = opening + window;
  if (Open(url, bounds) != TransferOk) {
    if (!stopped() && bounds.headBy && Clock::now() >= *bounds.headBy) {
      limitReason_ = "response head slower than the minimum rate";
    }
    return TransferFailed;
  }
  Clock::duration windowTime = Clock::now() - opening;
  std::uint64_t windowBytes = 0;

  const std::uint64_t announced = AnnouncedLength(*request_);
  // An announced body must fit the free space; one of unknown length must leave the reserve;
  // either counts what the process's other writers may still write, and what may still sit in
  // buffers unwritten.
  std::optional<platform::WriteRoom> room;
  if (spacePath != nullptr) {
    room.emplace(*spacePath, announced > 0 ? std::optional(announced) : std::nullopt,
                 limits_.freeSpaceReserve, kDownloadChunkSize + kFileBufferSize);
  }
  const auto roomFor = [&](std::uint64_t count) {
    switch (room ? room->Before(count) : platform::WriteRoom::Verdict::Fits) {
      case platform::WriteRoom::Verdict::Fits:
        return true;
      case platform::WriteRoom::Verdict::TooLarge:
        limitReason_ = count == 0 ? "announced larger than the free space"
                                  : "no longer fits the free space";
        return false;
      case platform::WriteRoom::Verdict::BelowReserve:
        limitReason_ = "would leave less than the free-space reserve";
        return false;
    }
    return false;
  };
  // Before a byte is read.
  if (announced > 0 && !roomFor(0)) return TransferFailed;
  // 0 or less: no usable length, so the progress shows bytes alone (DownloadProgress.h).
  const std::int32_t total = QueryContentLength();
  if (stopFlag_ == 0) display.Start(total);

  const std::unique_ptr<char[]> chunk(new char[kDownloadChunkSize]);
  // Once started, reads go straight into its blocks.
  std::optional<digest::BackgroundMd5> background;
  std::uint32_t done = 0;
  std::uint64_t received = 0;
  std::uint64_t writtenBack = 0;  // the disk was asked for the file's bytes before this
  const auto silenceAllowed = [&](Clock::duration spent, std::uint64_t bytes) {
    const std::chrono::milliseconds cap(kDownloadTimeoutMs);
    if (limits_.minRateBytes == 0) return cap;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window - spent);
    if (bytes >= limits_.minRateBytes) left += window;
    return std::clamp(left, std::chrono::milliseconds(1), cap);
  };
  try {
    while (stopFlag_ != 1) {
      std::size_t count = 0;
      char* const into = background ? background->Space(kDownloadChunkSize) : chunk.get();
      // A read waits through no more silence than the rate allows: what is left of this
      // window, and all of the next one when this one has its bytes already.
      const auto silence = silenceAllowed(windowTime, windowBytes);
      request_->SetReceiveTimeout(static_cast<std::uint32_t>(silence.count()));
      const auto before = Clock::now();
      const bool read = request_->Read(into, kDownloadChunkSize, count);
      const auto waited = Clock::now() - before;
      windowTime += waited;
      windowBytes += count;
      if (count > 0 && watch_ != nullptr) watch_->Received();
      if (!read) {
        if (!stopped() && limits_.minRateBytes > 0 && waited >= silence) {
          limitReason_ = "slower than the minimum rate";
        }
        return TransferFailed;
      }
      if (windowTime >= window) {
        if (windowBytes < limits_.minRateBytes) {
          limitReason_ = "slower than the minimum rate";
          return TransferFailed;
        }
        windowTime = {};
        windowBytes = 0;
      }
      if (count == 0) break;
      received += count;
      // More than the server announced is not the file it announced.
      if (announced > 0 && received > announced) {
        limitReason_ = "longer than its Content-Length";
        return TransferFailed;
      }
      if (!roomFor(count)) return TransferFailed;
      if (std::fwrite(into, 1, count, stream) != count) return TransferFailed;
      if (spacePath != nullptr && received - writtenBack >= 2 * kWritebackInterval) {
        // One interval behind, so pages still being filled are not written twice.
        platform::StartWriteback(stream, writtenBack, kWritebackInterval);
        writtenBack += kWritebackInterval;
      }
      // Digested while it is still in memory: the file is never read back for it.
      if (background) {
        background->Add(count);
      } else if (written != nullptr) {
        md5_.Update(*written, reinterpret_cast<const unsigned char*>(into),
                    static_cast<std::uint32_t>(count));
        if (received >= kBackgroundDigestFrom) {
          try {
            background.emplace(*written, kDigestBlockSize);
          } catch (const std::system_error&) {
            // No thread to be had: the rest is digested here, as small downloads are.
          }
        }
      }
      done += static_cast<std::uint32_t>(count);
      if (stopFlag_ == 0) display.Step(done, total);
    }
    if (std::fflush(stream) != 0) return TransferFailed;
    if (background) background->Finish();
  } catch (...) {
    return TransferFailed;
  }
  CloseHandles();
  return TransferOk;
}

std::int32_t HttpTransfer::QueryContentLength() {
  if (!request_) return 0;
  char value[kContentLengthBufferSize] = {};
  if (!request_->QueryContentLength(value, sizeof value)) return 0;
  return ReadLikeAtol(value);
}

void HttpTransfer::CloseHandles() {
  request_.reset();
}

void HttpTransfer::SetStopFlag(std::int32_t flag) { stopFlag_ = flag; }

std::int32_t HttpTransfer::Open(const std::string& url, const RequestBounds& bounds) {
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
