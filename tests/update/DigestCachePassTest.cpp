// The update pass with its digest cache, against a real server on loopback: a start trusts
// only what its cache can vouch for, finds every change made behind the launcher's back that
// shows in a file's identity at the next start, and the rest at the next full verification;
// a full verification reads ahead on several threads and still shows and logs in list order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "manifest/InstallationNames.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "support/Md5Text.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingStatusView.h"
#include "support/StaticHttpServer.h"
#include "support/TempDir.h"
#include "update/DigestCacheFormat.h"
#include "update/UpdatePass.h"

namespace {

namespace fs = std::filesystem;
using platform::FileIdentity;
using ::testing::Contains;
using ::testing::Not;
using testing_support::Md5Text;
using testing_support::ReadFile;
using testing_support::RecordingLogSink;
using testing_support::RecordingStatusView;
using testing_support::StaticHttpServer;
using testing_support::TempDir;

constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr std::int64_t kDayZero = 1780000000;

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity identity;
  EXPECT_TRUE(platform::IdentityOfFile(path, identity)) << path;
  return identity;
}

// `touch -r`: the modification time set to `nanoseconds` since 1970.
void SetModified(const std::string& path, std::int64_t nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(nanoseconds / 1000000000),
                               static_cast<long>(nanoseconds % 1000000000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Files written before this are clearly older than any pass that starts after it.
void LetTheirTimesAge() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

const std::string kContent = "the content the manifest lists\n";
const std::string kChanged = "a change made behind its back!\n";  // of the same size
const std::string kSteady = "never changed\n";

// Installations of a.txt and b.txt whose manifest lists both as they are, served on loopback.
class DigestCachePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    site_.Write("files/a", kContent);
    site_.Write("files/b", kSteady);
    site_.Write("qtpd/main.asp", "<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" +
                                     Md5Text(kContent) + " a.txt " + server_.Url("files/a") +
                                     "\r\n" + Md5Text(kSteady) + " b.txt " +
                                     server_.Url("files/b") + "\r\n[FILE_LIST_END]\r\n");
  }
  void TearDown() override { fs::current_path(previous_); }

  static void Install(const TempDir& folder) {
    folder.Write("a.txt", kContent);
    folder.Write("b.txt", kSteady);
  }

  // One start's pass in `folder` on day `day`: its log, time stamps left out.
  std::vector<std::string> Pass(const TempDir& folder, std::int64_t day = 0) {
    fs::current_path(folder.path());
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<RecordingLogSink>(lines));
    RecordingStatusView view;
    update::PassConfig config = Config();
    config.utcNow = [day] { return kDayZero + day * kDay; };
    update::RunUpdatePass(config, folder.path() + "/", view, &log);
    return lines;
  }

  // The launcher's own configuration but for the manifest's address.
  update::PassConfig Config() const {
    update::PassConfig config;
    config.manifestUrl = server_.Url("qtpd/main.asp?flag=u&Ver=201");
    config.launcherVersion = "1.0.0.8";
    return config;
  }

  static std::string CachePath(const TempDir& folder) {
    return folder / platform::ToNativePath(update::names::kDigestCache);
  }

  // Rewrites `folder`'s cache through `change`, sealed again as a pass would write it.
  static void Rewrite(
      const TempDir& folder,
      const std::function<void(update::DigestCacheHeader&, update::DigestRecords&)>& change) {
    update::DigestCacheHeader header;
    update::DigestRecords records;
    ASSERT_TRUE(update::DecodeDigestCache(ReadFile(CachePath(folder)), header, records));
    change(header, records);
    folder.Write(platform::ToNativePath(update::names::kDigestCache),
                 update::EncodeDigestCache(header, records));
  }

  // a.txt changed so that its identity is the one recorded: the cache's record is made to
  // name what it is now, as a change forging every part of the identity back would leave it.
  static void ChangeWithTheIdentityForgedBack(const TempDir& folder) {
    folder.Write("a.txt", kChanged);
    Rewrite(folder, [&](update::DigestCacheHeader&, update::DigestRecords& records) {
      records.at("a.txt").identity = IdentityOf(folder / "a.txt");
    });
  }

  TempDir site_;
  StaticHttpServer server_{site_.path()};
  fs::path previous_;
};

