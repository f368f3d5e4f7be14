// FetchText against the scripted server: the text it hands on, its results, the request it
// sends, and the client settings that a fetch meets first: time-outs, proxies, certificates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "ScriptedServer.h"
#include "TransferFailureCases.h"
#include "net/HttpTransfer.h"
#include "support/ResultPrinting.h"
#include "support/TempDir.h"

namespace {

using net::HttpTransfer;
using net::TransferCollectFailed;
using net::TransferOk;
using net::TransferUrlFailed;
using net_testing::Pattern;
using net_testing::ScopedEnv;
using net_testing::ScriptedServer;

class FetchTextTest : public net_testing::ScriptedServerSuite {};

TEST_F(FetchTextTest, TextIsTheBodyByteForByte) {
  // The pattern holds NUL bytes in the first read's chunk and in every later one.
  ASSERT_NE(Pattern(10240).find('\0'), std::string::npos);
  ASSERT_NE(Pattern(30000).find('\0', 20480), std::string::npos);
  struct Case {
    const char* name;
    std::string path;
    std::size_t size;
  };
  const Case cases[] = {
      {"short body", "/body/100", 100},
      {"several chunks with NUL bytes", "/body/30000", 30000},
      {"exactly one chunk", "/body/10240", 10240},
      {"empty body", "/body/0", 0},
      {"no Content-Length", "/body/25000?cl=none", 25000},
      {"chunked", "/chunked/25000?piece=777", 25000},
      {"redirected by 301", "/redirect/301?to=/body/12345", 12345},
      {"redirected by 308 to an absolute URL",
       "/redirect/308?to=http://127.0.0.1:" + std::to_string(server_->port()) + "/body/2000", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransfer transfer;
    std::string text = "left over";
    EXPECT_EQ(transfer.FetchText(Url(c.path), text), TransferOk);
    EXPECT_EQ(text, Pattern(c.size));
  }
}

// The update pass stores whatever text it gets that has the manifest's end marker in it, so a
// failed fetch hands on no text at all.
TEST_F(FetchTextTest, FailureLeavesTheTextEmpty) {
  net_testing::RefusingPort refused;
  for (const auto& c : net_testing::TransferFailureCases(&Url, refused)) {
    SCOPED_TRACE(c.name);
    HttpTransfer transfer;
    std::string text = "left over";
    EXPECT_EQ(transfer.FetchText(c.url, text), c.fetchResult);
    EXPECT_EQ(text, "");
  }
}

TEST_F(FetchTextTest, SilentServerIsGivenUpUnderTheClientDefaults) {
  HttpTransfer transfer(platform::CreateHttpClient({.connectMs = 2000, .receiveMs = 500}));
  std::string text;
  {
    SCOPED_TRACE("accepts and never answers");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transfer.FetchText(Url("/silent"), text), TransferUrlFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(text, "");
  }
  {
    SCOPED_TRACE("falls silent mid-body");
    EXPECT_EQ(transfer.FetchText(Url("/stall/20000?after=12000&ms=3000"), text),
              TransferCollectFailed);
    EXPECT_EQ(text, "");
  }
  {
    SCOPED_TRACE("a pause shorter than the receive time-out");
    EXPECT_EQ(transfer.FetchText(Url("/stall/20000?after=12000&ms=100"), text), TransferOk);
    EXPECT_EQ(text, Pattern(20000));
  }
}

// GET with the user agent "rore" and nothing of ours beyond it: no caching, encoding or
// conditional header that would change what the server sends.
TEST_F(FetchTextTest, RequestCarriesOnlyTheUserAgent) {
  HttpTransfer transfer;
  std::string head;
  ASSERT_EQ(transfer.FetchText(Url("/echo?flag=u&Ver=201"), head), TransferOk);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "GET /echo?flag=u&Ver=201 HTTP/1.1\r");
  std::set<std::string> names;
  while (std::getline(lines, line) && line != "\r") {
    names.insert(line.substr(0, line.find(':')));
    if (line.starts_with("User-Agent:")) {
      EXPECT_EQ(line, "User-Agent: rore\r");
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent", "Accept"}));
}

TEST_F(FetchTextTest, ProxiesComeFromTheEnvironment) {
  {
    SCOPED_TRACE("http_proxy");
    // The host is never looked up: the proxy is asked for the whole URL.
    ScopedEnv proxy("http_proxy", Url("").c_str());
    HttpTransfer transfer;
    std::string head;
    ASSERT_EQ(transfer.FetchText("http://update.merovel.test/echo", head), TransferOk);
    EXPECT_TRUE(head.starts_with("GET http://update.merovel.test/echo HTTP/1.1\r\n")) << head;
  }
  {
    SCOPED_TRACE("no_proxy");
    net_testing::RefusingPort deadProxy;
    ScopedEnv proxy("http_proxy", deadProxy.Url("").c_str());
    ScopedEnv bypass("no_proxy", "127.0.0.1");
    HttpTransfer transfer;
    std::string text;
    EXPECT_EQ(transfer.FetchText(Url("/body/100"), text), TransferOk);
    EXPECT_EQ(text, Pattern(100));
  }
}

TEST_F(FetchTextTest, CertificateThatDoesNotVerifyIsRefused) {
  testing_support::TempDir dir;
  const std::string cert = dir / "cert.pem";
  const std::string key = dir / "key.pem";
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  ScriptedServer tls({"--tls", cert, key});

  HttpTransfer transfer;
  std::string text;
  EXPECT_EQ(transfer.FetchText(tls.Url("/body/100", "https"), text), TransferUrlFailed);
  EXPECT_EQ(text, "");
  // The handshake got as far as the certificate, and the client turned it down for its issuer.
  EXPECT_TRUE(tls.LogShows("UNKNOWN_CA")) << tls.Log();
}

}  // namespace
