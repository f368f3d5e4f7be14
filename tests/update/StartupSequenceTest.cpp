#include "update/StartupSequence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/RecordingStatusView.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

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

}  // namespace
