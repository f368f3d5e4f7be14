// One HTTP GET over libcurl, read in blocking calls.
//
// libcurl's easy interface wants to push the body into a callback at its own pace; the transfer
// wants to pull it a chunk at a time. The request therefore drives its session's multi handle,
// on which it is the only transfer while it is open, and runs it only inside OpenUrl and Read: the
// write callback copies straight into the reader's chunk, keeps up to one receive buffer's worth
// that did not fit, and pauses the transfer when that room is taken. Memory stays the reader's
// chunk plus two receive buffers (libcurl's, and the held bytes) and a paused write, whatever the
// body's size.
//
// A request that read its body to the end leaves its connection in the multi handle's cache
// for the session's next request; one closed before that (failed, stopped, cut short) takes
// its connection with it, so the next request never inherits half a response.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/posix/CurlHandles.h"

namespace platform {

struct CurlRequestSettings {
  std::string userAgent;
  std::uint32_t connectMs = 0;
  std::uint32_t receiveMs = 0;
  bool freshConnection = false;  // never one of the session's kept connections
};

class CurlHttpRequest final : public HttpRequest {
 public:
  // Sends the GET and runs the transfer until the final response head is in (see
  // HttpSession::OpenUrl). Null on every failure, with the reason in `whyNot` if given,
  // and `onKeptConnection` (if given) telling whether it failed on a connection that an
  // earlier request had left. `multi` is the session's; no other request may be open on it
  // meanwhile.
  static std::unique_ptr<CurlHttpRequest> Open(const CurlRequestSettings& settings,
                                               std::shared_ptr<CURLM> multi, const std::string& url,
                                               const RequestBounds& bounds,
                                               std::string* whyNot = nullptr,
                                               bool* onKeptConnection = nullptr);
  ~CurlHttpRequest() override;

  CurlHttpRequest(const CurlHttpRequest&) = delete;
  CurlHttpRequest& operator=(const CurlHttpRequest&) = delete;

  void SetReceiveTimeout(std::uint32_t ms) override;
  int StatusCode() const override;
  bool QueryContentLength(char* buffer, std::size_t size) const override;
  std::string ResponseHeader(ResponseField field) const override;
  bool Read(char* buffer, std::size_t size, std::size_t& count) override;
  std::string ErrorText() const override;  // CurlRequestErrorText.cpp

 private:
  using Clock = std::chrono::steady_clock;

  CurlHttpRequest(std::uint32_t receiveMs, const RequestBounds& bounds);
  bool Start(const CurlRequestSettings& settings, std::shared_ptr<CURLM> multi,
             const std::string& url, const std::optional<RequestBounds::Range>& range);

  // Runs the transfer until `ready` holds, the transfer has ended, or it fails. False when the
  // multi interface failed, the silence outlasted the receive time-out, the head is not in by
  // its bound or the stop check said so; then failed_ is set.
  template <typename Ready>
  bool Drive(Ready ready);
  bool Stalled(Clock::time_point now) const;
  void CollectEnd();
  void Fail(std::string why = {});
  // "`what` N s", N the time from the request's start to `bound`.
  std::string Overdue(const char* what, Clock::time_point bound) const;

  std::size_t TakeBody(const char* data, std::size_t size);
  void TakeHeaderLine(const char* data, std::size_t size);
  std::size_t DrainPending(char* buffer, std::size_t size);

  static std::size_t OnBody(char* data, std::size_t one, std::size_t size, void* self);
  static std::size_t OnHeader(char* data, std::size_t one, std::size_t size, void* self);
  static int OnConnected(void* self, char*, char*, int, int);

  // Destroyed in reverse order: the easy handle leaves the multi handle before either goes.
  std::shared_ptr<CURLM> multi_;  // the session's, running this transfer
  CurlEasyHandle easy_;           // the GET itself
  bool attached_ = false;         // easy_ has been added to multi_

  std::uint32_t receiveMs_;         // longest silence waited through once connected
  Clock::time_point lastActivity_;  // when bytes or a connection last came
  bool connected_ = false;          // a connection stands, so silence counts

  bool headComplete_ = false;                 // the final response's head is in
  bool sawLocation_ = false;                  // the response being read named a Location
  std::optional<std::string> contentLength_;  // of the response being read, trimmed
  std::string etag_;                          // likewise, empty when it has none
  std::string lastModified_;
  std::string contentRange_;
  curl_slist* requestHeaders_ = nullptr;  // the If-Range line, kept while the request lives
  bool bodyStarted_ = false;              // at least one body byte has come

  char* target_ = nullptr;        // the reader's chunk during Read, else null
  std::size_t targetSize_ = 0;    // its size
  std::size_t targetFilled_ = 0;  // bytes already put in it
  std::vector<char> pending_;     // body bytes that came but did not fit
  std::size_t pendingStart_ = 0;  // first byte of pending_ not yet delivered
  bool paused_ = false;           // the write callback paused the transfer

  bool ended_ = false;                    // libcurl reported the transfer's end
  CURLcode endResult_ = CURLE_OK;         // and how it ended
  bool failed_ = false;                   // stalled, or the multi interface failed
  char errorText_[CURL_ERROR_SIZE] = {};  // libcurl's own words for a failure, or empty
  std::string ownError_;                  // ours, for a failure libcurl did not see

  Clock::time_point started_;                // when the request was sent
  std::optional<Clock::time_point> headBy_;  // see RequestBounds
  std::optional<Clock::time_point> doneBy_;  // likewise
  StopCheck* stop_;                          // likewise; may be null
};

}  // namespace platform
