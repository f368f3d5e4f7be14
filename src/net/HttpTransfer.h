// The launcher's one network component: fetches a URL's body as text (the update manifest) or
// reads it into a sink of the caller's, reporting its progress (every file to be replaced). It
// is a transfer and nothing else: files, digests and free space are its sinks' business.
//
// The object opens one client session at its first transfer and keeps it to its end, so its
// transfers to one server share a kept-alive connection. Every transfer opens a request of its
// own, reads the body in blocking full chunks, and closes the request when it ends normally. A
// transfer that fails returns with its request open; the next transfer closes that first, and
// the connection with it, so nothing of a failed transfer reaches the next one.
//
// Threads: one thread at a time, one call at a time; separate objects may run on separate
// threads. The progress's calls are made on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/ByteSink.h"
#include "net/DownloadProgress.h"
#include "net/TransferWatch.h"
#include "platform/HttpClient.h"
#include "platform/Result.h"

namespace net {

// The kinds of a transfer's result, the system's own numbers. Callers judge the content (the
// manifest's text, the download's digest) more than these; none of them is shown to the user.
enum TransferKind : std::int32_t {
  TransferOk = 0,               // body read to its end
  TransferFailed = 201,         // no session; or, from a download, any failure at all
  TransferUrlFailed = 202,      // FetchText: the URL did not open or answered with an error
                                // status
  TransferCollectFailed = 203,  // FetchText: the body could not be read whole
  TransferRangeFailed = 204,    // Download from a byte on: the server refused the range (416)
                                // or answered with another one; what the caller holds of the
                                // earlier bytes is not to be continued
};

// A transfer's result. Its reason names the limit or the sink's step that ended the transfer,
// in the log's words ("slower than the minimum rate", "announced larger than the free space");
// it is empty when the client's own account of the failure (TransferRecord) says why, or when
// the sink could not keep the bytes and its caller names the file.
using TransferResult = platform::Result<TransferKind>;

// The fixed values of a transfer.
inline constexpr char kUserAgent[] = "rore";
inline constexpr std::size_t kTextChunkSize = 10240;      // bytes per read of FetchText
inline constexpr std::size_t kDownloadChunkSize = 15360;  // bytes per read of a download
inline constexpr std::uint32_t kDownloadTimeoutMs = 200000;
inline constexpr std::size_t kContentLengthBufferSize = 16;  // so 15 characters at the most

// What a hostile or broken server may cost at the most. The defaults are the launcher's
// documented limits (see docs/launcher.md, "Limits against broken servers"); they are generous for
// a slow real link. A launcher built for the tests compiles smaller ones in (BuiltInValues), so
// that the tests can reach them quickly; nothing reads them at run time.
struct TransferLimits {
  // FetchText: the longest body taken as text. Far above a manifest of 100,000 entries (about
  // 10 MiB); a longer body, or one announced longer, fails like a broken transfer.
  std::size_t maxTextBytes = 32u << 20;
  // FetchText: the whole fetch, from the request to the body's end, response head included,
  // must finish within this. A server silent for longer than the receive time-out is given up
  // sooner.
  std::uint32_t textDeadlineMs = 120000;
  // Downloads: at least minRateBytes must arrive in every rateWindowMs spent waiting for the
  // server (1 KiB/s over a minute), the wait for the response head counting as the first
  // window's; a slower download fails as soon as a window has passed without that much, a
  // silent server included. Time the launcher spends writing or showing progress does not
  // count. A download whose size is known (the caller's stated size, else the response's)
  // must also be whole within the time that size takes at this rate, plus two windows.
  std::uint32_t minRateBytes = 60 * 1024;
  std::uint32_t rateWindowMs = 60000;
  // Downloads into a file (update/FileSink.h), not the transfer itself: a download without a
  // usable Content-Length fails before it would leave less than this free on the file system
  // of its file. A download with one is bounded by it:
  // it fails before its first read when the free space cannot hold it, later when the rest
  // no longer fits, and as soon as more arrives than it announced. Either rule counts what
  // the process's other writers may still write (platform/WriteRoom.h, which also says how
  // often it looks).
  std::uint64_t freeSpaceReserve = 64u << 20;
  // The update pass as a whole, across all its downloads: once none of them has received a
  // byte for this long while at least one waited for its server, the pass gives up the rest
  // (update/PassStall.h). Not read by the transfer itself.
  std::uint32_t passStallMs = 60000;
};

class HttpTransfer {
 public:
  // On the platform's client with its default time-outs (see HttpClientTimeouts).
  HttpTransfer();
  // On `client`, which must not be null, with `limits`.
  explicit HttpTransfer(std::unique_ptr<platform::HttpClient> client, TransferLimits limits = {});
  virtual ~HttpTransfer();

  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Fetches the body of `url` into `text` (emptied first), byte for byte, NUL bytes included.
  // Runs under the client's default time-outs and within the limits' text deadline and size.
  //   TransferOk             the whole body is in `text`
  //   TransferFailed         no session could be opened; `text` is empty
  //   TransferUrlFailed      the URL did not open (bad URL, host not found, refused, time-out,
  //                          certificate, malformed head) or the server answered 4xx or 5xx;
  //                          `text` is empty
  //   TransferCollectFailed  a read failed part-way (connection lost, body shorter than its
  //                          Content-Length, silence), the body is or is announced longer than
  //                          maxTextBytes, the text deadline passed, or an exception ended the
  //                          reading; `text` is empty, so that a cut manifest is never taken
  //                          for a whole one
  // An exception before the reading (while `text` is emptied) passes to the caller.
  TransferResult FetchText(std::string url, std::string& text);

