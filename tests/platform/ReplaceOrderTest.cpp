// Whole-or-nothing replacement must put the new content on disk before the rename makes it the
// target: after a power cut the target is then the old file or the whole new one, never an
// empty one. A kill cannot show the difference (the page cache survives it), so this test
// watches the system calls themselves: the executable is linked with
// -Wl,--wrap=fsync,--wrap=syncfs,--wrap=rename, and every call the file layer makes to them
// passes here.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/TransferRecord.h"
#include "platform/FileSystem.h"
#include "support/RecordingLogSink.h"
#include "support/TempDir.h"
#include "update/PassLog.h"
#include "update/StagedCommit.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// Where each rename went, in the order of the "rename" calls.
std::vector<std::string>& Renames() {
  static std::vector<std::string> renames;
  return renames;
}

// Set by a case to make the barrier calls fail as a file system that cannot take them would.
bool& SyncfsRefused() {
  static bool refused = false;
  return refused;
}
bool& FsyncRefused() {
  static bool refused = false;
  return refused;
}

std::string PathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1] = {};
  const ssize_t got = ::readlink(link, target, PATH_MAX);
  return got > 0 ? std::string(target, static_cast<std::size_t>(got)) : std::string("?");
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_syncfs(int fd);
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int fd) {
  const std::string path = PathOfDescriptor(fd);
  Calls().push_back("fsync " + path);
  struct stat st {};
  if (FsyncRefused() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return __real_fsync(fd);
}

int __wrap_syncfs(int fd) {
  Calls().push_back("syncfs");
  if (SyncfsRefused()) {
    errno = EIO;
    return -1;
  }
  return __real_syncfs(fd);
}

int __wrap_rename(const char* from, const char* to) {
  Calls().push_back(std::string("rename ") + from);
  Renames().push_back(to);
  return __real_rename(from, to);
}
}

namespace {

using testing_support::TempDir;

TEST(ReplaceOrderTest, TheNewContentIsOnDiskBeforeItIsRenamedIntoPlace) {
  TempDir dir;
  const std::string source = dir.Write("source.bin", std::string(100000, 's'));
  struct Case {
    const char* what;
    std::function<void(const std::string& target)> prepare;
    std::function<bool(const std::string& target)> replace;
  };
  const auto copy = [&](const std::string& target) {
    return platform::CopyFileReplace(source, target);
  };
  const auto write = [](const std::string& target) {
    return platform::WriteFileReplace(target, "the stored manifest\r\n[HTML_END]\r\n");
  };
  const auto existing = [&](const std::string& target) {
    dir.Write(target.substr(dir.path().size() + 1), "old");
  };
  const auto none = [](const std::string&) {};
  const Case cases[] = {
      {"copy over an existing file", existing, copy},
      {"copy to a new file", none, copy},
      {"write over an existing file", existing, write},
      {"write a new file", none, write},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir.path() + "/target" + std::to_string(index++);
    c.prepare(target);
    Calls().clear();
    Renames().clear();
    ASSERT_TRUE(c.replace(target));
    const std::vector<std::string> calls = Calls();
    // The one rename, and the temporary it renames flushed before it.
    std::size_t renameAt = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind("rename ", 0) == 0) {
        EXPECT_EQ(renameAt, calls.size()) << "a second rename";
        renameAt = i;
      }
    }
    ASSERT_LT(renameAt, calls.size()) << "no rename";
    const std::string temporary = calls[renameAt].substr(7);
    bool flushed = false;
    for (std::size_t i = 0; i < renameAt; ++i) flushed |= calls[i] == "fsync " + temporary;
    EXPECT_TRUE(flushed) << "the temporary " << temporary << " was not flushed before its rename";
  }
}

