#include "update/UpdatePass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "digest/Md5Digest.h"
#include "net/ScriptedServer.h"
#include "support/RecordingStatusView.h"
#include "support/StaticHttpServer.h"
#include "support/TempDir.h"

namespace {

using testing_support::ReadFile;
using testing_support::RecordingStatusView;
using testing_support::StaticHttpServer;
using testing_support::TempDir;
namespace fs = std::filesystem;

using ::testing::MatchesRegex;

// Keeps the log's lines, each without its time stamp, which is checked once for its form.
class RecordingSink : public update::LogSink {
 public:
  explicit RecordingSink(std::vector<std::string>& lines) : lines_(lines) {}
  void Append(const std::string& line) noexcept override {
    const std::size_t space = line.find(' ');
    EXPECT_THAT(line.substr(0, space),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                             "[+-][0-9]{2}:[0-9]{2}"));
    lines_.push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }

 private:
  std::vector<std::string>& lines_;
};

// `text` as a regular expression that matches it alone.
std::string Literal(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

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
  // The launcher's own configuration but for the manifest's address.
  static update::PassConfig Config(const std::string& manifestUrl) {
    update::PassConfig config;
    config.manifestUrl = manifestUrl;
    config.launcherVersion = "1.0.0.8";
    return config;
  }
  update::PassConfig Config() const { return Config(server_.Url("qtpd/main.asp?flag=u&Ver=201")); }
  void Run(RecordingStatusView& view) { update::RunUpdatePass(Config(), Folder(), view); }
  void ServeManifest(const std::string& entries) {
    site_.Write("qtpd/main.asp", "<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + entries +
                                     "[FILE_LIST_END]\r\n");
  }

  void Run(RecordingStatusView& view, update::PassLog& log) {
    update::RunUpdatePass(Config(), Folder(), view, &log);
  }
  // A pass with its log kept, each line without its time stamp.
  std::vector<std::string> RunLogged(RecordingStatusView& view) {
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<RecordingSink>(lines));
    Run(view, log);
    return lines;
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
  Run(view);

  EXPECT_EQ(view.Events(), (std::vector<std::string>{
                               "text:更新文件:sub\\a.bin ....",
                               "range:20000",
                               "pos:0",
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
    std::string installed;  // where the content must be afterwards, below the program folder;
                            // with none, no file is installed at the local path
  };
  const Case cases[] = {
      {"current, lower case", Md5Of(content), "a.txt", [&] { program_.Write("a.txt", content); },
       false, "a.txt"},
      {"the same content listed in upper case", upper, "a.txt",
       [&] { program_.Write("a.txt", content); }, true, "a.txt"},
      // The downloaded file's digest is held to the listed text as exactly.
      {"a new file listed in upper case is fetched and never installed", upper, "upper.txt", [] {},
       true, ""},
      {"an absolute path names a file inside the program folder", Md5Of(content), "/abs/a.txt",
       [] {}, true, "abs/a.txt"},
      {"a device's path is a file inside the program folder", Md5Of(content), "/dev/zero", [] {},
       true, "dev/zero"},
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
    } else {
      EXPECT_FALSE(fs::is_regular_file(program_ / c.localPath));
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
                "short-line only-two\r\n" + std::string(52, 'f') + " c.txt " +
                server_.Url("files/b") + "\r\n");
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

// The stored manifest is written only when the served one differs from it (a start that
// fetched the manifest it stored last time leaves the file as it stands), and then replaced
// whole: a copy shorter, longer or changed past the first read's worth, or a link at the name.
TEST_F(UpdatePassTest, TheStoredManifestIsReplacedOnlyWhenItDiffers) {
  // Larger than one piece of the comparison, so that a difference can lie in a later one.
  const std::string manifest =
      "<html>" + std::string(150 * 1024, 'p') + "</html>\r\n[HTML_END]\r\n";
  site_.Write("qtpd/main.asp", manifest);
  TempDir outside;
  const std::string linkedTo = outside.Write("elsewhere.htm", manifest);
  std::string changedLate = manifest;
  changedLate[100 * 1024] = 'q';
  struct Case {
    const char* name;
    std::string stored;  // what data/main.htm holds before the pass
    bool link;           // it is a link to a file outside holding the manifest
    bool replaced;
  };
  const Case cases[] = {
      {"the same bytes", manifest, false, false},
      {"cut short", manifest.substr(0, manifest.size() - 1), false, true},
      {"one byte more", manifest + "x", false, true},
      {"a byte changed past the first piece", changedLate, false, true},
      {"empty", "", false, true},
      {"a link to the same bytes", "", true, true},  // a regular file takes its place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program_ / "data");
    fs::create_directories(program_ / "data");
    const fs::path stored = program_ / "data/main.htm";
    if (c.link) {
      fs::create_symlink(linkedTo, stored);
    } else {
      program_.Write("data/main.htm", c.stored);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(stored.c_str(), &before), 0);
    RecordingStatusView view;
    Run(view);
    struct stat after {};
    ASSERT_EQ(::lstat(stored.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(ReadFile(stored), manifest);
    // A link is removed before anything is written, so its number may be the new file's.
    if (!c.link) {
      EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    }
    EXPECT_EQ(ReadFile(linkedTo), manifest);
  }
}

// A pass killed while it wrote the manifest leaves its temporary behind; the next pass removes
// it whether or not it gets a manifest of its own, and never writes through a link planted
// there.
TEST_F(UpdatePassTest, TheManifestTemporaryOfAKilledPassIsRemoved) {
  const std::string manifest = "page\r\n[HTML_END]\r\n";
  TempDir outside;
  struct Case {
    const char* name;
    bool served;  // the server has a manifest for this pass
    bool link;    // the leftover is a link to a file outside the program folder
  };
  for (const Case& c : {Case{"a half-written file, a manifest served", true, false},
                        Case{"a link, a manifest served", true, true},
                        Case{"a half-written file, no manifest", false, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program_ / "data");
    fs::create_directories(program_ / "data");
    fs::remove(site_ / "qtpd/main.asp");
    if (c.served) site_.Write("qtpd/main.asp", manifest);
    const std::string linkedTo = outside.Write("elsewhere.txt", "not ours");
    const fs::path leftover = program_ / "data/main.htm.merovel-new";
    if (c.link) {
      fs::create_symlink(linkedTo, leftover);
    } else {
      program_.Write("data/main.htm.merovel-new", "page\r\n[HTML_");
    }
    RecordingStatusView view;
    Run(view);
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    EXPECT_EQ(ReadFile(linkedTo), "not ours");
    EXPECT_EQ(fs::exists(program_ / "data/main.htm"), c.served);
    if (c.served) {
      EXPECT_EQ(ReadFile(program_ / "data/main.htm"), manifest);
    }
  }
}

// A download after a larger one starts with an empty bar; one without Content-Length (chunked)
// shows the bytes alone and pulses the bar, never a total or a percentage it cannot know.
TEST_F(UpdatePassTest, ProgressOfAChunkedDownloadAfterALargerOne) {
  net_testing::ScriptedServer faults;
  const std::string large(20000, 'L');
  site_.Write("files/large", large);
  const std::string chunked = net_testing::Pattern(17000);
  ServeManifest(Md5Of(large) + " large.bin " + server_.Url("files/large") + "\r\n" +
                Md5Of(chunked) + " chunked.bin " + faults.Url("/chunked/17000?piece=4000") +
                "\r\n");
  RecordingStatusView view;
  Run(view);
  EXPECT_EQ(view.Events(), (std::vector<std::string>{
                               "text:更新文件:large.bin ....",
                               "range:20000",
                               "pos:0",
                               "text:0 / 20000 字节",
                               "pos:15360",
                               "text:15360 / 20000 字节(76%)",
                               "pos:20000",
                               "text:20000 / 20000 字节(100%)",
                               "text:更新文件:chunked.bin ....",
                               "pos:0",
                               "text:0 字节",
                               "pulse",
                               "text:15360 字节",
                               "pulse",
                               "text:17000 字节",
                           }));
  EXPECT_EQ(ReadFile(program_ / "chunked.bin"), chunked);
}

// Every outcome leaves one line with its reason, in file-list order but for the installed files,
// which the commit after the walk logs; the status texts are the same as without a log.
TEST_F(UpdatePassTest, EveryOutcomeIsLoggedWithItsReason) {
  net_testing::ScriptedServer faults;
  net_testing::RefusingPort refused;
  const std::string current = "current\n";
  const std::string fresh = "fresh\n";
  program_.Write("current.txt", current);
  site_.Write("files/fresh", fresh);
  const std::string wrong(64, 'w');
  site_.Write("files/wrong", wrong);
  program_.Write("blocker", "a file where a folder must be");
  const std::string whole = net_testing::Pattern(100000);
  const std::string expected = Md5Of(fresh);
  ServeManifest(Md5Of(current) + " current.txt " + server_.Url("files/none") + "\r\n" + expected +
                " fresh.txt " + server_.Url("files/fresh") + "\r\n" + expected + " gone.txt " +
                server_.Url("files/gone") + "\r\n" + expected + " wrong.txt " +
                server_.Url("files/wrong") + "\r\n" + expected + " blocker\\inside.txt " +
                server_.Url("files/fresh") + "\r\n" + Md5Of(whole) + " dropped.bin " +
                faults.Url("/drop/100000?after=40000") + "\r\n" + expected + " refused.txt " +
                refused.Url("/x") + "\r\n" + expected + " ..\\escape.txt " +
                server_.Url("files/fresh") + "\r\n" + "only two\r\n");

  std::vector<std::string> lines;
  update::PassLog log(std::make_unique<RecordingSink>(lines));
  RecordingStatusView view;
  Run(view, log);
  log.Totals();

  const std::string manifestUrl = server_.Url("qtpd/main.asp?flag=u&Ver=201");
  const std::vector<std::string> patterns = {
      R"(start: launcher [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+, )"
      R"(update host 127\.0\.0\.1:[0-9]+, scheme http)",
      "manifest " + Literal(manifestUrl) + R"(: HTTP 200, [0-9]+ bytes, accepted)",
      "current current.txt",
      "failed gone.txt: HTTP 404",
      "failed wrong.txt: digest expected " + expected + ", got " + Md5Of(wrong),
      R"(failed blocker\\inside.txt: cannot replace: Not a directory)",
      R"(failed dropped.bin: connection error: .*\(after 40000 bytes\))",
      R"(failed refused.txt: connection error: .*(refused|connect).*)",
      R"(skipped \.\.\\escape.txt: two-dot path)",
      R"(passed over a file-list line: fewer than three tokens.*)",
      // Installed files are logged by the commit after the walk, once their rename succeeded.
      R"(updated fresh.txt: 6 bytes in [0-9]+\.[0-9][0-9] s)",
      // Then how the files were compared: a first pass reads every one that stands there.
      R"(verification: full \(no digest cache\), 1 file read)",
      R"(totals: 8 entries, 1 current, 1 updated \(6 bytes\), 5 failed, 1 skipped, )"
      R"(1 lines passed over; [0-9]+\.[0-9][0-9] s)",
  };
  ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], MatchesRegex(patterns[i]));
  }

  // The window's texts are the pass's own: a file being fetched, its byte counts, no reason.
  std::vector<std::string> shown;
  for (const std::string& event : view.Events()) {
    if (event.rfind("text:更新文件:", 0) == 0) shown.push_back(event.substr(5));
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"更新文件:fresh.txt ....", "更新文件:gone.txt ....",
                                      "更新文件:wrong.txt ....",
                                      "更新文件:blocker\\inside.txt ....",
                                      "更新文件:dropped.bin ....", "更新文件:refused.txt ...."}));
  for (const std::string& event : view.Events()) {
    EXPECT_TRUE(event.rfind("text:", 0) != 0 || event.find("HTTP") == std::string::npos) << event;
  }
}

// The pass runs on the limits its configuration names, not on ones it finds elsewhere: a test
// needs no launcher of its own for them.
TEST_F(UpdatePassTest, TheLimitsComeFromTheConfiguration) {
  net_testing::ScriptedServer faults;
  const std::string slow = net_testing::Pattern(200);
  const std::string quick = "quick\n";
  site_.Write("files/quick", quick);
  ServeManifest(Md5Of(slow) + " slow.bin " + faults.Url("/trickle/200?ms=10") + "\r\n" +
                Md5Of(quick) + " quick.txt " + server_.Url("files/quick") + "\r\n");
  struct Case {
    const char* name;
    net::TransferLimits limits;
    std::string slowLine;  // the log's line for slow.bin
  };
  const Case cases[] = {
      {"the minimum rate of the configuration",
       {.minRateBytes = 100000, .rateWindowMs = 500},
       R"(failed slow\.bin: slower than the minimum rate \(after [0-9]+ bytes\))"},
      {"the documented limits", {}, R"(updated slow\.bin: 200 bytes in .*)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(program_ / "slow.bin");
    fs::remove_all(program_ / "quick.txt");
    update::PassConfig config = Config();
    config.limits = c.limits;
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<RecordingSink>(lines));
    RecordingStatusView view;
    update::RunUpdatePass(config, Folder(), view, &log);
    const auto has = [&](const std::string& pattern) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return ::testing::Matches(MatchesRegex(pattern))(line);
      });
    };
    EXPECT_TRUE(has(c.slowLine)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(R"(updated quick\.txt: .*)")) << ::testing::PrintToString(lines);
    EXPECT_EQ(ReadFile(program_ / "quick.txt"), quick);
  }
}

