/*
 * Checks how the launcher hands over to the main program: what it starts, what it shows and what
 * it returns. The tests put a shell script, a link, a folder or nothing at the program's name in a
 * temporary folder, call LaunchMainProgramFrom on that folder and look at the recorded view
 * events, the log lines and the files the script leaves. The script runs as a process of its own,
 * so its traces are waited for and not expected at once.
 */
#include "update/MainProgramLaunch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RecordingLogSink.h"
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

// Polls 200 times with pauses of 25 ms, so it gives up after about five seconds. The script
// creates its marker last; once that exists, the other two files can be read.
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
    // The program folder and the current folder differ on purpose: the script must inherit the
    // current one and not be moved into its own.
    testing_support::ScopedCurrentDirectory inCwd(cwd.path());
    EXPECT_EQ(update::LaunchMainProgramFrom(program.path() + "/", kWebsite, view, view), 0);
  }

  EXPECT_EQ(view.Events(), std::vector<std::string>{"close"});
  ASSERT_TRUE(WaitForFile(program / "done"));
  // The first line is the argument count, so an additional or split argument would show.
  EXPECT_EQ(ReadFile(program / "args.txt"), "1\nrun\n");
  EXPECT_EQ(ReadFile(program / "cwd.txt"), fs::canonical(cwd.path()).string() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// A link at the program's name is followed only while its file lies in the program folder:
// one leading outside is neither started nor changed, and the log says why.
TEST(MainProgramLaunchTest, ALinkLeavingTheFolderIsNotFollowed) {
  TempDir program;
  TempDir elsewhere;
  const std::string outside = elsewhere.Write("main", kRecorder);
  ::chmod(outside.c_str(), 0644);
  const std::string inside = program.Write("bin/main", kRecorder);
  ::chmod(inside.c_str(), 0755);
  struct Case {
    const char* name;
    std::string linkTarget;
    bool starts;
  };
  const Case cases[] = {
      {"outside", outside, false},
      {"outside, by a relative path",
       "../" + fs::path(elsewhere.path()).filename().string() + "/main", false},
      {"nowhere", elsewhere / "missing", false},
      {"inside", "bin/main", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link itself and not the file it leads to, so bin/main survives for the last
    // case. The markers go too, since an old one would satisfy WaitForFile at once.
    fs::remove(program / "qtpdmain.exe");
    fs::remove(program / "done");
    fs::remove(elsewhere / "done");
    fs::create_symlink(c.linkTarget, program / "qtpdmain.exe");
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<testing_support::RecordingLogSink>(lines));
    RecordingStatusView view;
    // A refused link still gives 0 and closes the view without a message; the difference is
    // visible in the log line alone.
    EXPECT_EQ(update::LaunchMainProgramFrom(program.path() + "/", kWebsite, view, view, &log), 0);
    EXPECT_EQ(view.Events(), std::vector<std::string>{"close"});
    ASSERT_EQ(lines.size(), 1u);
    if (c.starts) {
      EXPECT_EQ(lines[0], "main program started: " + program / "qtpdmain.exe" + " run");
      // The script derives its folder from the path it was started by, so the marker is expected
      // beside the link and not in bin.
      EXPECT_TRUE(WaitForFile(program / "done"));
    } else {
      EXPECT_EQ(lines[0], "main program not started: " + program / "qtpdmain.exe" +
                              ": a symbolic link leading outside the program folder, not "
                              "followed");
    }
  }
  // Leaves time for a program started by its resolved path to write its marker before the absence
  // is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(elsewhere / "done"));
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  // The mode set at the start must be unchanged: adding the execute bit through the link would
  // have altered a file outside the folder.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(MainProgramLaunchTest, MissingProgramShowsTheMessageThenCloses) {
  TempDir program;
  // One view is passed for both parameters, so message and close land in one list and their order
  // can be checked.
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
  // The result 0 says that something exists at the name, not that a program ran.
  EXPECT_EQ(update::LaunchMainProgramFrom(program.path() + "/", kWebsite, view, view), 0);
  EXPECT_EQ(view.Events(), std::vector<std::string>{"close"});
}

}  // namespace
