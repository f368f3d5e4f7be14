/*
 * Wraps an HTTP client, its sessions and its requests in forwarding objects that note each
 * transfer in one caller-owned record. The wrapped client makes wrapped sessions, which make
 * wrapped requests, and all hold a reference to that same record. Opening a session or a URL
 * resets it, and reads then add to it. Results pass through unchanged, so the caller sees what the
 * inner client gave.
 */
#include "net/TransferRecord.h"

#include <utility>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

class ObservedRequest final : public platform::HttpRequest {
 public:
  ObservedRequest(std::unique_ptr<platform::HttpRequest> inner, TransferRecord& record)
      : inner_(std::move(inner)), record_(record) {}

  void SetReceiveTimeout(std::uint32_t ms) override { inner_->SetReceiveTimeout(ms); }
  int StatusCode() const override { return inner_->StatusCode(); }
  bool QueryContentLength(char* buffer, std::size_t size) const override {
    return inner_->QueryContentLength(buffer, size);
  }
  bool Read(char* buffer, std::size_t size, std::size_t& count) override {
    const bool ok = inner_->Read(buffer, size, count);
    // Added whatever `ok` says: reads of 4096, 4096 and 100 bytes leave 8292, and a closing read
    // of 0 only moves `ended`.
    record_.bytes += count;
    record_.ended = Clock::now();
    if (!ok) record_.error = inner_->ErrorText();
    return ok;
  }
  // Forwarded because the base class's default returns an empty text, which would hide the inner
  // request's reason.
  std::string ErrorText() const override { return inner_->ErrorText(); }
  std::string ResponseHeader(platform::ResponseField field) const override {
    return inner_->ResponseHeader(field);
  }

 private:
  std::unique_ptr<platform::HttpRequest> inner_;
  TransferRecord& record_;
};

class ObservedSession final : public platform::HttpSession {
 public:
  ObservedSession(std::unique_ptr<platform::HttpSession> inner, TransferRecord& record)
      : inner_(std::move(inner)), record_(record) {}

  std::unique_ptr<platform::HttpRequest> OpenUrl(const std::string& url,
                                                 const platform::RequestBounds& bounds) override {
    // A session serves many transfers; each request is a transfer of its own.
    record_ = TransferRecord{};
    record_.started = record_.ended = Clock::now();
    std::unique_ptr<platform::HttpRequest> request = inner_->OpenUrl(url, bounds);
    // Taken before the null check, so a failed open also shows how long it took.
    record_.ended = Clock::now();
    if (!request) {
      record_.error = inner_->LastOpenError();
      return nullptr;
    }
    // Must come before the move below, which empties `request`. A 404 is recorded here and leaves
    // `error` empty.
    record_.httpStatus = request->StatusCode();
    return std::make_unique<ObservedRequest>(std::move(request), record_);
  }
  std::string LastOpenError() const override { return inner_->LastOpenError(); }

 private:
  std::unique_ptr<platform::HttpSession> inner_;
  // Shared with the requests opened here, so a new OpenUrl wipes what an earlier request recorded.
  TransferRecord& record_;
};

class ObservedClient final : public platform::HttpClient {
 public:
  ObservedClient(std::unique_ptr<platform::HttpClient> inner, TransferRecord& record)
      : inner_(std::move(inner)), record_(record) {}

  std::unique_ptr<platform::HttpSession> OpenSession(const std::string& userAgent) override {
    record_ = TransferRecord{};
    record_.started = record_.ended = Clock::now();
    std::unique_ptr<platform::HttpSession> session = inner_->OpenSession(userAgent);
    if (!session) {
      // HttpClient has no call that gives a reason, so fixed words are used.
      record_.error = "the HTTP client could not be set up";
      return nullptr;
    }
    return std::make_unique<ObservedSession>(std::move(session), record_);
  }

 private:
  std::unique_ptr<platform::HttpClient> inner_;
  TransferRecord& record_;
};

}  // namespace

std::unique_ptr<platform::HttpClient> ObserveHttpClient(std::unique_ptr<platform::HttpClient> inner,
                                                        TransferRecord& record) {
  return std::make_unique<ObservedClient>(std::move(inner), record);
}

}  // namespace net
