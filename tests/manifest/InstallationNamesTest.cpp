#include "manifest/InstallationNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InstallationNamesTest, EverySpellingOfALauncherFileIsItsOwn) {
  struct Case {
    std::string path;
    bool own;
  };
  const Case cases[] = {
      {"data\\launcher.lock", true},
      {"DATA/Launcher.LOCK", true},
      {"data\\\\launcher.lock", true},
      {"\\data\\launcher.lock", true},
      {".\\data\\.\\launcher.lock", true},
      {"data\\launcher.lock. .", true},
      {"data.\\launcher.lock", true},
      {"data\\launcher.log", true},
      {"data\\launcher.log.1", true},
      {"data\\main.htm", true},
      {"data\\main.htm.merovel-new\\x", true},
      {"data\\staged.lst", true},
      {"data\\data_tmp.dat", true},
      {"data\\data_tmp3.dat\\x", true},
      {"data\\data_unz12.dat", true},
      // A kept download and its record, and anything else under their stem.
      {"data\\launcher-partial-0123456789abcdef.dat", true},
      {"DATA\\Launcher-Partial-0123456789ABCDEF.txt", true},
      {"data\\launcher-partial-x", true},
      {"data", true},
      {"data\\", true},
      {"a.merovel-new\\b.txt", true},
      {"a\\b.txt.merovel-new", true},
      {"a\\b.txt.MEROVEL-NEW ", true},
      // What a replacement moved aside while it was in use, for a later start to remove.
      {"qtpdmain.exe.~old", true},
      {"lib\\core.dll.~OLD. ", true},
      {"a.~old\\b.txt", true},
      // The installation's own files in data\ and names that only look alike.
      {"data\\config.ini", false},
      {"data\\data_tmpx.dat", false},
      {"data\\data_tmp.dat2", false},
      {"launcher-partial-0123456789abcdef.dat", false},
      {"data\\sub\\launcher-partial-0123456789abcdef.dat", false},
      {"data\\launcher.lockfile", false},
      {"data\\sub\\launcher.lock", false},
      {"other\\data\\launcher.lock", false},
      {"database\\main.htm", false},
      {"launcher.lock", false},
      {"qtpdmain.exe", false},
      {"merovel-new", false},
      {"~old", false},
      {"a.~old.txt", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(update::IsLauncherOwnName(c.path), c.own);
  }
}

}  // namespace
