// The HTTP client on POSIX: libcurl behind HttpClient (HttpClient.h). CreateHttpClient is defined
// here, so the core reaches libcurl only through that factory.
//
// What a request does (see HttpSession::OpenUrl): http and https only, redirects followed
// (ten at the most, to http and https only), proxies taken from http_proxy, https_proxy and
// no_proxy as libcurl reads them, certificates and host names verified against the system's
// CA store, nothing cached, no header beyond libcurl's own (Host, User-Agent, Accept). The body
// arrives as the server sent it: no content encoding is asked for or undone.
#pragma once

#include <memory>
#include <string>

#include "platform/HttpClient.h"

namespace platform {

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpClientTimeouts& defaults);

  // Null only when libcurl's global set-up failed.
  std::unique_ptr<HttpSession> OpenSession(const std::string& userAgent) override;

 private:
  HttpClientTimeouts defaults_;
};

}  // namespace platform
