#include "platform/win32/WinInetHttpClient.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "platform/win32/KeptThreads.h"
#include "platform/win32/WinInetErrorText.h"
#include "platform/win32/WinInetHandle.h"

namespace platform {

namespace {

void SetTimeout(HINTERNET handle, DWORD option, std::uint32_t ms) {
  DWORD value = ms;
  ::InternetSetOptionA(handle, option, &value, sizeof value);
}

// The receive limit is one setting on POSIX; WinINet keeps the wait for a response and the
// wait for body data apart, and both must hold it.
void SetReceiveTimeouts(HINTERNET handle, std::uint32_t ms) {
  SetTimeout(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, ms);
  SetTimeout(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, ms);
}

// About the time after which a Read hands back the bytes it has, as the POSIX client does.
constexpr int kPartialReadMs = 1000;

using Clock = std::chrono::steady_clock;

// The earlier of `limit` and `bound`, when there is a bound.
Clock::time_point Earliest(Clock::time_point limit, const std::optional<Clock::time_point>& bound) {
  return bound && *bound < limit ? *bound : limit;
}

// Waits on `changed` under `lock` until `done` holds or `until` has passed, asking `stop` (when
// given) at least every kStopPollMs. True when `done` holds.
template <typename Done>
bool WaitAsking(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::time_point until, StopCheck* stop, bool& stopped, Done done) {
  stopped = false;
  for (;;) {
    const Clock::time_point poll = Clock::now() + std::chrono::milliseconds(kStopPollMs);
    const Clock::time_point slice = stop != nullptr ? std::min(until, poll) : until;
    if (changed.wait_until(lock, slice, done)) return true;
    if (Clock::now() >= until) return false;
    if (stop != nullptr) {
      // Asked without the lock: the other thread may need it meanwhile.
      lock.unlock();
      stopped = stop->ShouldStop();
      lock.lock();
      if (stopped) return done();
    }
  }
}

bool HasWebScheme(const std::string& url) {
  auto startsWith = [&](const char* scheme) {
    const std::size_t n = std::strlen(scheme);
    return url.size() > n && ::_strnicmp(url.c_str(), scheme, n) == 0;
  };
  return startsWith("http://") || startsWith("https://");
}

// Content-Length as WinINet reports it, read strictly: decimal digits only.
bool ParseLength(const char* text, std::uint64_t& length) {
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  length = value;
  return true;
}

// Blanks around a header's value are not part of it.
std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// The text of header `info` in the response on `handle`, however long; empty when it has none.
std::string QueryHeaderText(HINTERNET handle, DWORD info) {
  std::string text(256, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = static_cast<DWORD>(text.size());
    if (::HttpQueryInfoA(handle, info, text.data(), &length, nullptr)) {
      text.resize(length);
      return Trimmed(text);
    }
    // Too small: `length` now says how much the value needs, its NUL included.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    text.assign(length + 1, '\0');
  }
  return {};
}

// The request's own header lines for `range`, as WinINet takes them: none without a range.
// An If-Range value that holds a control character (a CR or LF would end the line and start
// a header of its own) is not sent; nor is the Range then, since a range without its validator
// would be answered from whatever the resource now holds, and the caller would splice the
// new version's tail onto the old version's head. A plain GET brings the whole body instead.
std::string RangeHeaders(const std::optional<RequestBounds::Range>& range) {
  if (!range) return {};
  for (const char c : range->ifRange) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return {};
  }
  std::string headers = "Range: bytes=" + std::to_string(range->from) + "-\r\n";
  if (!range->ifRange.empty()) headers += "If-Range: " + range->ifRange + "\r\n";
  return headers;
}

// The session's handle, shared by the session and by every thread still using it: a request
// handle is the session's child, and a thread blocked in WinINet may outlive the session
// object (see KeptThreads.h).
using SharedSession = std::shared_ptr<const WinInetHandle>;

// The body's reads, made on a thread of their own so that the caller can give up on a silent
// server: WinINet under Wine does not apply the receive time-out to InternetReadFile. The
// thread owns the request handle from its start and closes it when it ends: when the request
// is destroyed, or once a read it was abandoned in comes back. It holds the reader and the
// session it reads from for as long as it runs.
class BodyReader {
 public:
  static std::shared_ptr<BodyReader> Start(SharedSession session, HINTERNET handle) {
    auto reader = std::make_shared<BodyReader>();
    reader->session_ = std::move(session);
    reader->handle_ = handle;
    try {
      StartKeptThread([reader] { reader->Loop(); });
    } catch (const std::system_error&) {
      ::InternetCloseHandle(handle);
      return nullptr;
    }
    return reader;
  }

