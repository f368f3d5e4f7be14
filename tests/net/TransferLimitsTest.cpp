// What a broken or hostile server may cost: the text's size and deadline, a download's minimum
// rate, its announced length and the free space it must leave. Each limit is set small here
// through TransferLimits, as the tests' launchers compile it in.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "RecordingProgress.h"
#include "ScriptedServer.h"
#include "net/ByteSink.h"
#include "net/HttpTransfer.h"
#include "support/ResultPrinting.h"
#include "support/TempDir.h"
#include "update/FileSink.h"

namespace {

using net::HttpTransfer;
using net::TransferCollectFailed;
using net::TransferFailed;
using net::TransferLimits;
using net::TransferOk;
using net_testing::Pattern;
using net_testing::RecordingProgress;
using testing_support::ReadFile;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

class TransferLimitsTest : public net_testing::ScriptedServerSuite {
 protected:
  TempDir dir_;
  std::string file_ = dir_ / "data_tmp.dat";
};

// A small file system of the test's own, so that the free space the reserve is measured
// against moves only with this test's writes, whatever else runs on the machine. Mounting
// needs root, as the end-to-end tests' own mounts do.
class PrivateTmpfs {
 public:
  explicit PrivateTmpfs(const std::string& path) : path_(path) {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=32m") == 0;
  }
  ~PrivateTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

std::int64_t FreeBytes(const std::string& path) {
  struct statvfs vfs {};
  EXPECT_EQ(::statvfs(path.c_str(), &vfs), 0);
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

TEST_F(TransferLimitsTest, TextBeyondItsLimitOrDeadlineIsRefused) {
  struct Case {
    const char* what;
    std::string path;
    net::TransferKind result;
  };
  const Case cases[] = {
      {"exactly the limit", "/body/100000", TransferOk},
      {"announced beyond the limit", "/body/100001", TransferCollectFailed},
      {"grows beyond the limit without Content-Length", "/body/100001?cl=none",
       TransferCollectFailed},
      {"endless", "/endless", TransferCollectFailed},
      {"claims 2 GiB", "/endless?cl=2147483648", TransferCollectFailed},
      {"a byte every 100 ms past the deadline", "/trickle/60?ms=100", TransferCollectFailed},
      // The deadline covers the head too, whose every line would restart a silence limit.
      {"a head line every 500 ms", "/slowhead?ms=500", net::TransferUrlFailed},
      {"interim answers without end", "/continue?ms=200", net::TransferUrlFailed},
      {"a head, then silence past the deadline", "/mute/100", TransferCollectFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTransfer transfer(platform::CreateHttpClient(),
                          TransferLimits{.maxTextBytes = 100000, .textDeadlineMs = 2500});
    std::string text = "left over";
    const auto start = Clock::now();
    EXPECT_EQ(transfer.FetchText(Url(c.path), text), c.result);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(text.size(), c.result == TransferOk ? 100000u : 0u);
  }
}

// A body slower than the minimum rate fails once a window has passed; its progress moves on
// every partial read meanwhile.
TEST_F(TransferLimitsTest, ASlowDownloadFailsAfterOneWindowAndShowsProgressMeanwhile) {
  HttpTransfer transfer(platform::CreateHttpClient(),
                        TransferLimits{.minRateBytes = 1000, .rateWindowMs = 3000});
  RecordingProgress progress;
  const auto start = Clock::now();
  EXPECT_EQ(update::DownloadToFile(transfer, Url("/trickle/500?ms=50"), file_, &progress),
            TransferFailed);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(3000));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  const auto events = progress.Events();
  const auto moves = std::count_if(events.begin(), events.end(),
                                   [](const std::string& e) { return e.rfind("step:", 0) == 0; });
  EXPECT_GE(moves, 2) << "progress stood still on partial chunks";
  // Fast enough passes.
  EXPECT_EQ(update::DownloadToFile(transfer, Url("/trickle/40?ms=10"), file_, &progress),
            TransferOk);
  EXPECT_EQ(ReadFile(file_), Pattern(40));
}

// The wait for the head counts as the first window's, and a silent server is given up as soon
// as the rate can no longer be met, not after the read's own time-out.
TEST_F(TransferLimitsTest, AHeadOrASilenceSlowerThanTheMinimumRateEndsADownload) {
  struct Case {
    const char* what;
    std::string path;
    std::chrono::milliseconds within;
    const char* reason;  // the result's
  };
  const Case cases[] = {
      {"a head line every 500 ms", "/slowhead?ms=500", std::chrono::milliseconds(2000),
       "response head slower than the minimum rate"},
      {"interim answers without end", "/continue?ms=200", std::chrono::milliseconds(2000),
       "response head slower than the minimum rate"},
      {"a head, then silence", "/mute/100000", std::chrono::milliseconds(2000),
       "slower than the minimum rate"},
      // This window has its bytes; the next one has none.
      {"enough bytes, then silence", "/stall/100000?after=5000&ms=600000",
       std::chrono::milliseconds(4000), "slower than the minimum rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTransfer transfer(platform::CreateHttpClient(),
                          TransferLimits{.minRateBytes = 1000, .rateWindowMs = 2000});
    const auto start = Clock::now();
    const net::TransferResult result = update::DownloadToFile(transfer, Url(c.path), file_);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result, TransferFailed);
    EXPECT_GE(took, c.within - std::chrono::milliseconds(100));
    EXPECT_LT(took, c.within + std::chrono::milliseconds(1500));
    EXPECT_EQ(result.reason, c.reason);
  }
}

// Gives up once told to, as the update pass's watch does for all its downloads at once.
class GiveUpWhenTold final : public net::TransferWatch {
 public:
  void Began() override { ++began_; }
  void Received() override { ++received_; }
  void Ended() override { ++ended_; }
  bool ShouldStop() override { return stop_; }
  std::string Why() const override { return stop_ ? "told to" : ""; }

