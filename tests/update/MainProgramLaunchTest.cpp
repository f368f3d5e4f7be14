#include "update/MainProgramLaunch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/RecordingStatusView.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

using testing_support::ReadFile;
using testing_support::RecordingStatusView;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The main program stand-in writes its arguments and working directory, then a marker, so the
// test knows the record is complete.
const char kRecorder[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
    "pwd > \"$(dirname \"$0\")/cwd.txt\"\n"
    "touch \"$(dirname \"$0\")/done\"\n";

const char kWebsite[] = "http://www.example.test";

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(MainProgramLaunchTest, StartsTheProgramWithRunThenCloses) {
  TempDir program;
  TempDir cwd;
  const std::string script = program.Write("qtpdmain.exe", kRecorder);
  ::chmod(script.c_str(), 0644);  // "open" means run: the launcher adds the execute bit
  RecordingStatusView view;
  {
    testing_support::ScopedCurrentDirectory inCwd(cwd.path());
    EXPECT_EQ(update::LaunchMainProgramFrom(program.path() + "/", kWebsite, view, view), 0);
  }

  EXPECT_EQ(view.Events(), std::vector<std::string>{"close"});
  ASSERT_TRUE(WaitForFile(program / "done"));
  EXPECT_EQ(ReadFile(program / "args.txt"), "1\nrun\n");
  EXPECT_EQ(ReadFile(program / "cwd.txt"), fs::canonical(cwd.path()).string() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(MainProgramLaunchTest, MissingProgramShowsTheMessageThenCloses) {
  TempDir program;
  RecordingStatusView view;
  EXPECT_EQ(update::LaunchMainProgramFrom(program.path() + "/", kWebsite, view, view), 1);
  const std::string message =
      "执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 http://www.example.test";
  EXPECT_EQ(view.Events(), (std::vector<std::string>{"message:" + message, "close"}));
}

TEST(MainProgramLaunchTest, AFolderNamedLikeTheProgramCountsAsPresent) {
  TempDir program;
  fs::create_directory(program / "qtpdmain.exe");
  RecordingStatusView view;
  EXPECT_EQ(update::LaunchMainProgramFrom(program.path() + "/", kWebsite, view, view), 0);
  EXPECT_EQ(view.Events(), std::vector<std::string>{"close"});
}

}  // namespace