  // Asks for the next piece of up to `want` bytes, which the reader's thread then reads.
  void Request(DWORD want) {
    std::lock_guard lock(mutex_);
    data_.resize(want);
    jobPending_ = true;
    jobDone_ = false;
    changed_.notify_all();
  }

  // Waits until the piece asked for has come, until `until`, or until `stop` says so (then
  // `stopped` is set). True when it came: `piece` holds its bytes (none at the end of the
  // body), `ok` says whether the read worked and `error` is its GetLastError code when not.
  // False: still coming; it may be awaited again.
  bool Await(Clock::time_point until, StopCheck* stop, bool& stopped, std::string& piece, bool& ok,
             DWORD& error) {
    std::unique_lock lock(mutex_);
    if (!WaitAsking(changed_, lock, until, stop, stopped, [&] { return jobDone_; })) return false;
    jobDone_ = false;
    ok = jobOk_;
    error = jobError_;
    piece.assign(data_.data(), jobGot_);
    return true;
  }

  // Ends the thread once it is idle, or as soon as its read in progress comes back.
  void Stop() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return jobPending_ || abandoned_; });
      if (abandoned_) break;
      jobPending_ = false;
      const DWORD want = static_cast<DWORD>(data_.size());
      char* into = data_.data();
      lock.unlock();
      DWORD got = 0;
      const bool ok = ::InternetReadFile(handle_, into, want, &got) != FALSE;
      const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
      lock.lock();
      if (abandoned_) break;
      jobOk_ = ok;
      jobError_ = error;
      jobGot_ = ok ? got : 0;
      jobDone_ = true;
      changed_.notify_all();
    }
    lock.unlock();
    ::InternetCloseHandle(handle_);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  SharedSession session_;  // the request handle's parent, kept open until the handle is closed
  HINTERNET handle_ = nullptr;
  std::string data_;  // the read's own buffer, so an abandoned read writes nowhere else
  bool jobPending_ = false;
  bool jobDone_ = false;
  bool jobOk_ = false;
  DWORD jobError_ = ERROR_SUCCESS;
  DWORD jobGot_ = 0;
  bool abandoned_ = false;
};

class WinInetHttpRequest final : public HttpRequest {
 public:
  WinInetHttpRequest(SharedSession session, HINTERNET handle, std::uint32_t receiveMs,
                     const RequestBounds& bounds)
      : handle_(handle), receiveMs_(receiveMs), doneBy_(bounds.doneBy), stop_(bounds.stop) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (::HttpQueryInfoA(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                         nullptr)) {
      status_ = static_cast<int>(status);
    }
    // The head is read once here: from now on the handle belongs to the reader's thread.
    char text[64] = {};
    DWORD length = sizeof text - 1;
    if (::HttpQueryInfoA(handle, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) {
      contentLength_ = std::string(text, length);
      hasContentLength_ = true;
      lengthKnown_ = ParseLength(contentLength_.c_str(), expected_);
    }
    etag_ = QueryHeaderText(handle, HTTP_QUERY_ETAG);
    lastModified_ = QueryHeaderText(handle, HTTP_QUERY_LAST_MODIFIED);
    contentRange_ = QueryHeaderText(handle, HTTP_QUERY_CONTENT_RANGE);
    reader_ = BodyReader::Start(std::move(session), handle);
    if (!reader_) {
      failed_ = true;
      errorText_ = "no thread for reading the body";
    }
  }
  ~WinInetHttpRequest() override {
    if (reader_) reader_->Stop();
  }

