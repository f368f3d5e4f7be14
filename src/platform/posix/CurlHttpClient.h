// The HTTP client on POSIX: libcurl behind net::HttpClient. net::CreateHttpClient is defined
// here, so the core reaches libcurl only through that factory.
//
// What a request does (see net::HttpSession::OpenUrl): http and https only, redirects followed
// (ten at the most, to http and https only), proxies taken from http_proxy, https_proxy and
// no_proxy as libcurl reads them, certificates and host names verified against the system's
// CA store, nothing cached, no header beyond libcurl's own (Host, User-Agent, Accept). The body
// arrives as the server sent it: no content encoding is asked for or undone.
#pragma once

#include <memory>
#include <string>

#include "net/HttpClient.h"

namespace platform {

class CurlHttpClient final : public net::HttpClient {
 public:
  explicit CurlHttpClient(const net::HttpClientTimeouts& defaults);

  // Null only when libcurl's global set-up failed.
  std::unique_ptr<net::HttpSession> OpenSession(const std::string& userAgent) override;

 private:
  net::HttpClientTimeouts defaults_;
};

}  // namespace platform
