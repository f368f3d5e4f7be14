#include "platform/posix/CurlHttpRequest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// A redirect loop ends here instead of going on for ever.
constexpr long kMaxRedirects = 10;

// The transfer wakes at least this often while it waits, to check the receive time-out and
// the stop check.
constexpr long kLongestWaitMs = kStopPollMs;

// A read that has some bytes returns them after this long, full chunk or not: a slow body still
// shows its progress, and the caller can judge its rate and deadline.
constexpr long kPartialReadMs = 1000;

// libcurl's receive buffer, and the most the request holds of what the reader has not taken
// yet. One socket read fills the reader's chunk and the rest waits here, so several reads in a
// row are served without going back to the network; larger reads also cost fewer calls.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
constexpr std::size_t kPendingCapacity = kReceiveBufferSize;
static_assert(kPendingCapacity >= CURL_MAX_WRITE_SIZE, "one write must fit in the pending room");

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Printable ASCII only: a value that came from a server is sent back in a header line of ours.
bool HeaderSafe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

CurlHttpRequest::CurlHttpRequest(std::uint32_t receiveMs, const RequestBounds& bounds)
    : receiveMs_(receiveMs), headBy_(bounds.headBy), doneBy_(bounds.doneBy), stop_(bounds.stop) {}

CurlHttpRequest::~CurlHttpRequest() {
  if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
  // After the easy handle let go of it.
  easy_.reset();
  curl_slist_free_all(requestHeaders_);
}

std::unique_ptr<CurlHttpRequest> CurlHttpRequest::Open(
    const CurlRequestSettings& settings, std::shared_ptr<CURLM> multi, const std::string& url,
    const RequestBounds& bounds, std::string* whyNot, bool* onKeptConnection) {
  std::unique_ptr<CurlHttpRequest> request(new CurlHttpRequest(settings.receiveMs, bounds));
  CurlHttpRequest& r = *request;
  if (onKeptConnection != nullptr) *onKeptConnection = false;
  const auto failed = [&] {
    if (whyNot != nullptr) *whyNot = r.ErrorText();
    long made = 0;
    if (onKeptConnection != nullptr && r.attached_ &&
        curl_easy_getinfo(r.easy_.get(), CURLINFO_NUM_CONNECTS, &made) == CURLE_OK) {
      *onKeptConnection = made == 0 && r.connected_;
    }
    return nullptr;
  };
  if (!request->Start(settings, std::move(multi), url, bounds.range)) return failed();
  if (!r.Drive([&r] { return r.headComplete_ || r.bodyStarted_; })) return failed();
  // The head's bound ends with the head; the body's reads have their own.
  r.headBy_.reset();
  // A transfer that broke after its head still opened; the reads report the break.
  if (r.headComplete_ || r.bodyStarted_ || (r.ended_ && r.endResult_ == CURLE_OK)) {
    return request;
  }
  return failed();
}

bool CurlHttpRequest::Start(const CurlRequestSettings& settings, std::shared_ptr<CURLM> multi,
                            const std::string& url,
                            const std::optional<RequestBounds::Range>& range) {
  if (!CurlGlobalReady()) return false;
  multi_ = std::move(multi);
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) return false;

  CURL* easy = easy_.get();
  bool ok = true;
  const auto set = [&ok](CURLcode result) { ok = ok && result == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_));
  set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_USERAGENT, settings.userAgent.c_str()));
  // Only the web: a manifest line naming file:// or another scheme must not reach local files
  // or other services, directly or through a redirect.
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(settings.connectMs)));
  if (settings.freshConnection) set(curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  // The worker is not the process's only thread; libcurl must not use signals for its
  // time-outs.
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kReceiveBufferSize)));
  // A proxy's answer to CONNECT is not the server's head; keep it out of the header lines.
  set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpRequest::OnBody));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHttpRequest::OnHeader));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlHttpRequest::OnConnected));
  set(curl_easy_setopt(easy, CURLOPT_PREREQDATA, this));
  // Proxies: libcurl reads http_proxy, https_proxy and no_proxy itself when CURLOPT_PROXY is
  // not set. Caching: libcurl keeps none; the one conditional header is a range's If-Range.
  // A validator that could end the header line is not sent, and neither is its range: a range
  // without the validator could splice two versions of the resource.
  if (range && HeaderSafe(range->ifRange)) {
    const std::string from = std::to_string(range->from) + "-";
    set(curl_easy_setopt(easy, CURLOPT_RANGE, from.c_str()));  // libcurl copies it
    if (!range->ifRange.empty()) {
      const std::string line = "If-Range: " + range->ifRange;
      requestHeaders_ = curl_slist_append(nullptr, line.c_str());
      ok = ok && requestHeaders_ != nullptr;
      set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders_));
    }
  }
  if (!ok) return false;

  pending_.reserve(kPendingCapacity);
  if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) return false;
  attached_ = true;
  started_ = lastActivity_ = Clock::now();
  return true;
}

