// The ways a transfer fails, one table for both kinds of transfer: FetchText and DownloadToFile
// meet the same broken servers and must each fail on every one of them. A row says what the
// text fetch returns (its text is always left empty) and what a download leaves in its file
// and reports of its progress (its result is always TransferFailed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScriptedServer.h"
#include "net/HttpTransfer.h"

namespace net_testing {

struct TransferFailureCase {
  const char* name;
  std::string url;
  net::TransferKind fetchResult;    // FetchText's result
  std::string downloaded;           // the download's file afterwards: only what was received
  std::vector<std::string> events;  // the download's progress, as RecordingProgress writes it
};

// `url` makes a URL of the scripted server's; `refused` is a port nobody listens on.
template <typename MakeUrl>
std::vector<TransferFailureCase> TransferFailureCases(MakeUrl url, const RefusingPort& refused) {
  return {
      // 400 is the lowest error status; its page holds the manifest's end marker.
      {"400 error page", url("/status/400"), net::TransferUrlFailed, "", {}},
      {"404 error page", url("/status/404"), net::TransferUrlFailed, "", {}},
      {"500 error page", url("/status/500"), net::TransferUrlFailed, "", {}},
      {"503 error page", url("/status/503"), net::TransferUrlFailed, "", {}},
      {"refused port", refused.Url("/body/10"), net::TransferUrlFailed, "", {}},
      {"negative Content-Length", url("/body/7?cl=-5"), net::TransferUrlFailed, "", {}},
      {"redirect loop", url("/loop"), net::TransferUrlFailed, "", {}},
      {"eleven redirects, one more than followed",
       url("/hops/11?to=/body/10"),
       net::TransferUrlFailed,
       "",
       {}},
      {"not an http URL", "file:///etc/hostname", net::TransferUrlFailed, "", {}},
      {"redirect to a local file",
       url("/redirect/302?to=file:///etc/hostname"),
       net::TransferUrlFailed,
       "",
       {}},
      {"connection dropped mid-body",
       url("/drop/40000?after=20000"),
       net::TransferCollectFailed,
       Pattern(20000),
       {"start:40000", "step:15360/40000", "step:20000/40000"}},
      {"chunked body cut off",
       url("/chunked/40000?piece=1000&cut=20000"),
       net::TransferCollectFailed,
       Pattern(20000),
       {"start:0", "step:15360/0", "step:20000/0"}},
  };
}

}  // namespace net_testing