  void SetReceiveTimeout(std::uint32_t ms) override {
    receiveMs_ = ms;
    SetReceiveTimeouts(handle_, ms);
  }

  int StatusCode() const override { return status_; }

  bool QueryContentLength(char* buffer, std::size_t size) const override {
    if (!hasContentLength_) return false;
    // Without surrounding blanks, as the other platform's client gives it.
    const std::string value = Trimmed(contentLength_);
    if (value.size() + 1 > size) return false;
    std::memcpy(buffer, value.data(), value.size());
    buffer[value.size()] = '\0';
    return true;
  }

  std::string ResponseHeader(ResponseField field) const override {
    switch (field) {
      case ResponseField::ETag: return etag_;
      case ResponseField::LastModified: return lastModified_;
      case ResponseField::ContentRange: return contentRange_;
    }
    return {};
  }

  bool Read(char* buffer, std::size_t size, std::size_t& count) override {
    // What the last piece brought beyond the caller's buffer goes out first.
    count = carry_.size() < size ? carry_.size() : size;
    std::memcpy(buffer, carry_.data(), count);
    carry_.erase(0, count);
    if (failed_) return count > 0;
    if (ended_) return true;
    // A slow body is handed back as it comes, about once a second, so the caller can show it
    // and judge its rate; a fast one still fills the whole buffer.
    const Clock::time_point partialAt = Clock::now() + std::chrono::milliseconds(kPartialReadMs);
    while (count < size) {
      if (!pieceAsked_) {
        // WinINet fills the whole piece before it returns, so what came before a stall is
        // delivered only up to the last whole piece: small pieces lose little.
        constexpr std::size_t kPiece = 4096;
        const std::size_t rest = size - count;
        reader_->Request(static_cast<DWORD>(rest > kPiece ? kPiece : rest));
        pieceAsked_ = true;
        silenceEnds_ = Clock::now() + std::chrono::milliseconds(receiveMs_);
      }
      const Clock::time_point giveUpAt = Earliest(silenceEnds_, doneBy_);
      const Clock::time_point until = count > 0 && partialAt < giveUpAt ? partialAt : giveUpAt;
      std::string piece;
      bool ok = false;
      bool stopped = false;
      DWORD error = ERROR_SUCCESS;
      if (!reader_->Await(until, stop_, stopped, piece, ok, error)) {
        // Still coming: the piece stays asked for, and the next Read waits on for it.
        if (count > 0 && !stopped && Clock::now() < giveUpAt) return true;
        errorText_ = stopped ? "given up while waiting for the server"
                     : Clock::now() < silenceEnds_
                         ? "not complete by its deadline"
                         : "no data received for " + std::to_string(receiveMs_) + " ms";
        failed_ = true;
        reader_->Stop();
        reader_.reset();
        return count > 0;
      }
      pieceAsked_ = false;
      if (!ok) {
        errorText_ = "reading the body failed: " + WinInetErrorText(error);
        failed_ = true;
        return count > 0;
      }
      if (piece.empty()) {
        // The body ended by WinINet's account; short of the announced length, it was cut.
        if (lengthKnown_ && received_ < expected_) {
          errorText_ = "connection closed with " + std::to_string(expected_ - received_) +
                       " bytes remaining to read";
          failed_ = true;
          return count > 0;
        }
        ended_ = true;
        return true;
      }
      received_ += piece.size();
      const std::size_t take = piece.size() < size - count ? piece.size() : size - count;
      std::memcpy(buffer + count, piece.data(), take);
      count += take;
      carry_.assign(piece, take, std::string::npos);
    }
    return true;
  }

