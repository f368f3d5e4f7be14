// Which entries a later entry for the same file overrides, on a small list each: the same
// name in every spelling this system opens as one file (on Windows letter case and trailing
// dots count for nothing), never a name the path rules skip, and the section left where it was.
#include "update/LaterEntries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using update::FileListEntry;
using update::FileListSection;
using update::TextFileReader;

constexpr char kDigest[] = "0123456789abcdef0123456789abcdef";

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(LaterEntriesTest, AnEntryFollowedByAnotherForItsFileIsOverridden) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;  // one entry each; "-" is a line that is no entry
    std::vector<bool> overridden;
    std::vector<bool> overriddenOnWindows;
  };
  const Case cases[] = {
      {"one name twice", {"a.txt", "b.txt", "a.txt"}, {true, false, false}, {}},
      {"three times", {"x", "x", "x"}, {true, true, false}, {}},
      {"either separator, empty and dot parts",
       {"sub\\x", "sub/x", "sub//.\\x", "subx"},
       {true, true, false, false},
       {}},
      {"letter case", {"Readme.txt", "README.TXT"}, {false, false}, {true, false}},
      {"trailing dots", {"qtpdmain.exe.", "qtpdmain.exe"}, {false, false}, {true, false}},
      {"a folder's spelling",
       {"Lib.\\a.dll", "lib\\A.dll", "lib2\\a.dll"},
       {false, false, false},
       {true, false, false}},
      // Skipped by the path rules: they name no file and override nothing.
      {"skipped later entries",
       {"a.txt", "x\\..\\a.txt", "a.txt:s", "AUX", "aux"},
       {false, false, false, false, false},
       {}},
      // A line that is no entry is not counted.
      {"a line between", {"a.txt", "-", "a.txt"}, {true, false}, {}},
      {"nothing twice", {"a", "b", "c"}, {false, false, false}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "[FILE_LIST_BEGIN]\r\n";
    for (const std::string& path : c.paths) {
      text += path == "-" ? std::string("two tokens\r\n")
                          : std::string(kDigest) + " " + path + " http://127.0.0.1:9/f\r\n";
    }
    text += "[FILE_LIST_END]\r\n";
    TextFileReader reader;
    reader.LoadText(text);
    FileListSection section(reader);
    ASSERT_TRUE(section.FindBegin());
    const update::LaterEntries later(section);
    const std::vector<bool>& expected =
        kWindows && !c.overriddenOnWindows.empty() ? c.overriddenOnWindows : c.overridden;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(later.Overridden(i), expected[i]) << "entry " << i;
    }
    EXPECT_FALSE(later.Overridden(expected.size()));
    // The section stands where it stood: its first entry comes next.
    FileListEntry entry;
    ASSERT_EQ(section.Next(entry), FileListSection::Step::Entry);
    EXPECT_EQ(entry.LocalPath, c.paths.front());
  }
}

}  // namespace
