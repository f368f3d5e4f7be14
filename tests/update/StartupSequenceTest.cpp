#include "update/StartupSequence.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "digest/Md5Digest.h"
#include "platform/HttpClient.h"
#include "support/RecordingStatusView.h"
#include "support/ScopedEnvironment.h"
#include "support/StaticHttpServer.h"
#include "support/TempDir.h"

namespace {

using testing_support::ReadFile;
using testing_support::RecordingStatusView;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The test executable's folder holds no qtpdmain.exe, and the update host of this build is a
// closed port, so a start runs as one whose server cannot be reached and whose main program is
// missing.
TEST(StartupSequenceTest, WorkerRunsTheSequenceInTheProgramFolder) {
  ASSERT_FALSE(fs::exists(fs::canonical("/proc/self/exe").parent_path() / "qtpdmain.exe"));
  TempDir elsewhere;
  testing_support::ScopedCurrentDirectory inElsewhere(elsewhere.path());

  RecordingStatusView view;
  update::StartupContext context{view, view};
  std::promise<fs::path> cwdAtClose;
  std::thread worker([&] {
    EXPECT_EQ(update::StartupThreadProc(&context), 0u);
    cwdAtClose.set_value(fs::current_path());
  });
  worker.join();
  const fs::path cwd = cwdAtClose.get_future().get();

  EXPECT_EQ(cwd, fs::canonical("/proc/self/exe").parent_path());
  const auto events = view.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "text:启动 Merovel....正在检查文件,请等待....");
  EXPECT_EQ(events[1], "text:检查结束,启动程序.");
  EXPECT_EQ(events[2].rfind("message:执行文件未找到", 0), 0u);
  EXPECT_EQ(events[3], "close");
}

// A view that throws where the walk shows an entry: a failure on the walking thread, in the
// middle of the pass.
class ThrowingView : public RecordingStatusView {
 public:
  void SetStatusText(const std::string& text) override {
    RecordingStatusView::SetStatusText(text);
    if (text.rfind("更新文件:", 0) == 0) throw std::runtime_error("injected in the walk");
  }
};

// A client whose sessions cannot be opened without an exception.
class ThrowingClient : public platform::HttpClient {
 public:
  std::unique_ptr<platform::HttpSession> OpenSession(const std::string&) override {
    throw std::runtime_error("injected in a worker's download");
  }
};

// A start whose pass fails by an exception, on the walking thread or on a worker: the log says
// why, and the main program is started all the same.
TEST(StartupSequenceTest, AnExceptionInThePassStillStartsTheMainProgram) {
  TempDir program;
  TempDir site;
  const std::string content = "new\n";
  site.Write("files/a.bin", content);
  std::string digest;
  digest::Md5Digest().FileMd5Hex(site / "files/a.bin", digest);
  testing_support::StaticHttpServer server(site.path());
  site.Write("qtpd/main.asp", "page\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + digest + " a.bin " +
                                  server.Url("files/a.bin") + "\r\n[FILE_LIST_END]\r\n");
  // The main program's stand-in leaves a mark when it runs.
  const std::string standIn =
      program.Write("qtpdmain.exe", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  ::chmod(standIn.c_str(), 0755);

  const std::thread::id walking = std::this_thread::get_id();
  // Makes the platform's transfer on the walking thread and runs `onWorker` on the others.
  const auto onWorkers =
      [&](std::function<std::unique_ptr<net::HttpTransfer>(net::TransferRecord&)> onWorker)
      -> update::TransferFactory {
    return [walking, onWorker](net::TransferRecord& record, update::TransferFor use) {
      if (std::this_thread::get_id() == walking) {
        return update::PlatformTransfer(net::TransferLimits{}, record, use);
      }
      return onWorker(record);
    };
  };
  struct Case {
    const char* name;
    bool throwingView;
    update::TransferFactory transfers;
    std::string line;  // the log's line for the failure
  };
  const Case cases[] = {
      {"on the walking thread",
       true,
       {},
       "the pass ended early: injected in the walk; the next start tries again"},
      {"a worker whose transfer cannot be made", false,
       onWorkers([](net::TransferRecord&) -> std::unique_ptr<net::HttpTransfer> {
         throw std::runtime_error("injected in a worker's start");
       }),
       "failed a.bin: no transfer for the download: injected in a worker's start"},
      {"a worker's download", false, onWorkers([](net::TransferRecord&) {
         return std::make_unique<net::HttpTransfer>(std::make_unique<ThrowingClient>());
       }),
       "failed a.bin: the download's worker failed: injected in a worker's download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(program / "ran");
    fs::remove(program / "data/launcher.log");
    update::StartupConfig config;
    config.programFolder = program.path() + "/";
    config.website = "http://www.example.test";
    config.pass.manifestUrl = server.Url("qtpd/main.asp?flag=u&Ver=201");
    config.pass.launcherVersion = "1.0.0.8";
    config.pass.transfers = c.transfers;
    ThrowingView throwing;
    RecordingStatusView plain;
    RecordingStatusView& view = c.throwingView ? throwing : plain;
    update::StartupContext context{view, view};
    {
      testing_support::ScopedCurrentDirectory keep(fs::current_path());
      update::RunStartup(context, config);
    }
    const std::string log = ReadFile(program / "data/launcher.log");
    EXPECT_NE(log.find(" " + c.line + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" main program started: " + program / "qtpdmain.exe" + " run\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(view.Events().back(), "close");
    bool ran = false;
    for (int i = 0; i < 200 && !ran; ++i) {
      ran = fs::exists(program / "ran");
      if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(ran);
    // The file was verified, but its pass did not come to the commit, or its download failed.
    EXPECT_FALSE(fs::exists(program / "a.bin"));
  }
}

}  // namespace
