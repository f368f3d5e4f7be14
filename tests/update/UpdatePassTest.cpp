#include "update/UpdatePass.h"

#include <gtest/gtest.h>

#include <filesystem>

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
  EXPECT_EQ(update::ManifestUrl("update.example.test", "https"),
            "https://update.example.test/qtpd/main.asp?flag=u&Ver=201");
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

TEST_F(UpdatePassTest, CurrentFilesShowNothingAndFetchNothing) {
  const std::string content = "current\n";
  program_.Write("a.txt", content);
  ServeManifest("// a comment line\r\n" + Md5Of(content) + " a.txt " +
                server_.Url("files/a.txt") + "\r\n");
  RecordingStatusView view;
  Run(view);
  EXPECT_TRUE(view.Events().empty());
  EXPECT_EQ(server_.Requests(),
            std::vector<std::string>{"GET /qtpd/main.asp?flag=u&Ver=201 HTTP/1.1"});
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