// An archive that cannot be unpacked is logged with the unpacking's own cause, whether no file
// came of it or one cut short, never as a digest that happened not to match.
TEST_F(UpdatePassTest, AnArchiveThatCannotBeUnpackedIsLoggedWithItsCause) {
  const std::string content(5000, 'x');
  site_.Write("files/text.zip", "not an archive at all\n");
  // A deflated entry whose first block has the reserved type: zlib refuses it at once.
  const std::string corrupt = site_ / "files/corrupt.zip";
  const std::string make =
      std::string(MEROVEL_PYTHON) +
      " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
      "z.writestr('a.bin', b'x'*5000); z.close(); d=bytearray(open(sys.argv[1],'rb').read()); "
      "n=int.from_bytes(d[26:28],'little'); e=int.from_bytes(d[28:30],'little'); "
      "d[30+n+e]=0x07; open(sys.argv[1],'wb').write(d)\" " +
      corrupt;
  ASSERT_EQ(std::system(make.c_str()), 0);
  ServeManifest(Md5Of(content) + " text.bin " + server_.Url("files/text.zip") + "\r\n" +
                Md5Of(content) + " corrupt.bin " + server_.Url("files/corrupt.zip") + "\r\n");
  RecordingStatusView view;
  const std::vector<std::string> lines = RunLogged(view);
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  // The archive is named where it was downloaded: under its target's kept-download name.
  EXPECT_THAT(lines[2], MatchesRegex(R"(failed text\.bin: cannot unpack: )"
                                     R"(.*launcher-partial-[0-9a-f]+\.dat: )"
                                     R"(.*not a usable zip archive.*)"));
  EXPECT_THAT(lines[3], MatchesRegex(R"(failed corrupt\.bin: cannot unpack: )"
                                     R"(.*launcher-partial-[0-9a-f]+\.dat: )"
                                     R"(.*the deflate data is corrupt.*)"));
  EXPECT_FALSE(fs::exists(program_ / "text.bin"));
  EXPECT_FALSE(fs::exists(program_ / "corrupt.bin"));
}

