#include "update/EntryDecision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

using testing_support::TempDir;
using Action = update::EntryDecision::Action;
namespace fs = std::filesystem;

constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";    // "abc"
constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";  // no bytes

// A walk with nothing staged and no digest cache, unless a test says otherwise.
struct Inputs : update::DecisionInputs {
  std::optional<Staged> StagedFor(const std::string& target) override {
    return staged ? staged(target) : std::nullopt;
  }
  std::string Vouched(const std::string&, const platform::FileIdentity&) override {
    return vouched;
  }
  void Relied(const std::string& localPath) override { relied.push_back(localPath); }

  std::function<std::optional<Staged>(const std::string&)> staged;
  std::string vouched;  // for every file
  std::vector<std::string> relied;
};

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
  for (const bool overridden : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.localPath) + " " + c.expected + (overridden ? " overridden" : ""));
      update::FileListEntry entry;
      entry.ExpectedDigest = c.expected;
      entry.LocalPath = c.localPath;
      entry.Url = "http://127.0.0.1:9/x";
      Inputs inputs;
      const update::EntryDecision decision =
          update::DecideEntryNow(entry, Folder(), overridden, inputs, md5);
      EXPECT_FALSE(decision.awaitsDigest);
      if (overridden) {
        // Whatever the file holds, and whatever the path alone would say.
        EXPECT_EQ(decision.action, Action::Skip);
        EXPECT_EQ(decision.skipReason, "a later entry names the same file");
        EXPECT_TRUE(decision.target.empty());
        continue;
      }
      EXPECT_EQ(decision.action, c.action);
      EXPECT_EQ(decision.skipReason, c.skipReason);
      if (c.action != Action::Skip) {
        EXPECT_EQ(decision.target, Folder() + c.localPath);
      }
    }
  }
}

// A record's digest settles a file as current without a read; one that differs has the file
// read, and what the file holds decides.
TEST_F(EntryDecisionTest, TheDigestCacheVouchesOnlyForACurrentFile) {
  struct Case {
    const char* localPath;
    const char* expected;
    const char* vouched;
    Action action;
    bool awaits;  // the file is to be read
  };
  const Case cases[] = {
      // empty.dat holds no bytes; the record says otherwise, and is believed.
      {"empty.dat", kAbc, kAbc, Action::Current, false},
      {"empty.dat", kEmpty, kAbc, Action::Current, true},
      {"bin\\a.dll", kAbc, "", Action::Current, true},
      {"bin\\a.dll", kEmpty, kAbc, Action::Update, true},
      // Nothing to vouch for where no regular file stands.
      {"bin\\missing.dll", kAbc, kAbc, Action::Update, false},
      {"folder.dat", kEmpty, kEmpty, Action::Update, false},
  };
  digest::Md5Digest md5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.localPath) + " " + c.expected + " " + c.vouched);
    update::FileListEntry entry;
    entry.ExpectedDigest = c.expected;
    entry.LocalPath = c.localPath;
    entry.Url = "http://127.0.0.1:9/x";
    Inputs inputs;
    inputs.vouched = c.vouched;
    update::EntryDecision decision = update::DecideEntry(entry, Folder(), false, inputs);
    EXPECT_EQ(decision.awaitsDigest, c.awaits);
    EXPECT_EQ(inputs.relied.size(), !c.awaits && c.action == Action::Current ? 1u : 0u);
    if (decision.awaitsDigest) {
      EXPECT_EQ(decision.action, Action::Update);
      EXPECT_EQ(decision.compared, decision.target);
      update::Conclude(decision, entry, Folder(), update::DigestOf(md5, decision.compared));
    }
    EXPECT_EQ(decision.action, c.action);
  }
}

TEST_F(EntryDecisionTest, WhatAnEarlierEntryStagedIsJudgedInsteadOfTheTarget) {
  // bin\a.dll holds "abc"; what the pass has staged for it holds nothing. The cache is not
  // asked: its record is of the target.
  Inputs inputs;
  inputs.vouched = kAbc;
  inputs.staged = [&](const std::string& target) -> std::optional<Inputs::Staged> {
    if (target != Folder() + "bin\\a.dll") return std::nullopt;
    return Inputs::Staged{Folder() + "empty.dat", kEmpty};
  };
  update::FileListEntry entry;
  entry.LocalPath = "bin\\a.dll";
  entry.Url = "http://127.0.0.1:9/x";
  entry.ExpectedDigest = kEmpty;
  EXPECT_EQ(update::DecideEntry(entry, Folder(), false, inputs).action, Action::Current);
  entry.ExpectedDigest = kAbc;
  const update::EntryDecision decision = update::DecideEntry(entry, Folder(), false, inputs);
  EXPECT_EQ(decision.action, Action::Update);
  EXPECT_FALSE(decision.awaitsDigest);
  EXPECT_EQ(decision.target, Folder() + "bin\\a.dll");
  EXPECT_EQ(decision.compared, Folder() + "empty.dat");
  EXPECT_EQ(decision.comparedDigest, kEmpty);
  EXPECT_TRUE(inputs.relied.empty());
}

TEST_F(EntryDecisionTest, WithoutAStoredManifestALinkToItsPlaceIsUpdated) {
  // Nothing to compare the link with: staging replaces the link itself.
  fs::remove(program_ / "data/main.htm");
  update::FileListEntry entry;
  entry.ExpectedDigest = kAbc;
  entry.LocalPath = "alias.htm";
  entry.Url = "http://127.0.0.1:9/x";
  digest::Md5Digest md5;
  Inputs inputs;
  EXPECT_EQ(update::DecideEntryNow(entry, Folder(), false, inputs, md5).action, Action::Update);
}

// A manifest's GBK path names the file by its UTF-8 name: one manifest installs the same
// names on every platform.
TEST_F(EntryDecisionTest, GbkPathsNameUtf8Files) {
  program_.Write("\xE6\x96\x87\xE6\xA1\xA3/\xE8\xAF\xB4\xE6\x98\x8E.txt", "abc");  // 文档/说明.txt
  digest::Md5Digest md5;
  Inputs inputs;
  update::FileListEntry entry;
  entry.ExpectedDigest = kAbc;
  entry.LocalPath = "\xCE\xC4\xB5\xB5\\\xCB\xB5\xC3\xF7.txt";
  entry.Url = "http://127.0.0.1:9/x";
  const update::EntryDecision current = update::DecideEntryNow(entry, Folder(), false, inputs, md5);
  EXPECT_EQ(current.action, Action::Current);
  EXPECT_EQ(current.localPath, "\xE6\x96\x87\xE6\xA1\xA3\\\xE8\xAF\xB4\xE6\x98\x8E.txt");
  EXPECT_EQ(current.target, Folder() + current.localPath);
  entry.ExpectedDigest = kEmpty;
  EXPECT_EQ(update::DecideEntryNow(entry, Folder(), false, inputs, md5).action, Action::Update);
  // A path that is no GBK text is named for the log with its bytes escaped.
  entry.LocalPath = "a\\\xCE.txt";
  const update::EntryDecision skipped = update::DecideEntryNow(entry, Folder(), false, inputs, md5);
  EXPECT_EQ(skipped.action, Action::Skip);
  EXPECT_EQ(skipped.localPath, "a\\\\xCE.txt");
  EXPECT_TRUE(skipped.target.empty());
}

}  // namespace