// Each change made behind the launcher's back after a pass, and what the next start does: it
// reads what the change shows in, never trusts a cache that cannot vouch for itself, and
// brings a.txt back.
TEST_F(DigestCachePassTest, ChangesBehindTheLaunchersBackAreFoundAtTheNextStart) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    std::string verification;  // the next start's line
    bool racy = false;         // a.txt written in the instant before the first pass
  };
  const Case cases[] = {
      {"nothing changed", [](const TempDir&) {},
       "verification: from the digest cache, 0 files read"},
      {"the same size, the modification time set back (touch -r)",
       [](const TempDir& folder) {
         const FileIdentity before = IdentityOf(folder / "a.txt");
         folder.Write("a.txt", kChanged);
         SetModified(folder / "a.txt", before.modified);
       },
       "verification: from the digest cache, 1 file read"},
      {"replaced by a rename, size and modification time kept",
       [](const TempDir& folder) {
         const FileIdentity before = IdentityOf(folder / "a.txt");
         folder.Write("a.new", kChanged);
         SetModified(folder / "a.new", before.modified);
         fs::rename(folder / "a.new", folder / "a.txt");
       },
       "verification: from the digest cache, 1 file read"},
      {"the file named in the cache gone",
       [](const TempDir& folder) { fs::remove(folder / "a.txt"); },
       "verification: from the digest cache, 0 files read"},
      {"written in the instant of the cache, leaving its identity",
       [](const TempDir& folder) { ChangeWithTheIdentityForgedBack(folder); },
       "verification: from the digest cache, 1 file read", true},
      {"the cache cut short",
       [](const TempDir& folder) {
         ChangeWithTheIdentityForgedBack(folder);
         fs::resize_file(CachePath(folder), fs::file_size(CachePath(folder)) - 1);
       },
       "verification: full (the digest cache is damaged), 2 files read"},
      {"a byte of the cache changed",
       [](const TempDir& folder) {
         ChangeWithTheIdentityForgedBack(folder);
         std::string bytes = ReadFile(CachePath(folder));
         // In b.txt's record: only the checksum can tell.
         bytes[bytes.find("b.txt") + 5 + 41] ^= 0x01;
         folder.Write(platform::ToNativePath(update::names::kDigestCache), bytes);
       },
       "verification: full (the digest cache is damaged), 2 files read"},
      {"a cache from another installation copied in",
       [](const TempDir& folder) {
         ChangeWithTheIdentityForgedBack(folder);
         Rewrite(folder, [](update::DigestCacheHeader& header, update::DigestRecords&) {
           header.folder = "/opt/another/";
         });
       },
       "verification: full (the digest cache belongs to another program folder), 2 files read"},
      {"the last pass killed",
       [](const TempDir& folder) {
         ChangeWithTheIdentityForgedBack(folder);
         folder.Write(platform::ToNativePath(update::names::kDigestCacheTemporary), "");
       },
       "verification: full (the last pass did not end normally), 2 files read"},
  };
  std::vector<std::unique_ptr<TempDir>> folders;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    folders.push_back(std::make_unique<TempDir>());
    Install(*folders.back());
  }
  LetTheirTimesAge();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const TempDir& folder = *folders[i];
    SCOPED_TRACE(c.what);
    if (c.racy) folder.Write("a.txt", kContent);
    EXPECT_THAT(Pass(folder), Contains("verification: full (no digest cache), 2 files read"));
    c.change(folder);

    const std::vector<std::string> lines = Pass(folder);
    EXPECT_THAT(lines, Contains(c.verification)) << ::testing::PrintToString(lines);
    if (std::string(c.what) == "nothing changed") {
      EXPECT_THAT(lines, Contains("current a.txt"));
    } else {
      EXPECT_THAT(lines, Contains(::testing::StartsWith("updated a.txt: ")));
    }
    EXPECT_THAT(lines, Contains("current b.txt"));
    EXPECT_EQ(ReadFile(folder / "a.txt"), kContent);
  }
}