TEST_F(UpdatePassTest, ManifestThatIsNotUsedIsLoggedWithWhy) {
  struct Case {
    const char* name;
    std::string response;  // empty: nothing served (404)
    std::string pattern;
  };
  const Case cases[] = {
      {"error status", "", R"(: HTTP 404, [0-9]+ bytes, not used: HTTP 404)"},
      {"no marker", "<html>maintenance</html>",
       R"(: HTTP 200, 24 bytes, not used: no \[HTML_END\] marker)"},
      {"marker first", "[HTML_END]rest",
       R"(: HTTP 200, 14 bytes, not used: it begins with \[HTML_END\])"},
      {"no file list", "page[HTML_END]\r\n", R"(: HTTP 200, 16 bytes, accepted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(site_ / "qtpd/main.asp");
    if (!c.response.empty()) site_.Write("qtpd/main.asp", c.response);
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<RecordingSink>(lines));
    RecordingStatusView view;
    Run(view, log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[1], MatchesRegex("manifest .*" + c.pattern));
  }
}

}  // namespace

namespace {

// Downloads run ahead of the entry on screen: the first file here is answered only once the
// third one has been asked for, which a walk of one download after the other never does. The
// view still shows each entry's texts in file-list order, exactly as such a walk would, and
// the log keeps that order too.
TEST_F(UpdatePassTest, DownloadsAheadShowEachEntryInListOrder) {
  net_testing::ScriptedServer server;
  const std::string current = "current\n";
  program_.Write("current.txt", current);
  const std::string first = net_testing::Pattern(20000);
  const std::string third = net_testing::Pattern(30000);
  const std::string fourth = net_testing::Pattern(7);
  const std::string fifth = net_testing::Pattern(17000);
  ServeManifest(Md5Of(first) + " first.bin " + server.Url("/after/20000?seen=/body/30000") +
                "\r\n" + Md5Of(first) + " missing.bin " + server.Url("/status/404") + "\r\n" +
                Md5Of(current) + " current.txt " + server.Url("/status/500") + "\r\n" +
                Md5Of(third) + " third.bin " + server.Url("/body/30000") + "\r\n" + Md5Of(fourth) +
                " sub\\fourth.bin " + server.Url("/body/7?cl=none") + "\r\n" + Md5Of(third) +
                " wrong.bin " + server.Url("/body/20000?wrong") + "\r\n" + Md5Of(fifth) +
                " fifth.bin " + server.Url("/chunked/17000?piece=4000") + "\r\n");
  std::vector<std::string> lines;
  update::PassLog log(std::make_unique<RecordingSink>(lines));
  RecordingStatusView view;
  Run(view, log);

  EXPECT_EQ(view.Events(), (std::vector<std::string>{
                               "text:更新文件:first.bin ....",
                               "range:20000",
                               "pos:0",
                               "text:0 / 20000 字节",
                               "pos:15360",
                               "text:15360 / 20000 字节(76%)",
                               "pos:20000",
                               "text:20000 / 20000 字节(100%)",
                               "text:更新文件:missing.bin ....",
                               "text:更新文件:third.bin ....",
                               "range:30000",
                               "pos:0",
                               "text:0 / 30000 字节",
                               "pos:15360",
                               "text:15360 / 30000 字节(51%)",
                               "pos:30000",
                               "text:30000 / 30000 字节(100%)",
                               "text:更新文件:sub\\fourth.bin ....",
                               "pos:0",
                               "text:0 字节",
                               "pulse",
                               "text:7 字节",
                               "text:更新文件:wrong.bin ....",
                               "range:20000",
                               "pos:0",
                               "text:0 / 20000 字节",
                               "pos:15360",
                               "text:15360 / 20000 字节(76%)",
                               "pos:20000",
                               "text:20000 / 20000 字节(100%)",
                               "text:更新文件:fifth.bin ....",
                               "pos:0",
                               "text:0 字节",
                               "pulse",
                               "text:15360 字节",
                               "pulse",
                               "text:17000 字节",
                           }));
  const std::vector<std::string> patterns = {
      "start: .*",
      "manifest .*accepted",
      // The walk's verdicts in list order; the installed files once the commit has renamed
      // them, in list order too.
      R"(failed missing\.bin: HTTP 404)",
      R"(current current\.txt)",
      R"(failed wrong\.bin: digest expected .*)",
      R"(updated first\.bin: 20000 bytes in .*)",
      R"(updated third\.bin: 30000 bytes in .*)",
      R"(updated sub\\fourth\.bin: 7 bytes in .*)",
      R"(updated fifth\.bin: 17000 bytes in .*)",
      R"(verification: full \(no digest cache\), 1 file read)",
  };
  ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], MatchesRegex(patterns[i]));
  }
  // Each file is installed from its own download, or not at all.
  EXPECT_EQ(ReadFile(program_ / "first.bin"), first);
  EXPECT_EQ(ReadFile(program_ / "third.bin"), third);
  EXPECT_EQ(ReadFile(program_ / "sub/fourth.bin"), fourth);
  EXPECT_EQ(ReadFile(program_ / "fifth.bin"), fifth);
  EXPECT_FALSE(fs::exists(program_ / "missing.bin"));
  EXPECT_FALSE(fs::exists(program_ / "wrong.bin"));
  // None of the downloads' temporaries is left.
  std::vector<std::string> data;
  for (const auto& item : fs::directory_iterator(program_ / "data")) {
    data.push_back(item.path().filename().string());
  }
  std::sort(data.begin(), data.end());
  EXPECT_EQ(data, (std::vector<std::string>{"launcher.digests", "launcher.lock", "main.htm"}));
}