  // Reads the body of `url` into `sink` in reads of kDownloadChunkSize bytes, into the room
  // the sink gives. The connection runs under the client's default time-outs; the response
  // head must then be in within the limits' first rate window, and the body's reads wait
  // through no more silence than the minimum rate allows (kDownloadTimeoutMs at the most). A
  // watcher (SetWatch) hears of the download and may end it at any time.
  //
  // Progress goes to `progress` (when given): Start with the Content-Length as it is shown
  // (0 or less: none usable), then Step after each read (a full chunk, or what came within
  // about a second of a slow body) with the bytes received so far.
  //   TransferOk      the whole body went to the sink, and the sink ended it without error
  //   TransferFailed  no session; the URL did not open or answered 4xx or 5xx; a read failed
  //                   part-way; the body ran past its Content-Length; the head or the body
  //                   came slower than the limits' minimum rate, or the whole body not
  //                   within the time its size takes at that rate; the watcher stopped it;
  //                   the sink refused the body or failed a step; the progress answered
  //                   stop, or an exception ended the reading (the sink keeps what it took
  //                   before)
  // An exception before the reading (such as no memory for the chunk buffer, or one thrown by
  // the progress's Start) passes to the caller.
  //
  // With `range`, only the body from range->from on is asked for, while the resource still
  // carries range->ifRange when that is given. A 206 answer is taken only when its
  // Content-Range is exactly that rest of the resource (the sink's BodyStart then has the
  // offset and the total); a 200 answer (a server that ignores ranges, or a resource that
  // changed) is the whole body from byte 0, which the sink must take instead of what it held.
  // A 206 body runs no further than its Content-Range's end.
  //   TransferRangeFailed  the server answered 416, or 206 with another range
  //
  // With `statedSize` (the size a signed release index gives the resource), a response whose
  // Content-Length or Content-Range says the resource is larger fails before its body, and a
  // body that runs past that size fails at the read that would take it there, so no more than
  // the stated size reaches the sink, whatever the server sends.
  TransferResult Download(const std::string& url, ByteSink& sink,
                          DownloadProgress* progress = nullptr,
                          const std::optional<platform::RequestBounds::Range>& range = {},
                          std::optional<std::uint64_t> statedSize = std::nullopt);

  // The downloads' watcher, or none (the default); it must outlive the object.
  void SetWatch(TransferWatch* watch) { watch_ = watch; }

  // The limits the object was made with.
  const TransferLimits& Limits() const { return limits_; }

 private:
  // Opens the session and the URL on it within `bounds`. 0 when both are open, else the failed
  // step: TransferFailed for the session, TransferUrlFailed for the URL or an error status.
  TransferKind Open(const std::string& url, const platform::RequestBounds& bounds);
  // Closes the open request, if any; the session and its idle connections stay for the next
  // transfer until the object goes.
  void CloseHandles();

  std::unique_ptr<platform::HttpClient> client_;    // the platform's HTTP client
  std::unique_ptr<platform::HttpSession> session_;  // opened by the first transfer, kept
  std::unique_ptr<platform::HttpRequest> request_;  // its request, or none
  TransferLimits limits_;                           // what a server may cost at the most
  TransferWatch* watch_ = nullptr;                  // see SetWatch
};

}  // namespace net