// What a change with its identity forged back escapes, the scheduled full verification finds:
// the count of days is the clock's, given to the pass here rather than waited for.
TEST_F(DigestCachePassTest, AForgedIdentityIsFoundAtTheNextFullVerification) {
  TempDir folder;
  Install(folder);
  LetTheirTimesAge();
  EXPECT_THAT(Pass(folder, 0), Contains("verification: full (no digest cache), 2 files read"));
  ChangeWithTheIdentityForgedBack(folder);

  const std::vector<std::string> sixDays = Pass(folder, 6);
  EXPECT_THAT(sixDays, Contains("verification: from the digest cache, 0 files read"));
  EXPECT_THAT(sixDays, Contains("current a.txt"));
  EXPECT_EQ(ReadFile(folder / "a.txt"), kChanged);

  const std::vector<std::string> sevenDays = Pass(folder, 7);
  EXPECT_THAT(sevenDays, Contains("verification: full (the last full verification was 7 days ago), "
                                  "2 files read"));
  EXPECT_THAT(sevenDays, Contains(::testing::StartsWith("updated a.txt: ")));
  EXPECT_EQ(ReadFile(folder / "a.txt"), kContent);
}

// A file the pass installs is recorded as it stands once the commit has moved it into place,
// with the digest it was verified with; moved in during the pass, it is read once more at the
// next start, and trusted after that.
TEST_F(DigestCachePassTest, AnUpdatedFileIsRecordedAsItStandsAfterTheCommit) {
  TempDir folder;
  folder.Write("b.txt", kSteady);
  EXPECT_THAT(Pass(folder), Contains(::testing::StartsWith("updated a.txt: ")));
  update::DigestCacheHeader header;
  update::DigestRecords records;
  ASSERT_TRUE(update::DecodeDigestCache(ReadFile(CachePath(folder)), header, records));
  ASSERT_EQ(records.count("a.txt"), 1u);
  EXPECT_EQ(records["a.txt"].identity, IdentityOf(folder / "a.txt"));
  EXPECT_EQ(update::DigestBytesToText(records["a.txt"].md5), Md5Text(kContent));
  EXPECT_TRUE(records["a.txt"].racy);

  LetTheirTimesAge();
  EXPECT_THAT(Pass(folder), Contains("verification: from the digest cache, 2 files read"));
  const std::string cache = ReadFile(CachePath(folder));
  const std::vector<std::string> third = Pass(folder);
  EXPECT_THAT(third, Contains("verification: from the digest cache, 0 files read"));
  EXPECT_THAT(third, Contains("current a.txt"));
  // A start that found everything as recorded leaves the cache as it was, but still ends its
  // running mark: the next start trusts the cache too.
  EXPECT_EQ(ReadFile(CachePath(folder)), cache);
  EXPECT_THAT(Pass(folder), Contains("verification: from the digest cache, 0 files read"));
}

// A full verification reads files ahead on several threads, large and small ones mixed, so
// that reads end out of order; the log and the window still follow the file list.
TEST_F(DigestCachePassTest, AFullVerificationReadsAheadInListOrder) {
  TempDir folder;
  std::string entries;
  std::vector<std::string> expected;
  std::vector<std::string> shown;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(39 - i) + ".bin";
    const std::size_t size = i % 5 == 0 ? 3 * 1024 * 1024 + i : 1000 + i;
    const std::string content(size, static_cast<char>('a' + i % 26));
    site_.Write("files/" + name, content);
    if (i % 7 == 3) {
      // Stale: downloaded, and shown in its turn.
      folder.Write(name, "stale");
      shown.push_back("text:更新文件:" + name + " ....");
    } else {
      folder.Write(name, content);
      expected.push_back("current " + name);
    }
    entries += Md5Text(content) + " " + name + " " + server_.Url("files/" + name) + "\r\n";
  }
  site_.Write("qtpd/main.asp", "<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + entries +
                                   "[FILE_LIST_END]\r\n");
  fs::current_path(folder.path());
  std::vector<std::string> lines;
  update::PassLog log(std::make_unique<RecordingLogSink>(lines));
  RecordingStatusView view;
  update::RunUpdatePass(Config(), folder.path() + "/", view, &log);

  std::vector<std::string> current;
  for (const std::string& line : lines) {
    if (line.rfind("current ", 0) == 0) current.push_back(line);
  }
  EXPECT_EQ(current, expected);
  std::vector<std::string> texts;
  for (const std::string& event : view.Events()) {
    if (event.rfind("text:更新文件:", 0) == 0) texts.push_back(event);
  }
  EXPECT_EQ(texts, shown);
  EXPECT_THAT(lines, Contains("verification: full (no digest cache), 40 files read"));
  EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("failed "))));
}

}  // namespace