  std::string ErrorText() const override { return errorText_; }

 private:
  HINTERNET handle_;  // owned by reader_'s thread; used here only to set options
  std::shared_ptr<BodyReader> reader_;
  std::uint32_t receiveMs_;
  std::optional<Clock::time_point> doneBy_;  // see RequestBounds
  StopCheck* stop_;                          // likewise; may be null
  int status_ = 0;
  std::string contentLength_;
  bool hasContentLength_ = false;
  bool lengthKnown_ = false;
  // The length of what this response sends: for a 206, the part's, not the resource's.
  std::uint64_t expected_ = 0;
  std::uint64_t received_ = 0;
  std::string etag_;
  std::string lastModified_;
  std::string contentRange_;
  bool failed_ = false;
  bool ended_ = false;
  bool pieceAsked_ = false;  // a piece is being read for a later Read to collect
  Clock::time_point silenceEnds_;
  std::string carry_;  // received, not yet delivered
  std::string errorText_;
};

// Where an open stands when it is given up, for the log.
enum class OpenWait { Connection, Head };

// One InternetOpenUrlA on a thread of its own, so that the caller can give up on it. WinINet
// under Wine waits for a connection and then for a response head without any time limit, and
// on Windows the limits apply to each receive separately, not to the whole head; a server that
// drops the connection's packets, or accepts and never answers, must not hold the launcher.
// The call reports its progress to the session's status callback (OnStatus), which tells the
// waiting side when the connection stands: until then the connect limit holds, from then on
// the silence limit. Whichever side finishes last closes what the call opened; the thread
// holds its state and the session for as long as it runs.
class PendingOpen {
 public:
  struct Limits {
    Clock::time_point connectBy;  // the connection must stand by then
    std::uint32_t headWithinMs;   // and the head be in this long after it stood
    Clock::time_point until;      // and both by then, whatever they take
  };

  // Null on failure, with `error` the WinINet code, or 0 when a limit passed (then `waited`
  // says which) or `stop` said so (then `stopped` is set).
  // `headers` are the request's own header lines, each ended by CR LF; may be empty.
  static HINTERNET Run(const SharedSession& session, const std::string& url,
                       const std::string& headers, DWORD flags, const Limits& limits,
                       StopCheck* stop, bool& stopped, DWORD& error, OpenWait& waited) {
    error = ERROR_SUCCESS;
    auto pending = std::make_shared<PendingOpen>();
    const DWORD_PTR context = Watched().Add(pending);
    try {
      StartKeptThread([pending, session, url, headers, flags, context] {
        HINTERNET request = ::InternetOpenUrlA(session->get(), url.c_str(),
                                               headers.empty() ? nullptr : headers.c_str(),
                                               static_cast<DWORD>(headers.size()), flags, context);
        const DWORD openError = request == nullptr ? ::GetLastError() : ERROR_SUCCESS;
        std::lock_guard lock(pending->mutex_);
        pending->error_ = openError;
        if (pending->abandoned_) {
          if (request != nullptr) ::InternetCloseHandle(request);
          return;
        }
        pending->request_ = request;
        pending->done_ = true;
        pending->changed_.notify_all();
      });
    } catch (const std::system_error&) {
      Watched().Remove(context);
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    std::unique_lock lock(pending->mutex_);
    waited = OpenWait::Connection;
    bool ended = WaitAsking(pending->changed_, lock, std::min(limits.connectBy, limits.until), stop,
                            stopped, [&] { return pending->done_ || pending->connected_; });
    if (ended && !pending->done_) {
      waited = OpenWait::Head;
      const Clock::time_point headBy =
          pending->connectedAt_ + std::chrono::milliseconds(limits.headWithinMs);
      ended = WaitAsking(pending->changed_, lock, std::min(headBy, limits.until), stop, stopped,
                         [&] { return pending->done_; });
    }
    const bool done = ended && pending->done_;
    if (!done) pending->abandoned_ = true;
    lock.unlock();
    // Later reports of the call's handle (its reads, its closing) concern no open any more.
    Watched().Remove(context);
    if (!done) return nullptr;
    error = pending->error_;
    return pending->request_;
  }

  // The session's status callback: WinINet calls it on the thread of the call, with the
  // context value the call was given.
  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    // Any of these comes only once the request has a connection to go out on: a new one, or
    // one kept from an earlier request (which reports no connecting at all).
    if (status != INTERNET_STATUS_CONNECTED_TO_SERVER && status != INTERNET_STATUS_REQUEST_SENT &&
        status != INTERNET_STATUS_RECEIVING_RESPONSE &&
        status != INTERNET_STATUS_RESPONSE_RECEIVED) {
      return;
    }
    const std::shared_ptr<PendingOpen> pending = Watched().Find(context);
    if (!pending) return;
    std::lock_guard lock(pending->mutex_);
    if (pending->connected_) return;
    pending->connected_ = true;
    pending->connectedAt_ = Clock::now();
    pending->changed_.notify_all();
  }

