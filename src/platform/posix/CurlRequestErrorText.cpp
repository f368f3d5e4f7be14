// CurlHttpRequest::ErrorText: why a request failed, in words a log reader can act on.
#include <cstdio>

#include "platform/posix/CurlHttpRequest.h"

namespace platform {

std::string CurlHttpRequest::ErrorText() const {
  // libcurl's buffer names the host, the port and the system's reason; its result code only
  // the kind of failure.
  if (errorText_[0] != '\0') return errorText_;
  if (ended_ && endResult_ != CURLE_OK) return curl_easy_strerror(endResult_);
  if (failed_ && connected_) {
    char text[96];
    std::snprintf(text, sizeof text, "no data from the server for %u s",
                  static_cast<unsigned>((receiveMs_ + 999) / 1000));
    return text;
  }
  if (failed_) return "the transfer could not be run";
  if (!attached_) return "the request could not be set up";
  return {};
}

}  // namespace platform