// A pass that goes while its downloads wait on a silent server does not wait with them: once
// its walk has ended by an exception, the downloads in flight stop within a poll of their stop
// check, whatever the server does, and the pass is over within two seconds.
TEST_F(UpdatePassTest, AnAbandonedPassWaitsOnNoServer) {
  net_testing::ScriptedServer silent;
  const std::string first = "first\n";
  site_.Write("files/first", first);
  std::string entries = Md5Of(first) + " first.bin " + server_.Url("files/first") + "\r\n";
  for (int i = 1; i <= 4; ++i) {
    entries += Md5Of("x") + " silent" + std::to_string(i) + ".bin " +
               silent.Url("/silent?n=" + std::to_string(i)) + "\r\n";
  }
  ServeManifest(entries);
  // Throws where the walk shows its first entry, once three silent requests are in flight.
  class AbandoningView : public RecordingStatusView {
   public:
    explicit AbandoningView(const net_testing::ScriptedServer& server) : server_(server) {}
    void SetStatusText(const std::string& text) override {
      RecordingStatusView::SetStatusText(text);
      if (text.rfind("更新文件:", 0) != 0) return;
      for (const char* n : {"n=1", "n=2", "n=3"}) EXPECT_TRUE(server_.LogShows(n)) << n;
      thrown = std::chrono::steady_clock::now();
      throw std::runtime_error("the walk gives up");
    }
    std::chrono::steady_clock::time_point thrown;

   private:
    const net_testing::ScriptedServer& server_;
  } view(silent);
  std::vector<std::string> lines;
  update::PassLog log(std::make_unique<RecordingSink>(lines));
  Run(view, log);
  const auto took = std::chrono::steady_clock::now() - view.thrown;
  EXPECT_LT(took, std::chrono::seconds(2));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "the pass ended early: the walk gives up; the next start tries again");
  // Nothing of the downloads is left behind, and nothing was installed.
  EXPECT_FALSE(fs::exists(program_ / "first.bin"));
  for (const auto& item : fs::directory_iterator(program_ / "data")) {
    EXPECT_EQ(item.path().filename().string().rfind("data_", 0), std::string::npos) << item.path();
  }
}

