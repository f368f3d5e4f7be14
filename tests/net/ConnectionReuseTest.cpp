// One HttpTransfer, many transfers: against a keep-alive server that counts the connections it
// accepts, the transfers share one connection, a server that closes still gets every body, and
// nothing of a transfer that ended early reaches the next one on a reused connection.
#include <gtest/gtest.h>

#include <string>

#include "RecordingProgress.h"
#include "ScriptedServer.h"
#include "net/HttpTransfer.h"
#include "support/ResultPrinting.h"
#include "support/TempDir.h"
#include "update/FileSink.h"

namespace {

using net::HttpTransfer;
using net::TransferFailed;
using net::TransferOk;
using net_testing::Pattern;
using net_testing::RecordingProgress;
using testing_support::ReadFile;
using testing_support::TempDir;

class ConnectionReuseTest : public ::testing::Test {
 protected:
  void SetUp() override { net_testing::ClearProxyEnvironment(); }

  // Connections the server has accepted so far.
  int Connections() const {
    const std::string log = server_.Log();
    int count = 0;
    for (std::size_t at = log.find("connection\n"); at != std::string::npos;
         at = log.find("connection\n", at + 1)) {
      ++count;
    }
    return count;
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }

  net_testing::ScriptedServer server_{{"--keep-alive"}};
  TempDir dir_;
  std::string file_ = dir_ / "data_tmp.dat";
};

// Texts and downloads of every framing and a redirect among them: one
// connection carries them all, and each body is its own.
TEST_F(ConnectionReuseTest, TransfersOfOneObjectShareOneConnection) {
  HttpTransfer transfer;
  std::string text;
  ASSERT_EQ(transfer.FetchText(Url("/body/5000"), text), TransferOk);
  EXPECT_EQ(text, Pattern(5000));
  struct Step {
    std::string path;
    net::TransferKind result;
    std::string content;
  };
  const Step steps[] = {
      {"/body/20000", TransferOk, Pattern(20000)},
      {"/chunked/40000?piece=7000", TransferOk, Pattern(40000)},
      {"/body/0", TransferOk, ""},
      {"/redirect/302?to=/body/3000", TransferOk, Pattern(3000)},
      {"/body/100000", TransferOk, Pattern(100000)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path);
    RecordingProgress progress;
    EXPECT_EQ(update::DownloadToFile(transfer, Url(step.path), file_, &progress), step.result);
    EXPECT_EQ(ReadFile(file_), step.content);
  }
  ASSERT_EQ(transfer.FetchText(Url("/chunked/30000?piece=1000"), text), TransferOk);
  EXPECT_EQ(text, Pattern(30000));
  EXPECT_EQ(Connections(), 1);
}

// A server that ends each connection, saying so or not, costs new connections and nothing
// else.
TEST_F(ConnectionReuseTest, AServerThatClosesTheConnectionStillServesEveryTransfer) {
  for (const char* how : {"close", "vanish"}) {
    SCOPED_TRACE(how);
    const int before = Connections();
    HttpTransfer transfer;
    for (int i = 1; i <= 3; ++i) {
      const std::string size = std::to_string(10000 * i);
      EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/" + size + "?" + how + "=1"), file_),
                TransferOk);
      EXPECT_EQ(ReadFile(file_), Pattern(10000 * i));
      std::string text;
      EXPECT_EQ(transfer.FetchText(Url("/body/" + size + "?" + how + "=1"), text), TransferOk);
      EXPECT_EQ(text, Pattern(10000 * i));
    }
    EXPECT_EQ(Connections() - before, 6);
  }
}

// A transfer that leaves its response unread or broken gives up its connection with it: the
// next transfer gets its own whole body, never the rest of the one before.
TEST_F(ConnectionReuseTest, ATransferThatEndedEarlyDoesNotPoisonTheNext) {
  struct Case {
    const char* name;
    std::string path;
    bool throwAtStart;  // its progress throws before the body is read
    net::TransferKind result;
  };
  const Case cases[] = {
      {"dropped mid-body", "/drop/40000?after=20000", false, TransferFailed},
      {"chunked body cut off", "/chunked/40000?piece=1000&cut=20000", false, TransferFailed},
      {"left before its body", "/body/40000", true, TransferOk},
      {"error page left unread", "/status/500", false, TransferFailed},
      // The body ends where its length says; the bytes beyond it wait on the connection.
      {"more sent than announced", "/body/40000?cl=20000", false, TransferOk},
  };
  struct Thrown {};
  class ThrowingStart : public RecordingProgress {
   public:
    void Start(std::int32_t) override { throw Thrown(); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransfer transfer;
    if (c.throwAtStart) {
      ThrowingStart progress;
      EXPECT_THROW(update::DownloadToFile(transfer, Url(c.path), file_, &progress), Thrown);
    } else {
      EXPECT_EQ(update::DownloadToFile(transfer, Url(c.path), file_, nullptr), c.result);
    }
    RecordingProgress progress;
    EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/20000"), file_, &progress), TransferOk);
    EXPECT_EQ(ReadFile(file_), Pattern(20000));
    EXPECT_EQ(progress.Events().back(), "step:20000/20000");
    std::string text;
    EXPECT_EQ(transfer.FetchText(Url("/chunked/12000?piece=5000"), text), TransferOk);
    EXPECT_EQ(text, Pattern(12000));
  }
}

}  // namespace
