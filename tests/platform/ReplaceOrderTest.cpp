// Whole-or-nothing replacement must put the new content on disk before the rename makes it the
// target: after a power cut the target is then the old file or the whole new one, never an
// empty one. A kill cannot show the difference (the page cache survives it), so this test
// watches the two system calls themselves: the executable is linked with
// -Wl,--wrap=fsync,--wrap=rename, and every call the file layer makes to them passes here.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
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
int __real_rename(const char* from, const char* to);

int __wrap_fsync(int fd) {
  Calls().push_back("fsync " + PathOfDescriptor(fd));
  return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
  Calls().push_back(std::string("rename ") + from);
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
  const auto move = [&](const std::string& target) {
    return platform::MoveFileReplace(dir.Write("verified.bin", std::string(100000, 'v')),
                                     target);
  };
  const auto existing = [&](const std::string& target) { dir.Write(target.substr(
      dir.path().size() + 1), "old"); };
  const auto none = [](const std::string&) {};
  const Case cases[] = {
      {"copy over an existing file", existing, copy},
      {"copy to a new file", none, copy},
      {"write over an existing file", existing, write},
      {"write a new file", none, write},
      {"move over an existing file", existing, move},
      {"move to a new file", none, move},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir.path() + "/target" + std::to_string(index++);
    c.prepare(target);
    Calls().clear();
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

}  // namespace