// Two entries for one file: the later one decides, and the earlier is passed over without a
// look at the file, whatever its digest, so no start fetches it only for the later one to put
// the file back. With the same digest, the later one installs once; with another, too, and
// the next start fetches nothing.
TEST_F(UpdatePassTest, TheLaterOfTwoEntriesForOneFileDecides) {
  const std::string content = net_testing::Pattern(5000);
  for (const std::string& earlier : {content, std::string("an older release")}) {
    SCOPED_TRACE(earlier.size());
    fs::remove(program_ / "twice.bin");
    net_testing::ScriptedServer server;
    ServeManifest(Md5Of(earlier) + " twice.bin " + server.Url("/body/10?earlier") + "\r\n" +
                  Md5Of(content) + " twice.bin " + server.Url("/body/5000?later") + "\r\n");
    for (const char* outcome : {"updated twice.bin: .*", "current twice.bin"}) {
      RecordingStatusView view;
      const std::vector<std::string> lines = RunLogged(view);
      ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
      EXPECT_EQ(lines[2], "skipped twice.bin: a later entry names the same file");
      EXPECT_THAT(lines[3], MatchesRegex(outcome));
      EXPECT_EQ(ReadFile(program_ / "twice.bin"), content);
    }
    const std::string log = server.Log();
    EXPECT_EQ(log.find("earlier"), std::string::npos) << log;
    EXPECT_EQ(log.find("later"), log.rfind("later")) << log;
  }
}