  std::atomic<bool> stop_ = false;
  std::atomic<int> began_ = 0, received_ = 0, ended_ = 0;
};

TEST_F(TransferLimitsTest, AWatchThatGivesUpEndsADownloadAtOnceAndTheNextBeforeItsRequest) {
  GiveUpWhenTold watch;
  HttpTransfer transfer(platform::CreateHttpClient(), TransferLimits{});
  transfer.SetWatch(&watch);
  EXPECT_EQ(update::DownloadToFile(transfer, Url("/body/40000"), file_, nullptr), TransferOk);
  EXPECT_EQ(watch.began_, 1);
  EXPECT_EQ(watch.ended_, 1);
  EXPECT_GE(watch.received_, 1);
  for (const char* path : {"/silent?watched=1", "/mute/100?watched=1",
                           "/stall/100000?after=5000&ms=600000&watched=1"}) {
    SCOPED_TRACE(path);
    watch.stop_ = false;
    std::thread teller([&watch] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      watch.stop_ = true;
    });
    const auto start = Clock::now();
    const net::TransferResult result = update::DownloadToFile(transfer, Url(path), file_);
    teller.join();
    EXPECT_EQ(result, TransferFailed);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500 + 2 * platform::kStopPollMs));
    EXPECT_EQ(result.reason, "told to");
  }
  EXPECT_EQ(watch.began_, watch.ended_.load());
  const net::TransferResult refused =
      update::DownloadToFile(transfer, Url("/body/10?after=giving-up"), file_);
  EXPECT_EQ(refused, TransferFailed);
  EXPECT_EQ(refused.reason, "told to");
  EXPECT_EQ(server_->Log().find("after=giving-up"), std::string::npos);
}

TEST_F(TransferLimitsTest, ADownloadKeepsToItsLengthAndTheFreeSpaceReserve) {
  const std::string small = dir_ / "small";
  PrivateTmpfs tmpfs(small);
  ASSERT_TRUE(tmpfs.mounted()) << "cannot mount a tmpfs on " << small << " (needs root)";
  const std::string file = small + "/data_tmp.dat";
  {
    SCOPED_TRACE("endless body after a Content-Length: the announced length only");
    HttpTransfer transfer;
    update::DownloadToFile(transfer, Url("/endless?cl=40000"), file, nullptr);
    EXPECT_LE(std::filesystem::file_size(file), 40000u);
  }
  // The chunked framing decides where such a body ends, not its Content-Length, and the
  // length still switches the free-space reserve off: the length itself must hold it.
  for (const char* path : {"/chunked/20000?piece=1000&cl=10", "/endless?cl=10&chunked=1"}) {
    SCOPED_TRACE(std::string("chunked body past a Content-Length of 10: ") + path);
    HttpTransfer transfer;
    const net::TransferResult result = update::DownloadToFile(transfer, Url(path), file);
    EXPECT_EQ(result, TransferFailed);
    EXPECT_EQ(result.reason, "longer than its Content-Length");
    EXPECT_LE(std::filesystem::file_size(file), 10u);
  }
  {
    SCOPED_TRACE("announced larger than the free space: nothing read");
    const std::int64_t free = FreeBytes(small);
    HttpTransfer transfer;
    RecordingProgress progress;
    const net::TransferResult result =
        update::DownloadToFile(transfer, Url("/endless?cl=" + std::to_string(free + (1 << 20))),
                               file, &progress);
    EXPECT_EQ(result, TransferFailed);
    EXPECT_EQ(result.reason, "announced larger than the free space");
    EXPECT_EQ(ReadFile(file), "");
    EXPECT_TRUE(progress.Events().empty());
  }
  {
    SCOPED_TRACE("endless without Content-Length: stops above the reserve");
    const std::int64_t free = FreeBytes(small);
    constexpr std::int64_t kRoom = 8 << 20;
    HttpTransfer transfer(platform::CreateHttpClient(),
                          TransferLimits{.freeSpaceReserve =
                                             static_cast<std::uint64_t>(free - kRoom)});
    const net::TransferResult result = update::DownloadToFile(transfer, Url("/endless"), file);
    EXPECT_EQ(result, TransferFailed);
    EXPECT_EQ(result.reason, "would leave less than the free-space reserve");
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    EXPECT_GT(size, 0);
    EXPECT_LT(size, kRoom);
  }
}

