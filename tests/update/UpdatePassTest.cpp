#include "update/UpdatePass.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>

#include "digest/Md5Digest.h"
#include "support/RecordingStatusView.h"
#include "support/StaticHttpServer.h"
#include "support/TempDir.h"

namespace {

using testing_support::ReadFile;
using testing_support::RecordingStatusView;
using testing_support::StaticHttpServer;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string Md5Of(const std::string& data) {
  TempDir dir;
  const std::string path = dir.Write("f", data);
  std::string text;
  digest::Md5Digest().FileMd5Hex(path, text);
  return text;
}

// A program folder that is also the current directory, as the startup sequence leaves it,
// and a site served on loopback.
class UpdatePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(program_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  std::string Folder() const { return program_.path() + "/"; }
  int Run(RecordingStatusView& view) {
    return update::RunUpdatePassFrom(server_.Url("qtpd/main.asp?flag=u&Ver=201"), Folder(), view);
  }
  void ServeManifest(const std::string& entries) {
    site_.Write("qtpd/main.asp", "<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + entries +
                                     "[FILE_LIST_END]\r\n");
  }

  TempDir program_;
  TempDir site_;
  StaticHttpServer server_{site_.path()};
  fs::path previous_;
};

TEST_F(UpdatePassTest, ManifestUrlCarriesTheVersion) {
  EXPECT_EQ(update::ManifestUrl("127.0.0.1:8080"),
            "http://127.0.0.1:8080/qtpd/main.asp?flag=u&Ver=201");
}

TEST_F(UpdatePassTest, OneDownloadShowsTheFileThenItsProgress) {
  const std::string content(20000, 'x');
  site_.Write("files/a.bin", content);
  ServeManifest(Md5Of(content) + " sub\\a.bin " + server_.Url("files/a.bin") + "\r\n");

  RecordingStatusView view;
  EXPECT_EQ(Run(view), 0);

  EXPECT_EQ(view.Events(), (std::vector<std::string>{
                               "text:更新文件:sub\\a.bin ....",
                               "range:20000",
                               "text:0 / 20000 字节",
                               "pos:15360",
                               "text:15360 / 20000 字节(76%)",
                               "pos:20000",
                               "text:20000 / 20000 字节(100%)",
                           }));
  EXPECT_EQ(ReadFile(program_ / "sub/a.bin"), content);
  EXPECT_EQ(ReadFile(program_ / "data/main.htm"), ReadFile(site_ / "qtpd/main.asp"));
  EXPECT_FALSE(fs::exists(program_ / "data/data_tmp.dat"));
}

// Only a file whose digest text equals the listed one exactly is current; the file compared is
// the target itself, and only a regular file is ever read.
TEST_F(UpdatePassTest, OnlyAnExactDigestOfTheTargetItselfIsCurrent) {
  const std::string content = "current\n";
  site_.Write("files/a.txt", content);
  std::string upper = Md5Of(content);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string digest;
    std::string localPath;
    std::function<void()> prepare;
    bool requested;
    std::string installed;  // where the content must be afterwards, below the program folder
  };
  const Case cases[] = {
      {"current, lower case", Md5Of(content), "a.txt",
       [&] { program_.Write("a.txt", content); }, false, "a.txt"},
      {"the same content listed in upper case", upper, "a.txt",
       [&] { program_.Write("a.txt", content); }, true, "a.txt"},
      {"an absolute path names a file inside the program folder", Md5Of(content),
       "/abs/a.txt", [] {}, true, "abs/a.txt"},
      {"a device's path is a file inside the program folder", Md5Of(content), "/dev/zero",
       [] {}, true, "dev/zero"},
      {"a FIFO in the target's place is never read", Md5Of(content), "fifo",
       [&] { ASSERT_EQ(::mkfifo((program_ / "fifo").c_str(), 0644), 0); }, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    ServeManifest(c.digest + " " + c.localPath + " " + server_.Url("files/a.txt") + "\r\n");
    const std::size_t before = server_.Requests().size();
    RecordingStatusView view;
    Run(view);
    const std::vector<std::string> requests = server_.Requests();
    EXPECT_EQ(requests.size() - before, c.requested ? 2u : 1u);
    if (c.requested) {
      ASSERT_FALSE(view.Events().empty());
      EXPECT_EQ(view.Events().front(), "text:更新文件:" + c.localPath + " ....");
      EXPECT_EQ(requests.back(), "GET /files/a.txt HTTP/1.1");
    } else {
      EXPECT_TRUE(view.Events().empty());
    }
    if (!c.installed.empty()) {
      EXPECT_EQ(ReadFile(program_ / c.installed), content);
    }
  }
}

// Folders are made for a file that is installed, never for one whose download failed.
TEST_F(UpdatePassTest, AFailedEntryLeavesNoFolders) {
  ServeManifest(Md5Of("x") + " new\\deeper\\f.bin " + server_.Url("files/none") + "\r\n");
  RecordingStatusView view;
  Run(view);
  ASSERT_FALSE(view.Events().empty());
  EXPECT_EQ(view.Events().front(), "text:更新文件:new\\deeper\\f.bin ....");
  EXPECT_FALSE(fs::exists(program_ / "new"));
}

TEST_F(UpdatePassTest, ALineThatIsNoEntryBorrowsNothingFromTheOneBefore) {
  const std::string content = "b\n";
  site_.Write("files/b", content);
  ServeManifest(Md5Of(content) + " b.txt " + server_.Url("files/b") + "\r\n" +
                "short-line only-two\r\n" +
                std::string(52, 'f') + " c.txt " + server_.Url("files/b") + "\r\n");
  RecordingStatusView view;
  Run(view);
  EXPECT_EQ(ReadFile(program_ / "b.txt"), content);
  EXPECT_FALSE(fs::exists(program_ / "only-two"));
  EXPECT_FALSE(fs::exists(program_ / "c.txt"));
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(UpdatePassTest, TheManifestIsStoredByteForByte) {
  // A NUL in the page part and bytes after the section: stored as they came, though the
  // reader's text ends at the NUL and so the walk finds no section.
  static const char kManifest[] = "page\0part\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n\xB1\xED\r\n";
  const std::string manifest(kManifest, sizeof kManifest - 1);
  site_.Write("qtpd/main.asp", manifest);
  RecordingStatusView view;
  Run(view);
  EXPECT_EQ(ReadFile(program_ / "data/main.htm"), manifest);
  EXPECT_TRUE(view.Events().empty());
}

}  // namespace
