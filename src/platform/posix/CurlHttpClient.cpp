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

// A session is only settings: every request runs its own multi handle, so nothing (not even a
// connection) outlives the request that made it.
class CurlHttpSession final : public net::HttpSession {
 public:
  explicit CurlHttpSession(CurlRequestSettings settings) : settings_(std::move(settings)) {}

  void SetConnectTimeout(std::uint32_t ms) override { settings_.connectMs = ms; }

  std::unique_ptr<net::HttpRequest> OpenUrl(const std::string& url) override {
    lastOpenError_.clear();
    return CurlHttpRequest::Open(settings_, url, &lastOpenError_);
  }

  std::string LastOpenError() const override { return lastOpenError_; }

 private:
  CurlRequestSettings settings_;
  std::string lastOpenError_;  // why the latest OpenUrl failed, or empty
};

}  // namespace

CurlHttpClient::CurlHttpClient(const net::HttpClientTimeouts& defaults) : defaults_(defaults) {}

std::unique_ptr<net::HttpSession> CurlHttpClient::OpenSession(const std::string& userAgent) {
  if (!CurlGlobalReady()) return nullptr;
  return std::make_unique<CurlHttpSession>(
      CurlRequestSettings{userAgent, defaults_.connectMs, defaults_.receiveMs});
}

}  // namespace platform

namespace net {

std::unique_ptr<HttpClient> CreateHttpClient() { return CreateHttpClient(HttpClientTimeouts{}); }

std::unique_ptr<HttpClient> CreateHttpClient(const HttpClientTimeouts& defaults) {
  return std::make_unique<platform::CurlHttpClient>(defaults);
}

}  // namespace net