// A batch of staged files is committed with one barrier before the first rename over a target,
// and the folders are synced after the last. Where the file system refuses the barrier, each
// staged file is flushed instead; where nothing can be made durable, nothing is renamed.
TEST(ReplaceOrderTest, StagedFilesAreMadeDurableOnceBeforeAnyOfThemReplacesItsTarget) {
  struct Case {
    const char* what;
    bool syncfsRefused;
    bool fsyncRefused;
    std::size_t barriers;
    std::size_t fileFlushes;
    bool committed;
  };
  const Case cases[] = {
      {"one barrier for the whole batch", false, false, 1, 0, true},
      {"no barrier: each staged file flushed", true, false, 1, 3, true},
      // The first refused flush ends the batch's attempt; then each file tries on its own, so
      // that one that can be made durable is not held back by another.
      {"nothing can be made durable", true, true, 4, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = dir.path() + "/";
    const std::vector<std::string> names = {"a.bin", "sub/b.bin", "c.bin"};
    dir.Write("a.bin", "old a");
    dir.Write("sub/keep", "");
    dir.Write("c.bin", "old c");
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<testing_support::RecordingLogSink>(lines));
    update::StagedCommit commit(folder + "data/staged.lst");
    dir.Write("data/keep", "");
    for (const std::string& name : names) {
      const std::string source = dir.Write("data/verified", "new " + name);
      const platform::StepResult staged =
          commit.Stage(source, folder + name, name, net::TransferRecord{});
      ASSERT_TRUE(staged.Ok()) << staged.reason;
    }
    // Until the commit every target is old.
    EXPECT_EQ(testing_support::ReadFile(folder + "a.bin"), "old a");
    EXPECT_FALSE(platform::PathExists(folder + "sub/b.bin"));

    Calls().clear();
    Renames().clear();
    SyncfsRefused() = c.syncfsRefused;
    FsyncRefused() = c.fsyncRefused;
    commit.Commit(log);
    SyncfsRefused() = false;
    FsyncRefused() = false;
    const std::vector<std::string> calls = Calls();

    std::size_t firstRename = calls.size();
    std::size_t lastRename = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind("rename ", 0) != 0) continue;
      firstRename = std::min(firstRename, i);
      lastRename = i;
    }
    std::size_t syncfs = 0;
    std::size_t fileFlushes = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == "syncfs") {
        ++syncfs;
        EXPECT_LT(i, firstRename) << "a barrier after a rename";
      }
      for (const std::string& name : names) {
        if (calls[i] != "fsync " + folder + name + update::kStagedSuffix) continue;
        ++fileFlushes;
        EXPECT_LT(i, firstRename) << calls[i] << " after a rename";
      }
    }
    EXPECT_EQ(syncfs, c.barriers);
    EXPECT_EQ(fileFlushes, c.fileFlushes);

    if (c.committed) {
      ASSERT_EQ(Renames().size(), 3u);
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Renames()[i], folder + names[i]);
        EXPECT_EQ(testing_support::ReadFile(folder + names[i]), "new " + names[i]);
        EXPECT_EQ(lines[i].rfind("updated " + names[i] + ":", 0), 0u) << lines[i];
      }
      // Each folder a rename changed is synced after the renames.
      for (const std::string& changed : {dir.path(), dir.path() + "/sub"}) {
        bool synced = false;
        for (std::size_t i = lastRename + 1; i < calls.size(); ++i) {
          synced |= calls[i] == "fsync " + changed;
        }
        EXPECT_TRUE(synced) << changed;
      }
    } else {
      EXPECT_TRUE(Renames().empty());
      EXPECT_EQ(testing_support::ReadFile(folder + "a.bin"), "old a");
      EXPECT_EQ(testing_support::ReadFile(folder + "c.bin"), "old c");
      EXPECT_FALSE(platform::PathExists(folder + "sub/b.bin"));
      ASSERT_EQ(lines.size(), 3u);
      for (const std::string& line : lines) {
        EXPECT_NE(line.find("cannot replace: cannot make the new file durable"), std::string::npos)
            << line;
      }
    }
    for (const std::string& name : names) {
      EXPECT_FALSE(platform::PathExists(folder + name + update::kStagedSuffix)) << name;
    }
    EXPECT_FALSE(platform::PathExists(folder + "data/staged.lst"));
  }
}

}  // namespace