 private:
  // The opens still waited for, by their call's context value. Never destroyed: a call that
  // was given up may still report while the process exits.
  class Registry {
   public:
    DWORD_PTR Add(const std::shared_ptr<PendingOpen>& pending) {
      std::lock_guard lock(mutex_);
      const DWORD_PTR context = next_++;
      opens_.emplace(context, pending);
      return context;
    }
    void Remove(DWORD_PTR context) {
      std::lock_guard lock(mutex_);
      opens_.erase(context);
    }
    std::shared_ptr<PendingOpen> Find(DWORD_PTR context) {
      std::lock_guard lock(mutex_);
      const auto found = opens_.find(context);
      return found == opens_.end() ? nullptr : found->second.lock();
    }

   private:
    std::mutex mutex_;
    DWORD_PTR next_ = 1;  // 0 would ask WinINet for no reports at all
    std::unordered_map<DWORD_PTR, std::weak_ptr<PendingOpen>> opens_;
  };
  static Registry& Watched() {
    static Registry* const registry = new Registry;
    return *registry;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool abandoned_ = false;
  bool connected_ = false;
  Clock::time_point connectedAt_;
  HINTERNET request_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class WinInetHttpSession final : public HttpSession {
 public:
  WinInetHttpSession(HINTERNET handle, const HttpClientTimeouts& timeouts, bool watched)
      : handle_(std::make_shared<const WinInetHandle>(handle)),
        timeouts_(timeouts),
        watched_(watched) {}

  std::unique_ptr<HttpRequest> OpenUrl(const std::string& url,
                                       const RequestBounds& bounds) override {
    // Reload: always from the origin server; and nothing of it goes into the cache either.
    // Redirects are followed here rather than by WinINet, which under Wine follows a loop
    // for ever and would take any scheme it is sent to.
    constexpr DWORD kFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                             INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI |
                             INTERNET_FLAG_NO_AUTO_REDIRECT;
    constexpr int kMaxRedirects = 10;
    // The head's wait as a whole: a connection and one silence at the most (WinINet applies
    // its limits to each receive, not to the whole head), and the caller's bounds.
    const std::uint32_t limitMs = timeouts_.connectMs + timeouts_.receiveMs;
    const Clock::time_point started = Clock::now();
    const Clock::time_point until =
        Earliest(Earliest(started + std::chrono::milliseconds(limitMs), bounds.headBy),
                 bounds.doneBy);
    // Sent on every hop: a redirect moves the resource, not the part of it that is wanted.
    const std::string headers = RangeHeaders(bounds.range);
    std::string current = url;
    lastOpenError_.clear();
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
      if (!HasWebScheme(current)) {
        lastOpenError_ = "not an http or https URL: " + current;
        return nullptr;
      }
      DWORD error = ERROR_SUCCESS;
      bool stopped = false;
      OpenWait waited = OpenWait::Connection;
      const Clock::time_point connectBy =
          watched_ ? Clock::now() + std::chrono::milliseconds(timeouts_.connectMs) : until;
      const PendingOpen::Limits limits{.connectBy = connectBy,
                                       .headWithinMs = timeouts_.receiveMs,
                                       .until = until};
      HINTERNET request = PendingOpen::Run(handle_, current, headers, kFlags, limits, bounds.stop,
                                           stopped, error, waited);
      if (request == nullptr) {
        const auto waitedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        lastOpenError_ =
            stopped                  ? "given up while waiting for the server"
            : error != ERROR_SUCCESS ? WinInetErrorText(error)
            : waited == OpenWait::Connection
                ? "no connection within " + std::to_string(waitedMs) + " ms"
                : "no complete response head within " + std::to_string(waitedMs) + " ms";
        return nullptr;
      }
      DWORD status = 0;
      DWORD size = sizeof status;
      ::HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                       nullptr);
      if (!IsRedirect(status)) {
        return std::make_unique<WinInetHttpRequest>(handle_, request, timeouts_.receiveMs, bounds);
      }
      std::string location(2048, '\0');
      DWORD length = static_cast<DWORD>(location.size());
      const bool found =
          ::HttpQueryInfoA(request, HTTP_QUERY_LOCATION, location.data(), &length, nullptr);
      ::InternetCloseHandle(request);
      if (!found) {
        lastOpenError_ = "redirect without a location";
        return nullptr;
      }
      location.resize(length);
      std::string next(4096, '\0');
      DWORD nextLength = static_cast<DWORD>(next.size());
      if (!::InternetCombineUrlA(current.c_str(), location.c_str(), next.data(), &nextLength,
                                 ICU_NO_ENCODE)) {
        lastOpenError_ = "bad redirect location: " + location;
        return nullptr;
      }
      next.resize(nextLength);
      current = next;
    }
    lastOpenError_ = "more than " + std::to_string(kMaxRedirects) + " redirects";
    return nullptr;
  }

