// The launcher's one network component: fetches a URL's body as text (the update manifest) or
// downloads it into a file with progress on the status view (every file to be replaced).
//
// The object opens one client session at its first transfer and keeps it to its end, so its
// transfers to one server share a kept-alive connection. Every transfer opens a request of its
// own, reads the body in blocking full chunks, and closes the request when it ends normally. A
// transfer that fails returns with its request open; the next transfer closes that first, and
// the connection with it, so nothing of a failed transfer reaches the next one.
//
// Threads: one thread at a time, one call at a time; separate objects may run on separate
// threads. The status view's operations (or the display's) are called on the calling thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "digest/Md5Context.h"
#include "digest/Md5Digest.h"
#include "net/DownloadProgress.h"
#include "net/HttpClient.h"
#include "net/TransferWatch.h"
#include "app/StatusView.h"

namespace net {

// Transfer results. Callers judge the content (the manifest's text, the download's digest)
// more than these; none of them is shown to the user.
inline constexpr std::int32_t TransferOk = 0;              // body read to its end (or stopped)
inline constexpr std::int32_t TransferFailed = 201;        // no session; or, from a download,
                                                           // any failure at all
inline constexpr std::int32_t TransferUrlFailed = 202;     // FetchText: the URL did not open
                                                           // or answered with an error status
inline constexpr std::int32_t TransferCollectFailed = 203; // FetchText: the body could not be
                                                           // read whole

// The fixed values of a transfer.
inline constexpr char kUserAgent[] = "rore";
inline constexpr std::size_t kTextChunkSize = 10240;      // bytes per read of FetchText
inline constexpr std::size_t kDownloadChunkSize = 15360;  // bytes per read of a download
inline constexpr std::uint32_t kDownloadTimeoutMs = 200000;
inline constexpr std::size_t kContentLengthBufferSize = 16;  // so 15 characters at the most

// What a hostile or broken server may cost at the most. The defaults are the launcher's
// documented limits (see README, "Limits against broken servers"); they are generous for a
// slow real link. A launcher built for the tests compiles smaller ones in (BuiltInValues), so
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
  // count.
  std::uint32_t minRateBytes = 60 * 1024;
  std::uint32_t rateWindowMs = 60000;
  // DownloadToFile: a download without a usable Content-Length fails before it would leave
  // less than this free on the file system of its file. A download with one is bounded by it:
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
  explicit HttpTransfer(std::unique_ptr<HttpClient> client, TransferLimits limits = {});
  virtual ~HttpTransfer();

  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Fetches the body of `url` into `text` (emptied first), byte for byte, NUL bytes included.
  // Clears the stop flag first (so it cannot end this reading). Runs under the client's
  // default time-outs and within the limits' text deadline and size.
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
  std::int32_t FetchText(std::string url, std::string& text);

  // Creates or truncates `localPath` (either separator), then runs DownloadToStream into it
  // and closes it. The file exists afterwards whenever it could be created. Every byte written
  // to the file is also fed to `written` (when given), which is started afresh first: after
  // TransferOk its digest is the file's, without the file being read again. After a failure it
  // names nothing the caller should use.
  //   TransferOk      the whole body is in the file, written and closed without error; or the
  //                   stop flag ended the download and the file holds what came
  //   TransferFailed  the file could not be created (nothing is sent, the handles are not
  //                   touched); or DownloadToStream failed; or closing the file failed; or
  //                   the body would not fit the free space (see freeSpaceReserve)
  std::int32_t DownloadToFile(const std::string& url, const std::string& localPath,
                              app::StatusView* view, digest::Md5Context* written = nullptr);

  // The same, with the progress going to `display` instead of a view.
  std::int32_t DownloadToFile(const std::string& url, const std::string& localPath,
                              DownloadDisplay& display, digest::Md5Context* written = nullptr);

