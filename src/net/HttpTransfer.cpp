#include "net/HttpTransfer.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "net/DownloadProgress.h"
#include "platform/FileSystem.h"

namespace net {

namespace {

// A response with one of these statuses carries an error page, never the content asked for.
constexpr int kFirstErrorStatus = 400;

constexpr std::size_t kFileBufferSize = 64 * 1024;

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

}  // namespace

HttpTransfer::HttpTransfer() : HttpTransfer(CreateHttpClient()) {}

HttpTransfer::HttpTransfer(std::unique_ptr<HttpClient> client) : client_(std::move(client)) {}

HttpTransfer::~HttpTransfer() { CloseHandles(); }

std::int32_t HttpTransfer::FetchText(std::string url, std::string& text) {
  SetStopFlag(0);
  text.clear();
  CloseHandles();
  if (const std::int32_t failed = Open(url); failed != TransferOk) return failed;
  // No time-outs of its own: the client's defaults bound the connection and every read, so a
  // server that stops answering cannot hold the start for long.
  char chunk[kTextChunkSize];
  try {
    while (stopFlag_ != 1) {
      std::size_t count = 0;
      if (!request_->Read(chunk, sizeof chunk, count)) {
        // A manifest cut short must not pass for the whole one, so none is handed on; the
        // handles stay for the next transfer to close.
        text.clear();
        return TransferCollectFailed;
      }
      if (count == 0) break;
      // Byte for byte: a NUL inside the manifest is the server's and is stored with the rest.
      text.append(chunk, count);
    }
  } catch (...) {
    text.clear();
    return TransferCollectFailed;
  }
  CloseHandles();
  return TransferOk;
}

std::int32_t HttpTransfer::DownloadToFile(const std::string& url, const std::string& localPath,
                                          platform::StatusView* statusLabel,
                                          platform::StatusView* progressBar) {
  // Chunks reach the file in fewer, larger writes. Declared before the file, so that it is
  // released only after the file is closed.
  const std::unique_ptr<char[]> fileBuffer(new char[kFileBufferSize]);
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(platform::ToNativePath(localPath).c_str(), "wb"));
  // Nothing to write into is a failed download, not an empty one; no request is made.
  if (!file) return TransferFailed;
  std::setvbuf(file.get(), fileBuffer.get(), _IOFBF, kFileBufferSize);
  std::int32_t result = DownloadToStream(url, file.get(), statusLabel, progressBar);
  // The last buffered bytes reach the disk only here; a full disk shows now or never.
  if (std::fclose(file.release()) != 0 && result == TransferOk) result = TransferFailed;
  return result;
}

std::int32_t HttpTransfer::DownloadToStream(const std::string& url, std::FILE* stream,
                                            platform::StatusView* statusLabel,
                                            platform::StatusView* progressBar) {
  CloseHandles();
  if (Open(url) != TransferOk) return TransferFailed;
  // Set only now: the connection and the response head ran under the client's defaults, and
  // these bound the body's reads.
  session_->SetConnectTimeout(kDownloadTimeoutMs);
  request_->SetConnectTimeout(kDownloadTimeoutMs);
  request_->SetReceiveTimeout(kDownloadTimeoutMs);

  // 0 or less: no usable length, so the progress shows bytes alone (DownloadProgress.h).
  const std::int32_t total = QueryContentLength();
  if (stopFlag_ == 0) ShowDownloadStart(statusLabel, progressBar, total);

  const std::unique_ptr<char[]> chunk(new char[kDownloadChunkSize]);
  std::uint32_t done = 0;
  try {
    while (stopFlag_ != 1) {
      std::size_t count = 0;
      if (!request_->Read(chunk.get(), kDownloadChunkSize, count)) return TransferFailed;
      if (count == 0) break;
      if (std::fwrite(chunk.get(), 1, count, stream) != count) return TransferFailed;
      done += static_cast<std::uint32_t>(count);
      if (stopFlag_ == 0) ShowDownloadStep(statusLabel, progressBar, done, total);
    }
    if (std::fflush(stream) != 0) return TransferFailed;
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

std::int32_t HttpTransfer::CloseHandles() {
  request_.reset();
  session_.reset();
  return 0;
}

std::int32_t HttpTransfer::SetStopFlag(std::int32_t flag) {
  stopFlag_ = flag;
  return 0;
}

std::int32_t HttpTransfer::Open(const std::string& url) {
  session_ = client_->OpenSession(kUserAgent);
  if (!session_) return TransferFailed;
  request_ = session_->OpenUrl(url);
  if (!request_) return TransferUrlFailed;
  // The body of an error page is not what was asked for; the update pass would otherwise store
  // or verify it.
  if (request_->StatusCode() >= kFirstErrorStatus) return TransferUrlFailed;
  return TransferOk;
}

}  // namespace net