void CurlHttpRequest::SetReceiveTimeout(std::uint32_t ms) { receiveMs_ = ms; }

int CurlHttpRequest::StatusCode() const {
  long code = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int>(code);
}

bool CurlHttpRequest::QueryContentLength(char* buffer, std::size_t size) const {
  if (!contentLength_ || contentLength_->size() + 1 > size) return false;
  std::memcpy(buffer, contentLength_->data(), contentLength_->size());
  buffer[contentLength_->size()] = '\0';
  return true;
}

std::string CurlHttpRequest::ResponseHeader(ResponseField field) const {
  switch (field) {
    case ResponseField::ETag: return etag_;
    case ResponseField::LastModified: return lastModified_;
    case ResponseField::ContentRange: return contentRange_;
  }
  return {};
}

bool CurlHttpRequest::Read(char* buffer, std::size_t size, std::size_t& count) {
  count = DrainPending(buffer, size);
  if (count < size && !failed_) {
    target_ = buffer;
    targetSize_ = size;
    targetFilled_ = count;
    // Time spent by the caller between reads is not silence of the server's.
    lastActivity_ = Clock::now();
    if (paused_) {
      paused_ = false;
      // Hands the write that was held back to OnBody at once.
      if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK) Fail();
    }
    if (!failed_ && !ended_ && targetFilled_ < targetSize_) {
      const auto giveBackAt = lastActivity_ + std::chrono::milliseconds(kPartialReadMs);
      Drive([this, giveBackAt] {
        return targetFilled_ == targetSize_ || (targetFilled_ > 0 && Clock::now() >= giveBackAt);
      });
    }
    count = targetFilled_;
    target_ = nullptr;
    targetSize_ = 0;
    targetFilled_ = 0;
  }
  // Bytes that came before a failure are delivered first; the failure shows on the next read.
  if (count > 0) return true;
  if (failed_) return false;
  return ended_ && endResult_ == CURLE_OK;
}

template <typename Ready>
bool CurlHttpRequest::Drive(Ready ready) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      Fail();
      return false;
    }
    CollectEnd();
    if (ready() || ended_) return true;
    const auto now = Clock::now();
    if (Stalled(now)) {
      Fail();
      return false;
    }
    // Each header line is news from the server, so the silence limit never ends a head sent a
    // line at a time, or interim answers without end; the bounds do.
    if (headBy_ && now >= *headBy_) {
      Fail(Overdue("no complete response head within", *headBy_));
      return false;
    }
    if (doneBy_ && now >= *doneBy_) {
      Fail(Overdue(headComplete_ || bodyStarted_ ? "not complete within"
                                                 : "no complete response head within",
                   *doneBy_));
      return false;
    }
    if (stop_ != nullptr && stop_->ShouldStop()) {
      Fail("given up while waiting for the server");
      return false;
    }
    long waitMs = kLongestWaitMs;
    if (connected_) {
      const auto silent =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity_).count();
      waitMs = std::clamp<long>(long(receiveMs_) - long(silent) + 1, 0, kLongestWaitMs);
    }
    for (const auto& bound : {headBy_, doneBy_}) {
      if (!bound) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*bound - now);
      waitMs = std::clamp<long>(long(left.count()) + 1, 0, waitMs);
    }
    // A reader with bytes in hand is not kept much past the partial-read time.
    if (target_ != nullptr && targetFilled_ > 0) waitMs = std::min(waitMs, kPartialReadMs / 4);
    if (curl_multi_poll(multi_.get(), nullptr, 0, int(waitMs), nullptr) != CURLM_OK) {
      Fail();
      return false;
    }
  }
}

