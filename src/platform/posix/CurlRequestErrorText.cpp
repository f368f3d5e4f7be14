// CurlHttpRequest::ErrorText: why a request failed, in words a log reader can act on.
#include <cstdio>

#include "platform/posix/CurlHttpRequest.h"

namespace platform {

std::string CurlHttpRequest::ErrorText() const {
  // libcurl's buffer names the host, the port and the system's reason; its result code only
  // the kind of failure.
  if (!ownError_.empty()) return ownError_;
  if (errorText_[0] != '\0') return errorText_;
  // libcurl refuses a header line beyond its limit with the code of a failed allocation and no
  // words of its own; a head that ends that way was too large, not the machine out of memory.
  if (ended_ && endResult_ == CURLE_OUT_OF_MEMORY && !headComplete_ && !bodyStarted_) {
    char text[96];
    std::snprintf(text, sizeof text, "response head refused: a header line over %d KiB",
                  CURL_MAX_HTTP_HEADER / 1024);
    return text;
  }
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
