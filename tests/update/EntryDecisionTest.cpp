#include "update/EntryDecision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace {

using testing_support::TempDir;
using Action = update::EntryDecision::Action;
namespace fs = std::filesystem;

constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";    // "abc"
constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";  // no bytes

// An installation with a stored manifest, a file, a folder, a FIFO and a link to the stored
// manifest. The program folder is not the current directory: the decision must look at the
// target itself.
class EntryDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.Write("data/main.htm", "abc");
    program_.Write("bin/a.dll", "abc");
    program_.Write("empty.dat", "");
    fs::create_directories(program_ / "folder.dat");
    ASSERT_EQ(::mkfifo((program_ / "fifo.dat").c_str(), 0600), 0);
    fs::create_symlink(program_ / "data/main.htm", program_ / "alias.htm");
  }

  std::string Folder() const { return program_.path() + "/"; }

  TempDir program_;
};

TEST_F(EntryDecisionTest, SkipCurrentOrUpdate) {
  constexpr char kOwn[] = "names one of the launcher's own files";
  constexpr char kColon[] = "names a drive or a stream (a ':')";
  struct Case {
    const char* localPath;
    const char* expected;
    Action action;
    const char* skipReason;
  };
  const Case cases[] = {
      {"bin\\a.dll", kAbc, Action::Current, ""},
      {"bin/a.dll", kAbc, Action::Current, ""},
      {"bin\\a.dll", kEmpty, Action::Update, ""},
      {"bin\\missing.dll", kAbc, Action::Update, ""},
      {"empty.dat", kEmpty, Action::Current, ""},
      // Not a regular file: never read, so never current, even for the digest of no bytes.
      {"folder.dat", kEmpty, Action::Update, ""},
      {"fifo.dat", kEmpty, Action::Update, ""},
      {"..\\outside.dll", kAbc, Action::Skip, "two-dot path"},
      {"bin/../a.dll", kAbc, Action::Skip, "two-dot path"},
      // A Windows device, in any component and spelling: the manifest is made for Windows.
      {"AUX", kAbc, Action::Skip, "names a Windows device"},
      {"bin\\com1.dll", kAbc, Action::Skip, "names a Windows device"},
      {"con.txt", kEmpty, Action::Skip, "names a Windows device"},
      {"Nul. \\x", kEmpty, Action::Skip, "names a Windows device"},
      // A drive or a stream on Windows: skipped everywhere, as the publisher refuses them.
      {"C:foo.txt", kAbc, Action::Skip, kColon},
      {"C:\\x.txt", kAbc, Action::Skip, kColon},
      {"bin\\a.dll:stream", kAbc, Action::Skip, kColon},
      {"a.txt::$DATA", kEmpty, Action::Skip, kColon},
      // The path is GBK: the UTF-8 bytes of a name are not, and are never written.
      {"\xE6\x96\x87.txt", kAbc, Action::Skip, "not a name in code page 936 (GBK)"},
      // The pass's own temporary beside a target is never a target of its own.
      {"bin\\a.dll.merovel-new", kAbc, Action::Skip, "names a staged file"},
      // The launcher's own files in data\, and paths below them, in any spelling, whatever
      // they hold.
      {"data\\main.htm", kEmpty, Action::Skip, kOwn},
      {"data/main.htm", kAbc, Action::Skip, kOwn},
      {"data\\\\main.htm", kEmpty, Action::Skip, kOwn},
      {"data\\launcher.lock", kEmpty, Action::Skip, kOwn},
      {"DATA/Launcher.Lock.", kEmpty, Action::Skip, kOwn},
      {"data\\data_tmp.dat\\x", kAbc, Action::Skip, kOwn},
      {"data/main.htm.merovel-new/x", kAbc, Action::Skip, kOwn},
      {"data\\notes.dat", kAbc, Action::Update, ""},
      // The stored manifest by another way is skipped unless it already holds what is listed.
      {"alias.htm", kEmpty, Action::Skip, "names the stored manifest"},
      {"alias.htm", kAbc, Action::Current, ""},
  };
  digest::Md5Digest md5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.localPath) + " " + c.expected);
    update::FileListEntry entry;
    entry.ExpectedDigest = c.expected;
    entry.LocalPath = c.localPath;
    entry.Url = "http://127.0.0.1:9/x";
    const update::EntryDecision decision = update::DecideEntry(entry, Folder(), md5);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.skipReason, c.skipReason);
    if (c.action != Action::Skip) {
      EXPECT_EQ(decision.target, Folder() + c.localPath);
    }
  }
}

TEST_F(EntryDecisionTest, AnUpcomingFileIsJudgedInsteadOfTheTarget) {
  // bin\a.dll holds "abc"; what the pass has staged for it holds nothing.
  const auto upcoming = [&](const std::string& target) {
    return target == Folder() + "bin\\a.dll" ? Folder() + "empty.dat" : target;
  };
  update::FileListEntry entry;
  entry.LocalPath = "bin\\a.dll";
  entry.Url = "http://127.0.0.1:9/x";
  digest::Md5Digest md5;
  entry.ExpectedDigest = kEmpty;
  EXPECT_EQ(update::DecideEntry(entry, Folder(), md5, upcoming).action, Action::Current);
  entry.ExpectedDigest = kAbc;
  const update::EntryDecision decision = update::DecideEntry(entry, Folder(), md5, upcoming);
  EXPECT_EQ(decision.action, Action::Update);
  EXPECT_EQ(decision.target, Folder() + "bin\\a.dll");
}

TEST_F(EntryDecisionTest, WithoutAStoredManifestALinkToItsPlaceIsUpdated) {
  // Nothing to compare the link with: staging replaces the link itself.
  fs::remove(program_ / "data/main.htm");
  update::FileListEntry entry;
  entry.ExpectedDigest = kAbc;
  entry.LocalPath = "alias.htm";
  entry.Url = "http://127.0.0.1:9/x";
  digest::Md5Digest md5;
  EXPECT_EQ(update::DecideEntry(entry, Folder(), md5).action, Action::Update);
}

// A manifest's GBK path names the file by its UTF-8 name: one manifest installs the same
// names on every platform.
TEST_F(EntryDecisionTest, GbkPathsNameUtf8Files) {
  program_.Write("\xE6\x96\x87\xE6\xA1\xA3/\xE8\xAF\xB4\xE6\x98\x8E.txt", "abc");  // 文档/说明.txt
  digest::Md5Digest md5;
  update::FileListEntry entry;
  entry.ExpectedDigest = kAbc;
  entry.LocalPath = "\xCE\xC4\xB5\xB5\\\xCB\xB5\xC3\xF7.txt";
  entry.Url = "http://127.0.0.1:9/x";
  const update::EntryDecision current = update::DecideEntry(entry, Folder(), md5);
  EXPECT_EQ(current.action, Action::Current);
  EXPECT_EQ(current.localPath, "\xE6\x96\x87\xE6\xA1\xA3\\\xE8\xAF\xB4\xE6\x98\x8E.txt");
  EXPECT_EQ(current.target, Folder() + current.localPath);
  entry.ExpectedDigest = kEmpty;
  EXPECT_EQ(update::DecideEntry(entry, Folder(), md5).action, Action::Update);
  // A path that is no GBK text is named for the log with its bytes escaped.
  entry.LocalPath = "a\\\xCE.txt";
  const update::EntryDecision skipped = update::DecideEntry(entry, Folder(), md5);
  EXPECT_EQ(skipped.action, Action::Skip);
  EXPECT_EQ(skipped.localPath, "a\\\\xCE.txt");
  EXPECT_TRUE(skipped.target.empty());
}

}  // namespace