bool CurlHttpRequest::Stalled(Clock::time_point now) const {
  // Before the first connection stands, libcurl's connect time-out is the one that counts.
  return connected_ && now - lastActivity_ > std::chrono::milliseconds(receiveMs_);
}

void CurlHttpRequest::CollectEnd() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    // The multi handle is the session's; only this request's end counts here.
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
      ended_ = true;
      endResult_ = message->data.result;
    }
  }
}

std::string CurlHttpRequest::Overdue(const char* what, Clock::time_point bound) const {
  char text[96];
  std::snprintf(text, sizeof text, "%s %.1f s", what,
                std::chrono::duration<double>(bound - started_).count());
  return text;
}

void CurlHttpRequest::Fail(std::string why) {
  failed_ = true;
  if (ownError_.empty()) ownError_ = std::move(why);
}

std::size_t CurlHttpRequest::DrainPending(char* buffer, std::size_t size) {
  const std::size_t count = std::min(size, pending_.size() - pendingStart_);
  if (count > 0) std::memcpy(buffer, pending_.data() + pendingStart_, count);
  pendingStart_ += count;
  if (pendingStart_ == pending_.size()) {
    pending_.clear();  // keeps its capacity for the next overflow
    pendingStart_ = 0;
  }
  return count;
}

std::size_t CurlHttpRequest::TakeBody(const char* data, std::size_t size) {
  lastActivity_ = Clock::now();
  bodyStarted_ = true;
  std::size_t taken = 0;
  // Whenever the reader's chunk has room, pending_ is empty: Read drains it first.
  if (target_ != nullptr && targetFilled_ < targetSize_) {
    taken = std::min(size, targetSize_ - targetFilled_);
    std::memcpy(target_ + targetFilled_, data, taken);
    targetFilled_ += taken;
  }
  if (taken == size) return size;
  // A write is taken whole or not at all; one that went partly into the chunk always fits,
  // since a write is never larger than the pending room.
  if (taken == 0 && pending_.size() - pendingStart_ + size > kPendingCapacity) {
    // Nobody wants more now: libcurl holds this write and stops receiving until Read resumes.
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (pendingStart_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
    pendingStart_ = 0;
  }
  pending_.insert(pending_.end(), data + taken, data + size);
  return size;
}

void CurlHttpRequest::TakeHeaderLine(const char* data, std::size_t size) {
  lastActivity_ = Clock::now();
  if (headComplete_) return;  // trailers of a chunked body
  const std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    // A new response begins: after a redirect or an interim 1xx, the earlier head is void.
    sawLocation_ = false;
    contentLength_.reset();
    etag_.clear();
    lastModified_.clear();
    contentRange_.clear();
    return;
  }
  if (Trim(line).empty()) {
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    const bool interim = code < 200;
    const bool followed = code >= 300 && code < 400 && sawLocation_;
    if (!interim && !followed) headComplete_ = true;
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trim(line.substr(0, colon));
  if (EqualsIgnoringCase(name, "Content-Length")) {
    contentLength_ = std::string(Trim(line.substr(colon + 1)));
  } else if (EqualsIgnoringCase(name, "Location")) {
    sawLocation_ = true;
  } else if (EqualsIgnoringCase(name, "ETag")) {
    etag_ = Trim(line.substr(colon + 1));
  } else if (EqualsIgnoringCase(name, "Last-Modified")) {
    lastModified_ = Trim(line.substr(colon + 1));
  } else if (EqualsIgnoringCase(name, "Content-Range")) {
    contentRange_ = Trim(line.substr(colon + 1));
  }
}

std::size_t CurlHttpRequest::OnBody(char* data, std::size_t one, std::size_t size, void* self) {
  return static_cast<CurlHttpRequest*>(self)->TakeBody(data, one * size);
}

std::size_t CurlHttpRequest::OnHeader(char* data, std::size_t one, std::size_t size, void* self) {
  static_cast<CurlHttpRequest*>(self)->TakeHeaderLine(data, one * size);
  return one * size;
}

int CurlHttpRequest::OnConnected(void* self, char*, char*, int, int) {
  auto* request = static_cast<CurlHttpRequest*>(self);
  request->connected_ = true;
  request->lastActivity_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

}  // namespace platform