// The whole pass on a server that keeps connections alive: the manifest's transfer and each
// worker's make one connection each, however many files there are, and there are as many
// workers as the configuration allows at the most.
TEST_F(UpdatePassTest, APassReusesItsConnections) {
  TempDir site;
  std::string entries;
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = "file " + std::to_string(i) + "\n";
    site.Write("files/f" + std::to_string(i), content);
    entries += Md5Of(content) + " f" + std::to_string(i) + ".txt " + "URL/files/f" +
               std::to_string(i) + "\r\n";
  }
  net_testing::ScriptedServer server({"--keep-alive", "--site", site.path()});
  for (std::size_t at = entries.find("URL"); at != std::string::npos; at = entries.find("URL")) {
    entries.replace(at, 3, server.Url(""));
  }
  site.Write("qtpd/main.asp", "<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + entries +
                                  "[FILE_LIST_END]\r\n");
  struct Case {
    std::size_t workers;
    int most;  // connections at the most: the workers' and the manifest transfer's
  };
  for (const Case c : {Case{4, 5}, Case{1, 2}}) {
    SCOPED_TRACE(c.workers);
    for (int i = 0; i < kFiles; ++i) fs::remove(program_ / ("f" + std::to_string(i) + ".txt"));
    const std::size_t before = server.Log().size();
    update::PassConfig config = Config(server.Url("/qtpd/main.asp?flag=u&Ver=201"));
    config.workers = c.workers;
    RecordingStatusView view;
    update::RunUpdatePass(config, Folder(), view);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(ReadFile(program_ / ("f" + std::to_string(i) + ".txt")),
                "file " + std::to_string(i) + "\n");
    }
    const std::string requests = server.Log().substr(before);
    int connections = 0;
    for (std::size_t at = requests.find("connection\n"); at != std::string::npos;
         at = requests.find("connection\n", at + 1)) {
      ++connections;
    }
    EXPECT_GE(connections, 1);
    EXPECT_LE(connections, c.most);
  }
}

}  // namespace
