#include "platform/InstallationLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "support/TempDir.h"

namespace {

using platform::InstallationLock;
using testing_support::TempDir;
namespace fs = std::filesystem;

// A child process that takes the lock, says so through a pipe, and then waits to be killed.
pid_t HoldInChild(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    InstallationLock lock;
    const char held = lock.Acquire(path, 0) ? '1' : '0';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char held = '0';
  if (::read(ready[0], &held, 1) != 1 || held != '1') {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    return -1;
  }
  ::close(ready[0]);
  return child;
}

TEST(InstallationLockTest, OneHolderAtATimeUntilReleased) {
  TempDir dir;
  const std::string path = dir / "launcher.lock";
  InstallationLock first;
  ASSERT_TRUE(first.Acquire(path, 0));

  InstallationLock second;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Acquire(path, 200));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(second.LastFailure(), InstallationLock::Failure::Busy);

  first.Release();
  EXPECT_TRUE(second.Acquire(path, 0));
}

// The waiter gets the lock as soon as the holder lets go, not only at the end of its wait.
TEST(InstallationLockTest, WaiterTakesOverWhenTheHolderIsKilled) {
  TempDir dir;
  const std::string path = dir / "launcher.lock";
  const pid_t holder = HoldInChild(path);
  ASSERT_GT(holder, 0);

  InstallationLock waiter;
  EXPECT_FALSE(waiter.Acquire(path, 100));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waiter.Acquire(path, 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The main program is started while the launcher still runs; if it inherited the lock, every
// later start would wait for as long as the application stays open.
TEST(InstallationLockTest, ProgramsStartedByTheHolderDoNotKeepIt) {
  TempDir dir;
  const std::string path = dir / "launcher.lock";
  dir.Write("sleeper", "#!/bin/sh\nsleep 30\n");
  {
    InstallationLock lock;
    ASSERT_TRUE(lock.Acquire(path, 0));
    ASSERT_TRUE(platform::StartDetached(dir / "sleeper", {}));
  }
  InstallationLock next;
  EXPECT_TRUE(next.Acquire(path, 0));
}

TEST(InstallationLockTest, CannotLockWhereNoFileCanBeMade) {
  TempDir dir;
  InstallationLock lock;
  EXPECT_FALSE(lock.Acquire(dir / "missing/launcher.lock", 0));
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(lock.LastFailure(), InstallationLock::Failure::CannotOpen);
  EXPECT_EQ(platform::LastErrorText(), "No such file or directory");
}

// Whatever but a file stands at the lock's name is not opened: no wait on a FIFO, no file
// locked or made through a link. Each fails at once and says so.
TEST(InstallationLockTest, OnlyAFileAtTheNameItselfIsLocked) {
  TempDir dir;
  const std::string outside = dir.Write("outside.txt", "outside\n");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"a link to a file", [&](const std::string& at) { fs::create_symlink(outside, at); }},
      {"a link leading nowhere",
       [&](const std::string& at) { fs::create_symlink(dir / "made.lock", at); }},
      {"a folder", [](const std::string& at) { fs::create_directory(at); }},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("launcher" + std::to_string(n++) + ".lock");
    c.plant(path);
    InstallationLock lock;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.Acquire(path, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(lock.LastFailure(), InstallationLock::Failure::NotAFile);
  }
  EXPECT_EQ(testing_support::ReadFile(outside), "outside\n");
  EXPECT_FALSE(fs::exists(dir / "made.lock"));
}

}  // namespace
