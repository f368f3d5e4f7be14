#include "update/StagedCommit.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/TransferRecord.h"
#include "platform/FileSystem.h"
#include "support/RecordingLogSink.h"
#include "support/TempDir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
namespace fs = std::filesystem;

// A program folder inside a work folder, so that "outside the program folder" is a place the
// test can look at.
class StagedCommitTest : public ::testing::Test {
 protected:
  std::string Folder() const { return work_.path() + "/program/"; }
  std::string Outside() const { return work_.path() + "/outside/"; }
  std::string Journal() const { return Folder() + "data/staged.lst"; }
  std::string Write(const std::string& path, const std::string& content) const {
    return work_.Write(path.substr(work_.path().size() + 1), content);
  }

  TempDir work_;
  std::vector<std::string> lines_;  // what the commit logged
  update::PassLog log_{std::make_unique<testing_support::RecordingLogSink>(lines_)};
};

// The journal of a dead pass names what that pass staged; only such names go. A damaged or
// planted journal reaches nothing outside the program folder and no file without the suffix.
TEST_F(StagedCommitTest, LeftoversOfADeadPassGoAndNothingElse) {
  struct Case {
    const char* what;
    std::string file;         // created before the pass
    std::string journalLine;  // how the journal names it
    bool removed;
  };
  const std::string p = Folder();
  const std::string o = Outside();
  std::string backslashed = p + "sub\\b.bin.merovel-new";
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  const std::vector<Case> cases = {
      {"a staged file", p + "a.bin.merovel-new", p + "a.bin.merovel-new", true},
      {"a staged file spelled with backslashes", p + "sub/b.bin.merovel-new", backslashed, true},
      {"a program file without the suffix", p + "main.exe", p + "main.exe", false},
      {"a program file without the suffix, longer than it", p + "user-settings.ini",
       p + "user-settings.ini", false},
      {"a file outside the folder", o + "x.merovel-new", o + "x.merovel-new", false},
      {"a two-dot path leading outside", o + "y.merovel-new", p + "../outside/y.merovel-new",
       false},
      {"a folder whose name merely begins like the program folder",
       work_.path() + "/program2/z.merovel-new", work_.path() + "/program2/z.merovel-new", false},
      {"the suffix alone", p + ".merovel-new", p + ".merovel-new", false},
  };
  std::string journal;
  for (const Case& c : cases) {
    Write(c.file, "leftover");
    journal += c.journalLine + "\n";
  }
  // A link with the suffix inside the folder goes itself; what it points to stays.
  Write(o + "target.merovel-new", "outside");
  ASSERT_EQ(::symlink((o + "target.merovel-new").c_str(), (p + "link.merovel-new").c_str()), 0);
  journal += p + "link.merovel-new\n";
  // An overlong line, even one ending in a name of ours, names nothing.
  Write(p + "long.merovel-new", "leftover");
  journal += std::string(20000, '/') + p + "long.merovel-new\n";
  Write(Journal(), journal + p + "last.merovel-new");  // a last line without its line break
  Write(p + "last.merovel-new", "leftover");

  update::StagedCommit::RemoveLeftovers(Journal(), Folder());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::PathExists(c.file), !c.removed);
  }
  EXPECT_FALSE(platform::PathExists(p + "link.merovel-new"));
  EXPECT_EQ(ReadFile(o + "target.merovel-new"), "outside");
  EXPECT_TRUE(platform::PathExists(p + "long.merovel-new"));
  EXPECT_FALSE(platform::PathExists(p + "last.merovel-new"));
  EXPECT_FALSE(platform::PathExists(Journal()));
}

