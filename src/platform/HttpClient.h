// The HTTP client that net::HttpTransfer runs on, reduced to the calls the transfer makes: open a
// session, open a URL on it, set time-outs, read the body in blocking full-chunk reads, query
// the response head, close. Closing is destroying the object; a request is closed before the
// session it came from.
//
// A session keeps the connections of its finished requests alive for its later ones, so a
// session that lives long (the transfer's) talks to a server over one connection. A request
// closed before its body ended takes its connection with it.
//
// Each platform supplies one client (libcurl on POSIX, WinINet on Windows) through
// CreateHttpClient, so the core never sees the library behind it. The interface sits here,
// beside its two implementations, so that the transfer above calls down into it.
//
// Threads: a session and its requests are used by one thread at a time, and a session has one
// request open at a time. Separate sessions of one client may run on separate threads. Nothing
// here calls back into the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The time-outs a session starts with, before anyone sets its own. A text fetch runs all the
// way under them; a download runs its connection and response head under them.
struct HttpClientTimeouts {
  // Name lookup, TCP connection and TLS handshake of one connection.
  std::uint32_t connectMs = 30000;
  // The longest silence the client waits through once connected: while the response head
  // comes in, and during every body read. A server that accepts the connection and never
  // answers is given up after connectMs + receiveMs at the most, one minute with the defaults.
  std::uint32_t receiveMs = 30000;
};

// The manifest's: an update server that cannot be reached (its packets dropped, its host
// gone) costs a start a few seconds, not the half minute a connection is given elsewhere.
inline constexpr HttpClientTimeouts kManifestTimeouts{.connectMs = 5000, .receiveMs = 30000};

// A request's waiting ends at once, as a failure, when its owner says so: asked whenever the
// request waits for the server, at least every kStopPollMs. Called from the thread that uses
// the request; may be shared by requests on several threads.
class StopCheck {
 public:
  virtual ~StopCheck() = default;
  virtual bool ShouldStop() = 0;
};
inline constexpr std::uint32_t kStopPollMs = 250;

// What bounds one request as a whole, beside the session's time-outs (which bound silences).
struct RequestBounds {
  using Clock = std::chrono::steady_clock;
  // The final response's head (redirects and interim 1xx answers included) must be in by then;
  // a head still coming fails the open, however steadily its lines come.
  std::optional<Clock::time_point> headBy;
  // The whole response, head and body, must be in by then: the open and every read fail once
  // it has passed.
  std::optional<Clock::time_point> doneBy;
  // Asked while the open and every later read wait; must outlive the request.
  StopCheck* stop = nullptr;
  // Only the body from byte `from` on is asked for (a Range header), and with `ifRange` (an
  // ETag or a Last-Modified date the server gave before; sent as If-Range) only while the
  // resource still carries it: a server whose resource changed, or one that does not serve
  // ranges, answers 200 with the whole body instead, and the caller must tell by the status
  // (206) and the Content-Range. The range bounds what is asked for, never what is accepted.
  struct Range {
    std::uint64_t from = 0;
    std::string ifRange;  // empty: no If-Range
  };
  std::optional<Range> range;
};

// Header fields of the final response that a caller may ask for.
enum class ResponseField { ETag, LastModified, ContentRange };

// One response, open from the end of its head until the object is destroyed.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;

  // The longest silence a later Read waits through before it fails.
  virtual void SetReceiveTimeout(std::uint32_t ms) = 0;

  // Status code of the final response, after redirects (200, 404, ...).
  virtual int StatusCode() const = 0;

  // Copies the Content-Length header's value, without surrounding blanks, as NUL-terminated
  // text into `buffer` of `size` bytes. False, with `buffer` untouched, when the response has
  // no such header or the value and its NUL do not fit.
  virtual bool QueryContentLength(char* buffer, std::size_t size) const = 0;

  // The value of `field` in the final response's head, without surrounding blanks; empty when
  // it has none.
  virtual std::string ResponseHeader(ResponseField field) const = 0;

  // Blocks until `size` bytes of the body are in `buffer`, the body has ended, the transfer
  // has failed, or about a second has passed with some bytes in hand. True with `count` > 0:
  // that many bytes, and `count` < `size` only for the last bytes before the end or a failure,
  // or for a body that comes slower than a chunk a second. True with `count` 0: the body has ended.
  // False: the transfer failed (connection lost, body shorter than announced, silence beyond the
  // receive time-out, the open's bounds: the whole response's time passed or the stop check said
  // so); every byte received before was delivered, and every later Read fails too.
  virtual bool Read(char* buffer, std::size_t size, std::size_t& count) = 0;

  // Why the transfer failed, in the client's plain words ("transfer closed with 100 bytes
  // remaining to read"), for the log; empty while nothing has failed. Changes nothing.
  virtual std::string ErrorText() const { return {}; }
};

// Settings shared by the requests opened on it.
class HttpSession {
 public:
  virtual ~HttpSession() = default;

  // Connects, sends a GET for `url` (http or https) with the session's user agent and no other
  // header of the caller's but the range `bounds` may ask for, follows redirects and receives the
  // final response head. The body comes from the origin server, never from a cache. Null when the
  // URL is not an http or https URL, the host cannot be found, the connection is refused or times
  // out, a certificate does not verify, or the response head is malformed or does not come in time.
  // Any HTTP status opens the URL; the caller judges StatusCode. `bounds` also end the open
  // (and, for `stop`, the request's reads) early.
  virtual std::unique_ptr<HttpRequest> OpenUrl(const std::string& url,
                                               const RequestBounds& bounds = {}) = 0;

  // Why the latest OpenUrl gave null, in the client's plain words ("Failed to connect to
  // 127.0.0.1 port 9: Connection refused"), for the log; empty when it did not fail.
  virtual std::string LastOpenError() const { return {}; }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // A session whose requests carry `userAgent` and go through the proxies the system's
  // environment names (http_proxy, https_proxy, no_proxy), or direct where none is named.
  // Null when the client cannot be set up.
  virtual std::unique_ptr<HttpSession> OpenSession(const std::string& userAgent) = 0;
};

// The platform's client with the default time-outs above.
std::unique_ptr<HttpClient> CreateHttpClient();
// The platform's client with other starting time-outs (tests use short ones).
std::unique_ptr<HttpClient> CreateHttpClient(const HttpClientTimeouts& defaults);

}  // namespace platform
