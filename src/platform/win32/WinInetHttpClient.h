// The HTTP client on Windows: WinINet behind HttpClient (HttpClient.h). CreateHttpClient is defined
// here, so the core reaches WinINet only through that factory.
//
// What a request does (see HttpSession::OpenUrl): http and https only, redirects included
// (ten at the most, followed here); the system's proxy settings (INTERNET_OPEN_TYPE_PRECONFIG);
// cookies and authentication as WinINet does them by default; the body always from the origin
// server, never from or into the cache. Opening a URL is given up after the session's connect
// and receive time-outs together, as on POSIX.
// WinINet ends a body that the server cut short as if it had ended normally, so the request
// counts the bytes itself and fails the read that finds fewer than Content-Length announced.
#pragma once

#include <memory>
#include <string>

#include "platform/HttpClient.h"

namespace platform {

class WinInetHttpClient final : public HttpClient {
 public:
  explicit WinInetHttpClient(const HttpClientTimeouts& defaults);

  // Null when WinINet cannot open a session.
  std::unique_ptr<HttpSession> OpenSession(const std::string& userAgent) override;

 private:
  HttpClientTimeouts defaults_;
};

}  // namespace platform