  // Downloads the body of `url` into `stream` (open for binary writing; the caller closes it)
  // in reads of kDownloadChunkSize bytes, with one chunk buffer in memory whatever the size;
  // a body fed to a digest (DownloadToFile) goes past its first MiB into a small ring of blocks
  // instead, digested on a thread of its own (digest/BackgroundMd5.h), and its file is handed
  // to the disk as it grows (platform::StartWriteback).
  // The stop flag is only read: 1 ends the download before its next read, and any value but 0
  // suppresses the progress output. The connection runs under the client's default time-outs;
  // the response head must then be in within the limits' first rate window, and the body's
  // reads wait through no more silence than the minimum rate allows (kDownloadTimeoutMs at the
  // most). A watcher (SetWatch) hears of the download and may end it at any time.
  //
  // Progress on `view` (the status label and the progress bar, either of which may be gone),
  // when the stop flag is 0 (see DownloadProgress.h): with a Content-Length total,
  // first the bar's range becomes 0..total, the bar goes to 0 and the label reads
  // "0 / total 字节"; after each read (a full chunk, or what came within about a second of a
  // slow body) the bar moves to the bytes received so far and the label reads
  // "done / total 字节(P%)" with P = done * 100 / total formed in 64 bits (its low 32 bits
  // shown). Without a usable one (absent, 0, negative or longer than 15 characters) the bar
  // goes to 0 and the label reads "0 字节"; after each read the bar pulses and the label reads
  // "done 字节". Each bar operation is made only when `view` is given and
  // IsControlAlive(ProgressBar) holds just before; each label text only after the bar's
  // operation was made, when IsControlAlive(Label) holds just before.
  //   TransferOk      the whole body was written and flushed; or the stop flag ended it
  //   TransferFailed  no session; the URL did not open or answered 4xx or 5xx; a read failed
  //                   part-way; the body ran past its Content-Length; the head or the body
  //                   came slower than the limits' minimum rate; the watcher stopped it; a
  //                   write to `stream` failed; an exception ended the reading (the stream
  //                   keeps what was written before)
  // An exception before the reading (such as no memory for the chunk buffer, or one thrown by
  // the status view's first update) passes to the caller.
  std::int32_t DownloadToStream(const std::string& url, std::FILE* stream,
                                app::StatusView* view);

  // The Content-Length of the open response as atol reads it (leading blanks, a sign, digits;
  // held to the 32-bit range), negative and zero values included. 0 when no response is open,
  // the header is absent, or its value is longer than 15 characters.
  std::int32_t QueryContentLength();

  // Closes the open request, if any; the session and its idle connections stay for the next
  // transfer until the object goes.
  void CloseHandles();

  // 1 ends a transfer before its next read; any value but 0 also silences a download's
  // progress. FetchText resets it to 0.
  void SetStopFlag(std::int32_t flag);

  // The downloads' watcher, or none (the default); it must outlive the object.
  void SetWatch(TransferWatch* watch) { watch_ = watch; }

  // Which of the limits ended the latest transfer, in plain words for the log ("slower than
  // the minimum rate", ...); empty when none did. Reset by every transfer.
  const std::string& LimitReason() const { return limitReason_; }

 private:
  // Opens the session and the URL on it within `bounds`. 0 when both are open, else the failed
  // step: TransferFailed for the session, TransferUrlFailed for the URL or an error status.
  std::int32_t Open(const std::string& url, const RequestBounds& bounds);
  // DownloadToStream, with the free space of `spacePath`'s file system watched when given.
  std::int32_t Download(const std::string& url, std::FILE* stream, DownloadDisplay& display,
                        const std::string* spacePath, digest::Md5Context* written);

  std::unique_ptr<HttpClient> client_;    // the platform's HTTP client
  std::unique_ptr<HttpSession> session_;  // opened by the first transfer, kept to the end
  std::unique_ptr<HttpRequest> request_;  // its request, or none
  std::int32_t stopFlag_ = 0;             // see SetStopFlag
  TransferLimits limits_;                 // what a server may cost at the most
  std::string limitReason_;               // see LimitReason
  TransferWatch* watch_ = nullptr;        // see SetWatch
  digest::Md5Digest md5_;                 // feeds a download's bytes to its caller's context
};

}  // namespace net