// Whatever sits in the journal's place goes, and none of it is read in a way that could hang
// the start.
TEST_F(StagedCommitTest, AJournalThatIsNoFileIsRemovedUnread) {
  Write(Folder() + "data/keep", "");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(Journal().c_str(), 0600), 0); }},
      {"a dangling link", [&] { ASSERT_EQ(::symlink("/nonexistent", Journal().c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    update::StagedCommit::RemoveLeftovers(Journal(), Folder());
    struct stat st {};
    EXPECT_NE(::lstat(Journal().c_str(), &st), 0);
  }
  // A missing journal is the usual case: nothing to do.
  update::StagedCommit::RemoveLeftovers(Journal(), Folder());
}

// Each staged entry is logged by the commit with what came of it: an entry whose rename fails is
// left old and its staged file removed, the others are still committed. A target listed twice
// is staged once more over its own staged file, and the walk sees that file as the target's
// upcoming content.
TEST_F(StagedCommitTest, CommitLogsWhatReallyHappenedToEachEntry) {
  const std::string p = Folder();
  Write(p + "a.txt", "old a");
  Write(p + "blocked/keep", "");
  Write(p + "data/keep", "");
  update::StagedCommit commit(Journal());
  net::TransferRecord record;
  record.bytes = 5;

  EXPECT_EQ(commit.Upcoming(p + "a.txt"), p + "a.txt");
  ASSERT_TRUE(commit.Stage(Write(p + "data/v", "new a"), p + "a.txt", "a.txt", record).Ok());
  ASSERT_TRUE(commit.Stage(Write(p + "data/v", "new b"), p + "b.txt", "b.txt", record).Ok());
  // Another spelling of a.txt finds the same staged file.
  EXPECT_EQ(commit.Upcoming(p + "a.txt"), p + "a.txt.merovel-new");
  EXPECT_EQ(ReadFile(commit.Upcoming(p + "./a.txt")), "new a");
  ASSERT_TRUE(
      commit.Stage(Write(p + "data/v", "newer a"), p + ".//a.txt", "again\\a.txt", record).Ok());
  ASSERT_TRUE(
      commit.Stage(Write(p + "data/v", "new c"), p + "blocked/c.txt", "blocked\\c.txt", record)
          .Ok());
  // A folder in a target's place by the time of the commit.
  fs::create_directory(p + "blocked/c.txt");
  // The journal names each staged file once, before the commit.
  EXPECT_EQ(ReadFile(Journal()), p + "a.txt.merovel-new\n" + p + "b.txt.merovel-new\n" + p +
                                     "blocked/c.txt.merovel-new\n");
  EXPECT_EQ(ReadFile(p + "a.txt"), "old a");

  commit.Commit(log_);

  EXPECT_EQ(ReadFile(p + "a.txt"), "newer a");
  EXPECT_EQ(ReadFile(p + "b.txt"), "new b");
  EXPECT_TRUE(fs::is_directory(p + "blocked/c.txt"));
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0].rfind("updated a.txt: 5 bytes", 0), 0u) << lines_[0];
  EXPECT_EQ(lines_[1].rfind("updated b.txt: 5 bytes", 0), 0u) << lines_[1];
  EXPECT_EQ(lines_[2].rfind("updated again\\a.txt: 5 bytes", 0), 0u) << lines_[2];
  EXPECT_EQ(lines_[3], "failed blocked\\c.txt: cannot replace: Is a directory");
  for (const char* name : {"a.txt", "b.txt", "blocked/c.txt"}) {
    EXPECT_FALSE(platform::PathExists(p + name + update::kStagedSuffix)) << name;
  }
  EXPECT_FALSE(platform::PathExists(Journal()));
}

