#include "platform/posix/CurlHttpClient.h"

#include <curl/curl.h>

#include "platform/posix/CurlHandles.h"
#include "platform/posix/CurlHttpRequest.h"

namespace platform {

bool CurlGlobalReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

namespace {

// How many idle connections a session keeps for its next requests. It runs one request at a
// time, so one per server is what counts; a few more cover a manifest and files on other hosts.
constexpr long kKeptConnections = 4;

// A session is its settings and one multi handle that all its requests run on, one after the
// other: the handle's connection cache keeps a finished request's connection for the next
// request to the same server, so a pass of many files makes one connection, not one a file.
class CurlHttpSession final : public HttpSession {
 public:
  CurlHttpSession(CurlRequestSettings settings, std::shared_ptr<CURLM> multi)
      : settings_(std::move(settings)), multi_(std::move(multi)) {}

  std::unique_ptr<HttpRequest> OpenUrl(const std::string& url,
                                       const RequestBounds& bounds) override {
    lastOpenError_.clear();
    bool onKeptConnection = false;
    auto request =
        CurlHttpRequest::Open(settings_, multi_, url, bounds, &lastOpenError_, &onKeptConnection);
    if (request || !onKeptConnection) return request;
    // A kept connection can hold what the server sent beyond the last response's end, or have
    // been closed by the server while idle; neither is this URL's fault. It gets one more try
    // on a connection of its own.
    CurlRequestSettings fresh = settings_;
    fresh.freshConnection = true;
    lastOpenError_.clear();
    return CurlHttpRequest::Open(fresh, multi_, url, bounds, &lastOpenError_);
  }

  std::string LastOpenError() const override { return lastOpenError_; }

 private:
  CurlRequestSettings settings_;
  // Shared with the open request, so that the handle outlives whichever goes last.
  std::shared_ptr<CURLM> multi_;
  std::string lastOpenError_;  // why the latest OpenUrl failed, or empty
};

}  // namespace

CurlHttpClient::CurlHttpClient(const HttpClientTimeouts& defaults) : defaults_(defaults) {}

std::unique_ptr<HttpSession> CurlHttpClient::OpenSession(const std::string& userAgent) {
  if (!CurlGlobalReady()) return nullptr;
  std::shared_ptr<CURLM> multi(curl_multi_init(), CurlMultiCleanup{});
  if (!multi) return nullptr;
  if (curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections) != CURLM_OK) {
    return nullptr;
  }
  return std::make_unique<CurlHttpSession>(CurlRequestSettings{userAgent, defaults_.connectMs,
                                                               defaults_.receiveMs},
                                           std::move(multi));
}

std::unique_ptr<HttpClient> CreateHttpClient() { return CreateHttpClient(HttpClientTimeouts{}); }

std::unique_ptr<HttpClient> CreateHttpClient(const HttpClientTimeouts& defaults) {
  return std::make_unique<CurlHttpClient>(defaults);
}

}  // namespace platform
