#include "update/ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(ProgramFolderTest, ModuleDirIsTheExecutablesFolderAsTheSystemNamesIt) {
  // No separator is turned on the way: the file layer converts, once, where the path is used.
  const std::string folder = fs::canonical("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(update::GetModuleDir(), folder);
}

TEST(ProgramFolderTest, EnterModuleDirMakesItTheCurrentDirectory) {
  TempDir elsewhere;
  testing_support::ScopedCurrentDirectory inElsewhere(elsewhere.path());
  const std::string folder = update::EnterModuleDir();
  EXPECT_EQ(fs::current_path().string() + "/", folder);
}

TEST(ProgramFolderTest, CreateDirectoryChain) {
  struct Case {
    std::string relative;             // appended to the temporary folder
    std::vector<std::string> dirs;    // folders that must exist afterwards
    std::vector<std::string> absent;  // names that must not exist
  };
  const Case cases[] = {
      {"/a/b/c/", {"a", "a/b", "a/b/c"}, {}},
      {"\\d\\e\\file.txt", {"d", "d/e"}, {"d/e/file.txt"}},
      {"\\\\f\\\\\\\\g\\\\", {"f", "f/g"}, {}},
      {"/h//i\\/j/", {"h", "h/i", "h/i/j"}, {}},
      {"/k/name.dat", {"k"}, {"k/name.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    TempDir dir;
    EXPECT_EQ(update::CreateDirectoryChain(dir.path() + c.relative), 0);
    for (const std::string& d : c.dirs) EXPECT_TRUE(fs::is_directory(dir / d)) << d;
    for (const std::string& a : c.absent) EXPECT_FALSE(fs::exists(dir / a)) << a;
  }
}

TEST(ProgramFolderTest, ThreeBackslashesBecomeTwoAndSoNameAnEmptyStep) {
  // A run of n separators halves, rounded up: three become two, and the empty name between
  // them simply fails to be created. The folders after it still come.
  TempDir dir;
  EXPECT_EQ(update::CreateDirectoryChain(dir.path() + "\\\\\\m\\n\\"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "m/n"));
}

TEST(ProgramFolderTest, RelativePathsCreateNothing) {
  TempDir dir;
  testing_support::ScopedCurrentDirectory inDir(dir.path());
  for (const std::string path : {"rel\\a\\", "rel/b/", "", "C:\\x\\"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(update::CreateDirectoryChain(path), 1);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
