// Owners of libcurl's handles, so that every early return releases them, and the one-time
// global set-up that libcurl wants before its first handle.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace platform {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiCleanup {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiCleanup>;

// Runs curl_global_init once per process, on the first call from any thread, and tells whether
// it succeeded. The global state is never torn down: a handle may still be closing on the
// worker when the process ends.
bool CurlGlobalReady();

}  // namespace platform