  std::string LastOpenError() const override { return lastOpenError_; }

 private:
  SharedSession handle_;  // closed once the last thread that uses it has ended
  HttpClientTimeouts timeouts_;
  const bool watched_;  // the status callback tells when a connection stands
  std::string lastOpenError_;
};

}  // namespace

WinInetHttpClient::WinInetHttpClient(const HttpClientTimeouts& defaults) : defaults_(defaults) {}

std::unique_ptr<HttpSession> WinInetHttpClient::OpenSession(const std::string& userAgent) {
  // Blocking calls (no INTERNET_FLAG_ASYNC), through whatever proxy the system is set to use.
  HINTERNET session =
      ::InternetOpenA(userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) return nullptr;
  SetTimeout(session, INTERNET_OPTION_CONNECT_TIMEOUT, defaults_.connectMs);
  SetReceiveTimeouts(session, defaults_.receiveMs);
  // Every request handle takes the callback from its session: it tells an open that waits
  // when its connection stands. Without it, the connect limit cannot be told from the silence
  // limit, and the head's wait is held to both together.
  const bool watched = ::InternetSetStatusCallbackA(session, &PendingOpen::OnStatus) !=
                       INTERNET_INVALID_STATUS_CALLBACK;
  return std::make_unique<WinInetHttpSession>(session, defaults_, watched);
}

std::unique_ptr<HttpClient> CreateHttpClient() { return CreateHttpClient(HttpClientTimeouts{}); }

std::unique_ptr<HttpClient> CreateHttpClient(const HttpClientTimeouts& defaults) {
  return std::make_unique<WinInetHttpClient>(defaults);
}

}  // namespace platform
