// A download into a file against the scripted server, the transfer reading into the pass's own
// file sink (update/FileSink.h): the file it leaves and the digest it feeds, the progress it
// reports, its results, and how it treats a progress that throws or stops it and a failed
// transfer before.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingProgress.h"
#include "ScriptedServer.h"
#include "TransferFailureCases.h"
#include "digest/Md5Digest.h"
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
using Events = std::vector<std::string>;

// The progress of a 20000-byte body with Content-Length 20000.
const Events kEvents20000 = {"start:20000", "step:15360/20000", "step:20000/20000"};

class DownloadTest : public net_testing::ScriptedServerSuite {
 protected:
  // The digest fed while writing is the file's, as a second reading would give it.
  void ExpectFedDigestIsTheFiles(digest::Md5Context& written) {
    digest::Md5Digest md5;
    std::string fed;
    md5.FinalHex(written, fed);
    std::string read;
    ASSERT_EQ(md5.FileMd5Hex(file_, read), 0);
    EXPECT_EQ(fed, read);
  }

  TempDir dir_;
  std::string file_ = dir_ / "data_tmp.dat";
};

TEST_F(DownloadTest, WritesTheBodyAndReportsItsProgress) {
  struct Case {
    const char* name;
    std::string path;
    std::size_t size;
    Events events;
  };
  const Case cases[] = {
      {"Content-Length 20000", "/body/20000", 20000, kEvents20000},
      // Without a usable length: 0 for the length, and the bytes alone.
      {"no Content-Length", "/body/7?cl=none", 7, {"start:0", "step:7/0"}},
      {"Content-Length 0 and an empty body", "/body/0", 0, {"start:0"}},
      {"empty body without Content-Length", "/body/0?cl=none", 0, {"start:0"}},
      {"Content-Length of 15 characters fits", "/body/20000?cl=000000000020000", 20000,
       kEvents20000},
      {"Content-Length of 16 characters counts as absent",
       "/body/20000?cl=0000000000020000",
       20000,
       {"start:0", "step:15360/0", "step:20000/0"}},
      {"chunked in pieces smaller than a read",
       "/chunked/40000?piece=1000",
       40000,
       {"start:0", "step:15360/0", "step:30720/0", "step:40000/0"}},
      {"chunked in pieces larger than a read",
       "/chunked/40000?piece=17000",
       40000,
       {"start:0", "step:15360/0", "step:30720/0", "step:40000/0"}},
      {"redirected", "/redirect/302?to=/body/20000", 20000, kEvents20000},
      {"redirected twice", "/redirect/301?to=/redirect/307%3Fto%3D/body/20000", 20000,
       kEvents20000},
      {"redirected ten times, the most followed", "/hops/10?to=/body/20000", 20000, kEvents20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransfer transfer;
    RecordingProgress progress;
    // Started from a used context: the download starts it afresh.
    digest::Md5Digest md5;
    digest::Md5Context written;
    md5.Init(written);
    md5.Update(written, reinterpret_cast<const unsigned char*>("stale"), 5);
    EXPECT_EQ(update::DownloadToFile(transfer, Url(c.path), file_, &progress, &written),
              TransferOk);
    EXPECT_EQ(ReadFile(file_), Pattern(c.size));
    EXPECT_EQ(progress.Events(), c.events);
    ExpectFedDigestIsTheFiles(written);
  }
}

// A body past the first MiB is digested beside the download from there on: the digest must
// still be the file's wherever in a read or a block the hand-over falls, with or without a
// length, and a body that breaks after it must fail without waiting on the digest.
TEST_F(DownloadTest, LargeBodiesAreDigestedWholeWhileTheyAreWritten) {
  struct Case {
    const char* name;
    std::string path;
    std::size_t size;
    bool announced;  // with a Content-Length, so that every read's step can be counted
    net::TransferKind result;
  };
  const Case cases[] = {
      {"just under a MiB", "/body/1048575", 1048575, true, TransferOk},
      {"a MiB and one byte", "/body/1048577", 1048577, true, TransferOk},
      {"many blocks, the last one partial", "/body/7000001", 7000001, true, TransferOk},
      {"chunked, uneven pieces", "/chunked/3000000?piece=7777", 3000000, false, TransferOk},
      {"no Content-Length", "/body/2500000?cl=none", 2500000, false, TransferOk},
      {"dropped after the hand-over", "/drop/4000000?after=3000000", 0, true, TransferFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTransfer transfer;
    RecordingProgress progress;
    digest::Md5Context written;
    EXPECT_EQ(update::DownloadToFile(transfer, Url(c.path), file_, &progress, &written), c.result);
    if (c.result != TransferOk) continue;
    EXPECT_TRUE(ReadFile(file_) == Pattern(c.size)) << "the downloaded file differs";
    ExpectFedDigestIsTheFiles(written);
    // Every read still reports its step, and every chunk but the last is full.
    if (c.announced) {
      EXPECT_EQ(progress.Events().size(), 1 + (c.size + 15359) / 15360);
    }
  }
}

TEST_F(DownloadTest, FailuresAreReportedAndKeepNothingUnreceived) {
  net_testing::RefusingPort refused;
  for (const auto& c : net_testing::TransferFailureCases(&Url, refused)) {
    SCOPED_TRACE(c.name);
    HttpTransfer transfer;
    RecordingProgress progress;
    EXPECT_EQ(update::DownloadToFile(transfer, c.url, file_, &progress), TransferFailed);
    EXPECT_EQ(ReadFile(file_), c.downloaded);
    EXPECT_EQ(progress.Events(), c.events);
  }
}

TEST_F(DownloadTest, LocalFileThatCannotBeWrittenFailsTheDownload) {
  std::filesystem::create_directory(dir_ / "taken");
  struct Case {
    const char* name;
    std::string path;
    bool requestSent;
  };
  const Case cases[] = {
      {"folder that does not exist", dir_ / "missing/data_tmp.dat", false},
      {"a folder in the file's place", dir_ / "taken", false},
      // Never written, nor asked for: a download goes only to a regular file of its own.
      {"a device in the file's place", "/dev/full", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/body/40000?case=" + std::to_string(&c - cases);
    HttpTransfer transfer;
    RecordingProgress progress;
    EXPECT_EQ(update::DownloadToFile(transfer, Url(target), c.path, &progress), TransferFailed);
    EXPECT_EQ(server_->Log().find(target) != std::string::npos, c.requestSent);
    if (!c.requestSent) {
      EXPECT_TRUE(progress.Events().empty());
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(DownloadTest, LocalPathMayUseBackslashes) {
  std::filesystem::create_directory(dir_ / "data");
  HttpTransfer transfer;
  EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/300"), dir_.path() + "\\data\\data_tmp.dat",
                                   nullptr),
            TransferOk);
  EXPECT_EQ(ReadFile(dir_ / "data/data_tmp.dat"), Pattern(300));
}

TEST_F(DownloadTest, TransferAfterAFailedOneStartsClean) {
  HttpTransfer transfer;
  RecordingProgress progress;
  ASSERT_EQ(update::DownloadToFile(transfer, Url("/drop/40000?after=20000"), file_, &progress),
            TransferFailed);

  progress.Clear();
  EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/20000"), file_, &progress), TransferOk);
  EXPECT_EQ(ReadFile(file_), Pattern(20000));
  EXPECT_EQ(progress.Events(), kEvents20000);

  ASSERT_EQ(update::DownloadToFile(transfer, Url("/status/404"), file_, &progress), TransferFailed);
  std::string text;
  EXPECT_EQ(transfer.FetchText(Url("/body/5000"), text), TransferOk);
  EXPECT_EQ(text, Pattern(5000));

  ASSERT_EQ(update::DownloadToFile(transfer, Url("/drop/40000?after=100"), file_, &progress),
            TransferFailed);
  EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/300"), file_), TransferOk);
  EXPECT_EQ(ReadFile(file_), Pattern(300));
}

TEST_F(DownloadTest, ProgressThatThrowsOrStops) {
  struct Thrown : std::runtime_error {
    Thrown() : std::runtime_error("progress") {}
  };
  // Thrown, or told to stop, while the chunks are read: the download fails after that read,
  // keeping what it wrote, and leaves its response open for the next transfer to close.
  const std::function<net::ProgressAnswer(std::uint32_t)> hooks[] = {
      [](std::uint32_t) -> net::ProgressAnswer { throw Thrown(); },
      [](std::uint32_t) { return net::ProgressAnswer::stop; },
  };
  for (const auto& hook : hooks) {
    RecordingProgress progress;
    progress.afterStep = hook;
    HttpTransfer transfer;
    EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/40000"), file_, &progress),
              TransferFailed);
    EXPECT_EQ(ReadFile(file_), Pattern(15360));
    EXPECT_EQ(progress.Events().size(), 2u);
    // The next transfer closes that response first.
    EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/300"), file_), TransferOk);
    EXPECT_EQ(ReadFile(file_), Pattern(300));
  }
  // Thrown by the start, before the reading: it reaches the caller, and the file is closed on
  // the way.
  {
    class ThrowingStart : public RecordingProgress {
     public:
      void Start(std::int32_t) override { throw Thrown(); }
    } progress;
    HttpTransfer transfer;
    EXPECT_THROW(update::DownloadToFile(transfer, Url("/body/40000"), file_, &progress), Thrown);
    EXPECT_EQ(ReadFile(file_), "");
  }
}

// The time-outs a download sets once its URL is open are its own: the silence before them
// ends under the client's defaults, the silence after them is waited through.
TEST_F(DownloadTest, OwnTimeOutsApplyOnlyOnceTheUrlIsOpen) {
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
    EXPECT_EQ(ReadFile(file_), Pattern(20000));
  }
}

}  // namespace
