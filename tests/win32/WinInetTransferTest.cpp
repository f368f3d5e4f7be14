// HttpTransfer on the WinINet client against the scripted server on 127.0.0.1: the body as
// sent, the progress it shows, and the failures WinINet would otherwise let through (a body cut
// short ends like a whole one there), error statuses, redirects, a refused port, a stall.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "digest/Md5Digest.h"
#include "net/HttpTransfer.h"
#include "platform/HttpClient.h"
#include "support/RecordingStatusView.h"
#include "support/ResultPrinting.h"
#include "support/TempDir.h"
#include "update/FileSink.h"
#include "update/ProgressView.h"

namespace {

using net::HttpTransfer;
using net::TransferFailed;
using net::TransferOk;
using net::TransferUrlFailed;
using testing_support::ReadFile;
using testing_support::RecordingStatusView;
using testing_support::TempDir;
using Events = std::vector<std::string>;

// The byte the scripted server sends at offset i of every body (see scripted_server.py).
std::string Pattern(std::size_t size) {
  constexpr std::size_t kPeriod = 65537;
  std::string block(kPeriod, '\0');
  for (std::uint64_t j = 0; j < kPeriod; ++j) {
    block[j] = static_cast<char>(((j * 2654435761u) >> 13) & 0xFF);
  }
  std::string body;
  while (body.size() < size) body.append(block, 0, std::min(kPeriod, size - body.size()));
  return body;
}

// "字节" (bytes): the launcher's texts are UTF-8 whatever the system's code page.
std::string Bytes() { return "\xE5\xAD\x97\xE8\x8A\x82"; }

std::string Url(const std::string& path) {
  const char* port = std::getenv("MEROVEL_SCRIPTED_PORT");
  if (port == nullptr) throw std::runtime_error("MEROVEL_SCRIPTED_PORT is not set");
  return std::string("http://127.0.0.1:") + port + path;
}

// A loopback port bound without listening: every connection to it is refused while it lives.
class RefusingPort {
 public:
  RefusingPort() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket_ == INVALID_SOCKET ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() {
    ::closesocket(socket_);
    ::WSACleanup();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

// A loopback port whose listener takes no more connections: its backlog is full and nothing
// accepts, so the system drops every later SYN to it, as for a host whose packets are lost. A
// connection to it never stands.
class UnansweredPort {
 public:
  UnansweredPort() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address_;
    if (listener_ == INVALID_SOCKET ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0 ||
        ::listen(listener_, 0) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    // Connections of its own until one of them no longer gets through.
    for (int i = 0; i < 16; ++i) {
      if (!Fill()) return;
    }
    throw std::runtime_error("the listener's backlog never filled");
  }
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  ~UnansweredPort() {
    for (const SOCKET s : fillers_) ::closesocket(s);
    ::closesocket(listener_);
    ::WSACleanup();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + path;
  }

 private:
  // True when one more connection got through within half a second.
  bool Fill() {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (s == INVALID_SOCKET || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
      throw std::runtime_error("no socket");
    }
    fillers_.push_back(s);
    ::connect(s, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval wait{0, 500000};
    return ::select(0, nullptr, &writable, nullptr, &wait) == 1;
  }

  SOCKET listener_ = INVALID_SOCKET;
  sockaddr_in address_{};
  std::vector<SOCKET> fillers_;
};

class WinInetTransferTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string file_ = dir_ / "data_tmp.dat";
};

TEST_F(WinInetTransferTest, FetchTextIsTheBodyByteForByteWithTheLaunchersAgent) {
  struct Case {
    const char* path;
    std::size_t size;
  };
  for (const Case& c :
       {Case{"/body/100", 100}, Case{"/body/30000", 30000}, Case{"/body/0", 0},
        Case{"/body/5000?cl=none", 5000}, Case{"/chunked/30000?piece=1000", 30000}}) {
    SCOPED_TRACE(c.path);
    HttpTransfer transfer;
    std::string text;
    EXPECT_EQ(transfer.FetchText(Url(c.path), text), TransferOk);
    const std::string expected = Pattern(c.size);
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
  }

  HttpTransfer transfer;
  std::string head;
  ASSERT_EQ(transfer.FetchText(Url("/echo"), head), TransferOk);
  EXPECT_NE(head.find("GET /echo HTTP/1.1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: rore\r\n"), std::string::npos) << head;
}

TEST_F(WinInetTransferTest, DownloadWritesTheBodyAndShowsItsProgress) {
  HttpTransfer transfer;
  RecordingStatusView view;
  update::ProgressOnView progress(&view);
  ASSERT_EQ(update::DownloadToFile(transfer, Url("/body/20000"), file_, &progress), TransferOk);
  EXPECT_EQ(ReadFile(file_), Pattern(20000));
  // The progress texts are the launcher's own, in UTF-8.
  EXPECT_EQ(view.Events(), (Events{"range:20000", "pos:0", "text:0 / 20000 " + Bytes(), "pos:15360",
                                   "text:15360 / 20000 " + Bytes() + "(76%)", "pos:20000",
                                   "text:20000 / 20000 " + Bytes() + "(100%)"}));

  view.Clear();
  ASSERT_EQ(update::DownloadToFile(transfer, Url("/redirect/302?to=/body/3000"), file_, &progress),
            TransferOk);
  EXPECT_TRUE(ReadFile(file_) == Pattern(3000));
  // Ten redirects are the most followed (eleven fail, below).
  ASSERT_EQ(update::DownloadToFile(transfer, Url("/hops/10?to=/body/2000"), file_, &progress),
            TransferOk);
  EXPECT_TRUE(ReadFile(file_) == Pattern(2000));

  // Past its first MiB a body is digested on a thread of its own: the digest fed while
  // writing is still the file's.
  digest::Md5Digest md5;
  digest::Md5Context written;
  ASSERT_EQ(update::DownloadToFile(transfer, Url("/body/3000001"), file_, nullptr, &written),
            TransferOk);
  EXPECT_TRUE(ReadFile(file_) == Pattern(3000001));
  std::string fed;
  md5.FinalHex(written, fed);
  std::string read;
  ASSERT_EQ(md5.FileMd5Hex(file_, read), 0);
  EXPECT_EQ(fed, read);
}

TEST_F(WinInetTransferTest, FailuresAreReportedAndKeepNothingUnreceived) {
  RefusingPort refused;
  struct Case {
    const char* name;
    std::string url;
    std::string content;  // what the file holds afterwards
  };
  const Case cases[] = {
      {"connection dropped mid-body", Url("/drop/40000?after=20000"), Pattern(20000)},
      {"connection dropped in the first chunk", Url("/drop/100000?after=5000"), Pattern(5000)},
      {"404 error page", Url("/status/404"), ""},
      {"500 error page", Url("/status/500"), ""},
      {"refused port", refused.Url("/body/10"), ""},
      {"redirect loop", Url("/loop"), ""},
      {"eleven redirects", Url("/hops/11?to=/body/10"), ""},
      {"not an http URL", "file:///C:/windows/win.ini", ""},
      {"redirect to a local file", Url("/redirect/302?to=file:///C:/windows/win.ini"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransfer transfer;
    EXPECT_EQ(update::DownloadToFile(transfer, c.url, file_), TransferFailed);
    const std::string content = ReadFile(file_);
    EXPECT_EQ(content.size(), c.content.size());
    EXPECT_TRUE(content == c.content);
  }

  HttpTransfer transfer;
  std::string text = "old";
  EXPECT_EQ(transfer.FetchText(refused.Url("/body/10"), text), TransferUrlFailed);
  EXPECT_EQ(text, "");
}

TEST_F(WinInetTransferTest, TimeOutsEndASilentServerAndSpareASlowOne) {
  const platform::HttpClientTimeouts shortDefaults{.connectMs = 2000, .receiveMs = 500};
  {
    SCOPED_TRACE("server that accepts and never answers");
    HttpTransfer transfer(platform::CreateHttpClient(shortDefaults));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(update::DownloadToFile(transfer, Url("/silent"), file_, nullptr), TransferFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(ReadFile(file_), "");
  }
  {
    SCOPED_TRACE("body that pauses longer than the default receive time-out");
    HttpTransfer transfer(platform::CreateHttpClient(shortDefaults));
    EXPECT_EQ(update::DownloadToFile(transfer, Url("/stall/20000?after=5000&ms=1500"), file_),
              TransferOk);
    EXPECT_TRUE(ReadFile(file_) == Pattern(20000));
  }
  {
    SCOPED_TRACE("body that pauses longer than the request's own receive time-out");
    auto session = platform::CreateHttpClient(shortDefaults)->OpenSession("rore");
    ASSERT_TRUE(session);
    auto request = session->OpenUrl(Url("/stall/20000?after=5000&ms=4000"));
    ASSERT_TRUE(request);
    request->SetReceiveTimeout(500);
    std::string buffer(20000, '\0');
    std::size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    // What came before the pause is delivered, short of a piece WinINet was still filling.
    EXPECT_TRUE(request->Read(buffer.data(), buffer.size(), count));
    EXPECT_GE(count, 4096u);
    EXPECT_LE(count, 5000u);
    EXPECT_TRUE(buffer.substr(0, count) == Pattern(count));
    EXPECT_FALSE(request->Read(buffer.data(), buffer.size(), count));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  }
}

TEST_F(WinInetTransferTest, ASlowBodyComesBackInPartsAboutEverySecond) {
  // 9000 bytes, three seconds of silence, the rest: the pieces that came are handed back after
  // about a second; the piece still filling is collected by the next reads, which take it in
  // smaller buffers than it was asked for, so nothing may be lost or doubled on the way.
  auto client = platform::CreateHttpClient({.connectMs = 2000, .receiveMs = 10000});
  auto session = client->OpenSession("rore");
  ASSERT_TRUE(session);
  auto request = session->OpenUrl(Url("/stall/20000?after=9000&ms=3000"));
  ASSERT_TRUE(request);
  std::string buffer(20000, '\0');
  std::size_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(request->Read(buffer.data(), buffer.size(), count));
  const auto first = std::chrono::steady_clock::now() - start;
  EXPECT_GE(first, std::chrono::milliseconds(900));
  EXPECT_LT(first, std::chrono::milliseconds(2500));
  EXPECT_GE(count, 4096u);
  EXPECT_LE(count, 9000u);
  std::string body = buffer.substr(0, count);
  for (;;) {
    ASSERT_TRUE(request->Read(buffer.data(), 1000, count));
    if (count == 0) break;
    body.append(buffer.data(), count);
  }
  EXPECT_TRUE(body == Pattern(20000)) << body.size() << " bytes";
  EXPECT_EQ(request->ErrorText(), "");
}

// A server that sent the whole body and then keeps its connection open, silent, as a kept-alive
// connection waits for the next request: the body's end is known from its framing (the length,
// the last chunk), so the transfer ends as soon as the bytes are in, with no wait for a
// silence to pass. The limits here are the launcher's own (half a minute of silence, a rate
// window of a minute); a transfer that waited on would take that long.
TEST_F(WinInetTransferTest, AWholeBodyEndsAtOnceWhileTheServerHoldsTheConnectionOpen) {
  using Clock = std::chrono::steady_clock;
  const auto generous = std::chrono::seconds(15);
  struct Case {
    const char* path;
    std::size_t size;
  };
  for (const Case& c :
       {Case{"/body/0?hold=1", 0}, Case{"/body/100?hold=1", 100}, Case{"/body/4096?hold=1", 4096},
        Case{"/body/15360?hold=1", 15360}, Case{"/body/30000?hold=1", 30000},
        Case{"/body/1000000?hold=1", 1000000}, Case{"/chunked/30000?piece=1000&hold=1", 30000},
        Case{"/chunked/15360?piece=4096&hold=1", 15360}}) {
    SCOPED_TRACE(c.path);
    {
      HttpTransfer transfer;
      const auto start = Clock::now();
      EXPECT_EQ(update::DownloadToFile(transfer, Url(c.path), file_), TransferOk);
      EXPECT_LT(Clock::now() - start, generous);
      EXPECT_TRUE(ReadFile(file_) == Pattern(c.size));
    }
    {
      HttpTransfer transfer;
      std::string text;
      const auto start = Clock::now();
      EXPECT_EQ(transfer.FetchText(Url(c.path), text), TransferOk);
      EXPECT_LT(Clock::now() - start, generous);
      EXPECT_TRUE(text == Pattern(c.size));
    }
  }
}

// A head sent a line at a time, or interim answers without end, never ends a silence; the
// request's bounds end its wait anyway, and its stop check ends a read at once.
TEST_F(WinInetTransferTest, BoundsAndTheStopCheckEndAWaitWhateverTheTimeOuts) {
  using Clock = std::chrono::steady_clock;
  const platform::HttpClientTimeouts longDefaults{.connectMs = 30000, .receiveMs = 30000};
  auto session = platform::CreateHttpClient(longDefaults)->OpenSession("rore");
  ASSERT_TRUE(session);
  for (const char* path : {"/slowhead?ms=300", "/continue?ms=200"}) {
    SCOPED_TRACE(path);
    platform::RequestBounds bounds;
    const auto start = Clock::now();
    bounds.headBy = start + std::chrono::milliseconds(1500);
    EXPECT_FALSE(session->OpenUrl(Url(path), bounds));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_NE(session->LastOpenError().find("no complete response head"), std::string::npos)
        << session->LastOpenError();
  }
  struct StopAfter final : platform::StopCheck {
    Clock::time_point at;
    bool ShouldStop() override { return Clock::now() >= at; }
  } stop;
  stop.at = Clock::now() + std::chrono::hours(1);
  platform::RequestBounds bounds;
  bounds.stop = &stop;
  auto request = session->OpenUrl(Url("/mute/100000"), bounds);
  ASSERT_TRUE(request);
  const auto start = Clock::now();
  stop.at = start + std::chrono::milliseconds(500);
  std::string buffer(1000, '\0');
  std::size_t count = 0;
  EXPECT_FALSE(request->Read(buffer.data(), buffer.size(), count));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500 + 3 * platform::kStopPollMs));
  EXPECT_EQ(request->ErrorText(), "given up while waiting for the server");
}

// The connect limit holds for the connection alone, whatever WinINet makes of its own time-out:
// a connection that never stands is given up when it passes, while a head that takes longer
// than it on a connection that stood is waited for (on a new connection and on a kept one).
TEST_F(WinInetTransferTest, TheConnectLimitEndsAConnectionThatNeverStandsAndNoSlowHead) {
  using Clock = std::chrono::steady_clock;
  const platform::HttpClientTimeouts limits{.connectMs = 1500, .receiveMs = 20000};
  auto session = platform::CreateHttpClient(limits)->OpenSession("rore");
  ASSERT_TRUE(session);
  {
    SCOPED_TRACE("packets dropped");
    UnansweredPort unanswered;
    const auto start = Clock::now();
    EXPECT_FALSE(session->OpenUrl(unanswered.Url("/body/10")));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(1500 + 1500));
    EXPECT_NE(session->LastOpenError().find("no connection within 15"), std::string::npos)
        << session->LastOpenError();
  }
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept connection" : "new connection");
    if (kept) {
      // An answer that keeps its connection open for the next request.
      auto first = session->OpenUrl(Url("/body/10?hold=1"));
      ASSERT_TRUE(first);
      std::string body(10, '\0');
      std::size_t count = 0;
      ASSERT_TRUE(first->Read(body.data(), body.size(), count));
      EXPECT_EQ(count, 10u);
    }
    // Five header lines 500 ms apart: the head is in after 2.5 s.
    const auto start = Clock::now();
    auto request = session->OpenUrl(Url("/slowhead?ms=500&lines=5&hold=1"));
    ASSERT_TRUE(request) << session->LastOpenError();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(request->StatusCode(), 200);
    std::string buffer(100, '\0');
    std::size_t count = 1;
    EXPECT_TRUE(request->Read(buffer.data(), buffer.size(), count));
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(WinInetTransferTest, FailuresNameTheirCauseForTheLog) {
  const platform::HttpClientTimeouts shortDefaults{.connectMs = 2000, .receiveMs = 500};
  auto session = platform::CreateHttpClient(shortDefaults)->OpenSession("rore");
  ASSERT_TRUE(session);
  {
    SCOPED_TRACE("refused port");
    RefusingPort refusing;
    EXPECT_FALSE(session->OpenUrl(refusing.Url("/body/10")));
    EXPECT_NE(session->LastOpenError(), "");
  }
  {
    SCOPED_TRACE("not a web URL");
    EXPECT_FALSE(session->OpenUrl("file:///c:/windows/win.ini"));
    EXPECT_NE(session->LastOpenError().find("not an http or https URL"), std::string::npos);
  }
  {
    SCOPED_TRACE("body cut short");
    auto request = session->OpenUrl(Url("/drop/10000?after=3000"));
    ASSERT_TRUE(request);
    EXPECT_EQ(session->LastOpenError(), "");
    std::string buffer(10000, '\0');
    std::size_t count = 0;
    while (request->Read(buffer.data(), buffer.size(), count) && count > 0) {
    }
    EXPECT_NE(request->ErrorText(), "");
  }
  {
    SCOPED_TRACE("silence beyond the receive time-out");
    auto request = session->OpenUrl(Url("/stall/20000?after=100&ms=3000"));
    ASSERT_TRUE(request);
    std::string buffer(20000, '\0');
    std::size_t count = 0;
    EXPECT_FALSE(request->Read(buffer.data(), buffer.size(), count));
    EXPECT_NE(request->ErrorText().find("no data received for 500 ms"), std::string::npos);
  }
}

// Reads `request` to its end or its failure: the bytes that came, and whether it ended well.
struct ReadOut {
  std::string body;
  bool ended = false;
};
ReadOut ReadAll(platform::HttpRequest& request) {
  ReadOut out;
  std::string buffer(65536, '\0');
  std::size_t count = 0;
  while ((out.ended = request.Read(buffer.data(), buffer.size(), count)) && count > 0) {
    out.body.append(buffer.data(), count);
  }
  return out;
}

// A range asked for, and what the server made of it: the status and the Content-Range tell
// whether the body is the part or the whole, and the body is read to the end of what this
// answer announced (a 206's own length, not the resource's).
TEST_F(WinInetTransferTest, ARangeIsAskedForOnEveryHopAndTheAnswerSaysWhatCame) {
  using Range = platform::RequestBounds::Range;
  constexpr std::size_t kSize = 200000;
  const std::string lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
  const std::string resource =
      "/ranged/200000?etag=v2&lm=Wed%2C%2021%20Oct%202015%2007%3A28%3A00%20GMT";
  struct Case {
    const char* name;
    std::string path;
    std::optional<Range> range;
    int status;
    std::string contentRange;
    std::size_t from;    // the body is the pattern from this byte on...
    std::size_t length;  // ...this long
    bool validators;     // the answer gives the resource's ETag and Last-Modified
    std::string error;   // part of the read's error text; empty: the body ends well
  };
  const Case cases[] = {
      {"range honoured", resource, Range{150000, ""}, 206, "bytes 150000-199999/200000", 150000,
       50000, true, ""},
      {"If-Range matching the ETag", resource, Range{70000, "\"v2\""}, 206,
       "bytes 70000-199999/200000", 70000, 130000, true, ""},
      {"If-Range matching the Last-Modified date", resource, Range{70000, lastModified}, 206,
       "bytes 70000-199999/200000", 70000, 130000, true, ""},
      {"If-Range of another version", resource, Range{70000, "\"v1\""}, 200, "", 0, kSize, true,
       ""},
      {"server ignoring ranges", resource + "&ignore=1", Range{70000, ""}, 200, "", 0, kSize, true,
       ""},
      {"no range asked", resource, std::nullopt, 200, "", 0, kSize, true, ""},
      {"range from the last byte", resource, Range{kSize - 1, "\"v2\""}, 206,
       "bytes 199999-199999/200000", kSize - 1, 1, true, ""},
      {"range past the end", resource, Range{kSize, ""}, 416, "bytes */200000", 0, 0, false, ""},
      {"range through two redirects",
       "/hops/2?to=%2Franged%2F200000%3Fetag%3Dv2%26lm%3DWed%252C%252021%2520Oct%25202015%252007"
       "%253A28%253A00%2520GMT",
       Range{150000, "\"v2\""}, 206, "bytes 150000-199999/200000", 150000, 50000, true, ""},
      {"If-Range holding a line break", resource, Range{150000, "\"v2\"\r\nX-Injected: 1"}, 200, "",
       0, kSize, true, ""},
      {"206 cut short", resource + "&cut=30000", Range{150000, "\"v2\""}, 206,
       "bytes 150000-199999/200000", 150000, 30000, true, "20000 bytes remaining"},
  };
  auto session = platform::CreateHttpClient()->OpenSession("rore");
  ASSERT_TRUE(session);
  const std::string pattern = Pattern(kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RequestBounds bounds;
    bounds.range = c.range;
    auto request = session->OpenUrl(Url(c.path), bounds);
    ASSERT_TRUE(request) << session->LastOpenError();
    EXPECT_EQ(request->StatusCode(), c.status);
    EXPECT_EQ(request->ResponseHeader(platform::ResponseField::ContentRange), c.contentRange);
    EXPECT_EQ(request->ResponseHeader(platform::ResponseField::ETag), c.validators ? "\"v2\"" : "");
    EXPECT_EQ(request->ResponseHeader(platform::ResponseField::LastModified),
              c.validators ? lastModified : "");
    const ReadOut out = ReadAll(*request);
    EXPECT_EQ(out.ended, c.error.empty());
    if (!c.error.empty()) {
      EXPECT_NE(request->ErrorText().find(c.error), std::string::npos) << request->ErrorText();
    }
    EXPECT_EQ(out.body.size(), c.length);
    EXPECT_TRUE(out.body == pattern.substr(c.from, c.length));
  }

  // A validator longer than the first guess at its size comes back whole, and goes out whole.
  const std::string longTag(1000, 'e');
  auto request = session->OpenUrl(Url("/ranged/10?etag=" + longTag));
  ASSERT_TRUE(request);
  const std::string etag = request->ResponseHeader(platform::ResponseField::ETag);
  EXPECT_EQ(etag, "\"" + longTag + "\"");
  platform::RequestBounds bounds;
  bounds.range = Range{4, etag};
  request = session->OpenUrl(Url("/ranged/10?etag=" + longTag), bounds);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->StatusCode(), 206);
  EXPECT_TRUE(ReadAll(*request).body == pattern.substr(4, 6));
}

// The range's header lines as they reach the server: a validator that could end its line and
// start one of its own is never sent, and neither is the range it guards.
TEST_F(WinInetTransferTest, TheRangeHeadersSentAreExactlyTheRangeAndItsValidator) {
  using Range = platform::RequestBounds::Range;
  struct Case {
    const char* name;
    Range range;
    std::vector<std::string> sent;     // header lines the head must hold
    std::vector<std::string> notSent;  // texts it must not
  };
  const Case cases[] = {
      {"range alone", Range{5, ""}, {"\r\nRange: bytes=5-\r\n"}, {"If-Range"}},
      {"range and an ETag",
       Range{123456789012, "W/\"v 2\""},
       {"\r\nRange: bytes=123456789012-\r\n", "\r\nIf-Range: W/\"v 2\"\r\n"},
       {}},
      {"validator with CR LF", Range{5, "\"v2\"\r\nX-Injected: 1"}, {}, {"Range", "X-Injected"}},
      {"validator with a bare LF", Range{5, "\"v2\"\nX-Injected: 1"}, {}, {"Range", "X-Injected"}},
      {"validator with a tab", Range{5, "\"v\t2\""}, {}, {"Range"}},
      {"validator with DEL", Range{5, "\"v\x7F\""}, {}, {"Range"}},
  };
  auto session = platform::CreateHttpClient()->OpenSession("rore");
  ASSERT_TRUE(session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RequestBounds bounds;
    bounds.range = c.range;
    auto request = session->OpenUrl(Url("/echo"), bounds);
    ASSERT_TRUE(request) << session->LastOpenError();
    const ReadOut out = ReadAll(*request);
    ASSERT_TRUE(out.ended);
    EXPECT_EQ(out.body.rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << out.body;
    for (const std::string& line : c.sent) {
      EXPECT_NE(out.body.find(line), std::string::npos) << out.body;
    }
    for (const std::string& text : c.notSent) {
      EXPECT_EQ(out.body.find(text), std::string::npos) << out.body;
    }
  }
}

}  // namespace
