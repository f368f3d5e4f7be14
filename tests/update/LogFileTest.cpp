#include "update/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "update/PassLog.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(LogFileTest, AppendsOneLineEachAndStartsAgainPastItsLimit) {
  TempDir dir;
  fs::create_directory(dir / "data");
  const std::string path = dir / "data/launcher.log";
  constexpr std::uint64_t kLimit = 1000;
  update::LogFile log(dir.path() + "\\data\\launcher.log", kLimit);

  const std::string line(99, 'a');  // 100 bytes with its line break
  for (int i = 0; i < 10; ++i) log.Append(line);
  EXPECT_EQ(fs::file_size(path), 1000u);
  EXPECT_FALSE(fs::exists(path + ".1"));

  log.Append("eleventh");
  EXPECT_EQ(ReadFile(path), "eleventh\n");
  EXPECT_EQ(fs::file_size(path + ".1"), 1000u);

  // Many more: the two files never hold more than the limit each, and the newest line is last.
  for (int i = 0; i < 500; ++i) log.Append("line " + std::to_string(i) + std::string(40, '.'));
  EXPECT_LE(fs::file_size(path), kLimit);
  EXPECT_LE(fs::file_size(path + ".1"), kLimit);
  const std::string content = ReadFile(path);
  EXPECT_EQ(content.substr(content.size() - 49), "line 499" + std::string(40, '.') + "\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir / "data"), {}).size(), 2u);
}

TEST(LogFileTest, ALogThatCannotBeWrittenLosesItsLinesQuietly) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
  };
  fs::create_directories(dir / "folder/launcher.log");
  const Case cases[] = {
      {"a folder in the log's place", dir / "folder/launcher.log"},
      {"no folder for it", dir / "missing/launcher.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update::LogFile log(c.path, 10);
    for (int i = 0; i < 3; ++i) log.Append("a line longer than the limit");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_directory(dir / "folder/launcher.log"));
    EXPECT_TRUE(fs::is_empty(dir / "folder/launcher.log"));
  }
}

// A link at the log's name is never written or rotated through, and a FIFO there never holds
// a start: both lose the line, and the pass clears them (PlantedObjects.h).
TEST(LogFileTest, ALinkOrFifoAtItsNameTakesNoLine) {
  TempDir dir;
  const std::string outside = dir.Write("outside.txt", std::string(100, 'o'));
  fs::create_directory(dir / "data");
  fs::create_symlink(outside, dir / "data/launcher.log");
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  // A limit the outside file is past already: a rotation would move the link itself.
  update::LogFile linked(dir / "data/launcher.log", 50);
  update::LogFile fifo(dir / "fifo.log", 50);
  for (int i = 0; i < 3; ++i) {
    linked.Append("a line");
    fifo.Append("a line");
  }
  EXPECT_EQ(ReadFile(outside), std::string(100, 'o'));
  EXPECT_TRUE(fs::is_symlink(dir / "data/launcher.log"));
  EXPECT_FALSE(fs::exists(dir / "data/launcher.log.1"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.log"));
}

// What the server sends must not break the log's one-line-an-event form.
TEST(PassLogTest, ControlCharactersAreEscapedAndEveryLineIsStamped) {
  struct Sink : update::LogSink {
    std::vector<std::string> lines;
    void Append(const std::string& line) noexcept override { lines.push_back(line); }
  };
  auto sink = std::make_unique<Sink>();
  Sink& seen = *sink;
  update::PassLog log(std::move(sink), [] { return std::string("T"); });
  log.Failed("a\r\nb\tc", std::string("x\0y\x7f", 4) + "字节");
  log.Current("plain");
  ASSERT_EQ(seen.lines.size(), 2u);
  EXPECT_EQ(seen.lines[0], "T failed a\\x0D\\x0Ab\\x09c: x\\x00y\\x7F字节");
  EXPECT_EQ(seen.lines[1], "T current plain");

  // Without a sink nothing is written, and nothing fails.
  update::PassLog silent;
  silent.Current("x");
  silent.Totals();
}

}  // namespace