// Takes whatever it is given, into memory, and may take its time over each part: a sink with
// no bound of its own, so that only the transfer's bounds show.
class MemorySink final : public net::ByteSink {
 public:
  explicit MemorySink(std::chrono::milliseconds perTake = {}) : perTake_(perTake) {}
  platform::StepResult Begin(const net::BodyStart&) override {
    begun_ = true;
    return platform::StepDone();
  }
  char* Space(std::size_t size) override {
    room_.resize(size);
    return room_.data();
  }
  platform::StepResult Take(std::size_t count) override {
    body_.append(room_.data(), count);
    std::this_thread::sleep_for(perTake_);
    return platform::StepDone();
  }
  platform::StepResult End() override { return platform::StepDone(); }

  bool begun_ = false;
  std::string body_;

 private:
  std::chrono::milliseconds perTake_;
  std::string room_;
};

// The size a signed index states bounds what a server may send for it, whatever it announces
// or leaves out, and a 206 ends where its own Content-Range says.
TEST_F(TransferLimitsTest, NoMoreThanTheStatedSizeOrTheContentRangeReachesTheSink) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::uint64_t> stated;
    std::optional<std::uint64_t> from;  // a range asked for
    std::string reason;                 // empty: TransferOk
    bool begun;                         // the sink was given the body
  };
  const Case cases[] = {
      {"exactly the stated size", "/body/1000", 1000, {}, "", true},
      {"smaller: the digest's to judge", "/body/999", 1000, {}, "", true},
      {"endless", "/endless", 1000, {}, "larger than its stated size", true},
      {"endless and chunked", "/endless?chunked=1", 1000, {}, "larger than its stated size", true},
      {"the file, then more without a length",
       "/body/1001?cl=none",
       1000,
       {},
       "larger than its stated size",
       true},
      {"announced 300 MiB",
       "/endless?cl=314572800",
       1000,
       {},
       "announced larger than its stated size",
       false},
      {"a range of a larger resource", "/ranged/2000", 1000, 400,
       "announced larger than its stated size", false},
      {"a range of exactly the resource", "/ranged/1000", 1000, 400, "", true},
      {"206 without Content-Length, endless", "/endless?range=1000", 1000, 400,
       "longer than its Content-Range", true},
      {"206 without Content-Length, endless, nothing stated",
       "/endless?range=1000",
       {},
       400,
       "longer than its Content-Range",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTransfer transfer;
    MemorySink sink;
    std::optional<platform::RequestBounds::Range> range;
    if (c.from) range = platform::RequestBounds::Range{*c.from, ""};
    const net::TransferResult result =
        transfer.Download(Url(c.path), sink, nullptr, range, c.stated);
    EXPECT_EQ(result.kind, c.reason.empty() ? TransferOk : TransferFailed) << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(sink.begun_, c.begun);
    EXPECT_LE(sink.body_.size() + c.from.value_or(0), c.stated.value_or(1000));
  }
}

// A known size must be whole within the time it takes at the minimum rate and two windows,
// counting the time the launcher spends on the bytes, which the rate's windows leave out; a
// download moving steadily above the rate finishes however long it runs.
TEST_F(TransferLimitsTest, AKnownSizeMustArriveWithinTheTimeItTakesAtTheMinimumRate) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::uint64_t> stated;
    TransferLimits limits;
    std::chrono::milliseconds perTake;
    std::string reason;  // empty: TransferOk
  };
  const Case cases[] = {
      // 0.6 s allowed; each of its reads is handled for 400 ms.
      {"a stated size, slowly taken", "/chunked/60000?piece=5000", 60000,
       TransferLimits{.minRateBytes = 200000, .rateWindowMs = 300}, std::chrono::milliseconds(400),
       "not complete within the time its size takes at the minimum rate"},
      {"the Content-Length's size, slowly taken", "/body/200000", std::nullopt,
       TransferLimits{.minRateBytes = 200000, .rateWindowMs = 300}, std::chrono::milliseconds(400),
       "not complete within the time its size takes at the minimum rate"},
      // About 3 s at some 900 bytes a second, well past two windows; 4.2 s allowed.
      {"a long download above the rate", "/trickle/2500?ms=1", 2500,
       TransferLimits{.minRateBytes = 200, .rateWindowMs = 300}, std::chrono::milliseconds(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTransfer transfer(platform::CreateHttpClient(), c.limits);
    MemorySink sink(c.perTake);
    const auto start = Clock::now();
    const net::TransferResult result =
        transfer.Download(Url(c.path), sink, nullptr, std::nullopt, c.stated);
    const auto took = Clock::now() - start;
    EXPECT_EQ(result.kind, c.reason.empty() ? TransferOk : TransferFailed) << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    if (!c.reason.empty()) {
      EXPECT_LT(took, std::chrono::milliseconds(3000));
    }
  }
}

}  // namespace
