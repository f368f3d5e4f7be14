#include "app/ApplicationName.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationNameTest, FileNameWithoutItsExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"/opt/merovel/merovel-launcher", "merovel-launcher"},
      {"/opt/merovel/merovel-launcher.bin", "merovel-launcher"},
      {"/opt/merovel/launcher.tar.gz", "launcher.tar"},
      // A dot in a folder's name is no extension.
      {"/opt/merovel.d/launcher", "launcher"},
      {"/opt/merovel/.launcher", ""},
      {"launcher.exe", "launcher"},
      // Backslashes separate as everywhere in the file layer.
      {"C:\\Merovel\\launcher.exe", "launcher"},
      {"/opt/merovel\\bin/launcher", "launcher"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app::ApplicationNameFromPath(c.path), c.name);
  }
}

}  // namespace