// The one barrier for all staged files fails when one of them cannot be made durable (here a
// FIFO has taken its place): that file fails alone, the others are committed, and nothing
// stays staged.
TEST_F(StagedCommitTest, AFileThatCannotBeMadeDurableFailsAlone) {
  const std::string p = Folder();
  Write(p + "data/keep", "");
  update::StagedCommit commit(Journal());
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    Write(p + name, "old");
    ASSERT_TRUE(
        commit.Stage(Write(p + "data/v", "new"), p + name, name, net::TransferRecord{}).Ok());
  }
  const std::string staged = p + "b.txt" + update::kStagedSuffix;
  ASSERT_EQ(::unlink(staged.c_str()), 0);
  ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);

  commit.Commit(log_);

  EXPECT_EQ(ReadFile(p + "a.txt"), "new");
  EXPECT_EQ(ReadFile(p + "b.txt"), "old");
  EXPECT_EQ(ReadFile(p + "c.txt"), "new");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0].rfind("updated a.txt: ", 0), 0u) << lines_[0];
  EXPECT_EQ(lines_[1],
            "failed b.txt: cannot replace: cannot make the new file durable: Invalid argument");
  EXPECT_EQ(lines_[2].rfind("updated c.txt: ", 0), 0u) << lines_[2];
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    struct stat st {};
    EXPECT_NE(::lstat((p + name + update::kStagedSuffix).c_str(), &st), 0) << name;
  }
  EXPECT_FALSE(platform::PathExists(Journal()));
}

// A kill during the renames must leave every staged file still named, for the next pass to
// remove: the journal stays, unchanged, until the last rename is done. The kernel's record of
// what happened in the folders gives the order of the renames and the journal's removal.
TEST_F(StagedCommitTest, TheJournalNamesEveryStagedFileUntilTheLastRename) {
  const std::string p = Folder();
  Write(p + "a.txt", "old a");
  Write(p + "sub/b.txt", "old b");
  Write(p + "data/keep", "");
  update::StagedCommit commit(Journal());
  for (const char* name : {"a.txt", "sub/b.txt", "c.txt"}) {
    ASSERT_TRUE(
        commit.Stage(Write(p + "data/v", "new"), p + name, name, net::TransferRecord{}).Ok());
  }
  ASSERT_EQ(ReadFile(Journal()),
            p + "a.txt.merovel-new\n" + p + "sub/b.txt.merovel-new\n" + p + "c.txt.merovel-new\n");

  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  std::map<int, std::string> folders;
  const auto watch = [&](const std::string& folder, std::uint32_t mask) {
    const int wd = ::inotify_add_watch(events, (p + folder).c_str(), mask);
    ASSERT_GE(wd, 0) << folder;
    folders[wd] = folder;
  };
  watch("", IN_MOVED_TO);
  watch("sub/", IN_MOVED_TO);
  watch("data/", IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE);

  commit.Commit(log_);

  std::vector<std::string> seen;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(events, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = folders[event->wd] + event->name;
      if (name == "data/staged.lst") {
        seen.push_back((event->mask & IN_DELETE) != 0 ? "journal removed" : "journal changed");
      } else if (name.rfind("data/", 0) != 0) {
        seen.push_back("renamed " + name);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(events);
  EXPECT_EQ(seen, (std::vector<std::string>{"renamed a.txt", "renamed sub/b.txt", "renamed c.txt",
                                            "journal removed"}));
  EXPECT_EQ(ReadFile(p + "sub/b.txt"), "new");
  EXPECT_EQ(lines_.size(), 3u);
}

// A journal that cannot be written stages nothing: a kill could otherwise leave a staged file
// that no later pass knows of.
TEST_F(StagedCommitTest, NoStagingWithoutTheJournal) {
  const std::string p = Folder();
  Write(p + "a.txt", "old a");
  fs::create_directories(Journal());  // a folder in the journal's place
  update::StagedCommit commit(Journal());
  const std::string source = Write(p + "data/v", "new a");
  const platform::StepResult staged =
      commit.Stage(source, p + "a.txt", "a.txt", net::TransferRecord{});
  EXPECT_FALSE(staged.Ok());
  EXPECT_EQ(staged.reason,
            "cannot replace: " + Journal() + " cannot be written: " + std::strerror(EISDIR));
  EXPECT_FALSE(platform::PathExists(p + "a.txt.merovel-new"));
  EXPECT_EQ(ReadFile(source), "new a");
  commit.Commit(log_);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(ReadFile(p + "a.txt"), "old a");
}

}  // namespace
