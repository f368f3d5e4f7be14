// Downloads broken off and continued at a later start: a line that breaks at random points,
// against a server that honours ranges and one that ignores them; what a start makes of every
// kind of kept download (continued, or dropped and fetched whole in the same pass); and the
// kept downloads a walk removes. The site is the scripted server's, which logs the first byte
// and the count of every answer it sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/ScriptedServer.h"
#include "support/Md5Text.h"
#include "support/NoiseBytes.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingStatusView.h"
#include "support/TempDir.h"
#include "update/UpdatePass.h"

namespace {

using testing_support::Noise;
using testing_support::ReadFile;
using testing_support::RecordingStatusView;
using testing_support::TempDir;
namespace fs = std::filesystem;

// One answer of the site: its status, the first byte it sent and how many it sent.
struct Answer {
  int status = 0;
  std::uint64_t from = 0;
  std::uint64_t sent = 0;
};

class ResumePassTest : public ::testing::Test {
 protected:
  // The pass runs in the program folder, as the launcher does.
  void SetUp() override {
    net_testing::ClearProxyEnvironment();
    previous_ = fs::current_path();
    fs::current_path(program_.path());
  }
  void TearDown() override { fs::current_path(previous_); }
  // An empty program folder again.
  void Clean() const {
    for (const auto& item : fs::directory_iterator(program_.path())) fs::remove_all(item.path());
  }

  // A site served with `ranges` ("honour", "ignore" or "skew") whose first `cuts` file answers
  // break off at random points drawn from `seed`.
  void Serve(const std::string& ranges, int cuts, int seed) {
    server_.reset();
    std::remove(bytesLog_.c_str());
    server_ = std::make_unique<net_testing::ScriptedServer>(
        std::vector<std::string>{"--site", site_.path(), "--ranges", ranges, "--cuts",
                                 std::to_string(cuts), "--cut-seed", std::to_string(seed),
                                 "--bytes-log", bytesLog_});
  }
  // A manifest naming `content` as `name` (big.bin unless given) and nothing else.
  void Publish(const std::string& content, const std::string& name = "big.bin") {
    site_.Write("files/" + name, content);
    site_.Write("qtpd/main.asp", "<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" +
                                     testing_support::Md5Text(content) + " " + name + " " +
                                     server_->Url("/files/" + name) + "\r\n[FILE_LIST_END]\r\n");
  }

  std::vector<std::string> Run(RecordingStatusView& view) {
    update::PassConfig config;
    config.manifestUrl = server_->Url("/qtpd/main.asp?flag=u&Ver=201");
    config.launcherVersion = "1.0.0.8";
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<testing_support::RecordingLogSink>(lines));
    update::RunUpdatePass(config, program_.path() + "/", view, &log);
    return lines;
  }
  std::vector<std::string> Run() {
    RecordingStatusView view;
    return Run(view);
  }

  // The site's answers for big.bin so far, in the order they were given, waiting a while for
  // `expected` of them (the server logs each one as it begins it).
  std::vector<Answer> Answers(std::size_t expected) const {
    std::vector<Answer> answers;
    for (int wait = 0; wait < 100; ++wait) {
      answers.clear();
      std::ifstream in(bytesLog_);
      std::string path;
      Answer answer;
      while (in >> path >> answer.status >> answer.from >> answer.sent) {
        if (path == "files/big.bin") answers.push_back(answer);
      }
      if (answers.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return answers;
  }

  // The kept download's files in the data folder, data file first.
  std::vector<std::string> Kept() const {
    std::vector<std::string> found;
    if (!fs::exists(program_ / "data")) return found;
    for (const auto& item : fs::directory_iterator(program_ / "data")) {
      const std::string name = item.path().filename().string();
      if (name.rfind("launcher-partial-", 0) == 0) found.push_back(item.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  static bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  TempDir program_;
  TempDir site_;
  TempDir logs_;
  std::string bytesLog_ = logs_ / "bytes.log";
  std::unique_ptr<net_testing::ScriptedServer> server_;
  fs::path previous_;
};

// Whatever the points the line breaks at, each start continues from the byte the last one kept,
// and no byte comes over the line twice; a server that ignores ranges costs a start from byte 0
// each time, and the file is still installed whole and right.
TEST_F(ResumePassTest, ALineBrokenAtRandomPointsIsContinuedWhereItStood) {
  const std::string content = Noise(1500000, 11);
  for (const std::string ranges : {"honour", "ignore"}) {
    for (const int seed : {1, 2, 3}) {
      SCOPED_TRACE(ranges + " ranges, seed " + std::to_string(seed));
      Clean();
      constexpr int kCuts = 4;
      Serve(ranges, kCuts, seed);
      Publish(content);
      std::vector<std::string> log;
      RecordingStatusView view;
      for (int start = 0; start <= kCuts && !fs::exists(program_ / "big.bin"); ++start) {
        view.Clear();
        log = Run(view);
      }
      ASSERT_TRUE(fs::exists(program_ / "big.bin")) << "not installed after " << kCuts + 1;
      EXPECT_TRUE(ReadFile(program_ / "big.bin") == content);
      EXPECT_THAT(Kept(), testing::IsEmpty());
      const std::vector<Answer> answers = Answers(kCuts + 1);
      ASSERT_EQ(answers.size(), kCuts + 1u);
      std::uint64_t held = 0;  // what the launcher holds before each answer
      for (const Answer& answer : answers) {
        if (ranges == "honour") {
          EXPECT_EQ(answer.from, held);
          EXPECT_EQ(answer.status, held == 0 ? 200 : 206);
          held += answer.sent;
        } else {
          EXPECT_EQ(answer.from, 0u);
          EXPECT_EQ(answer.status, 200);
        }
      }
      const std::uint64_t last = answers.back().from;
      if (ranges == "honour") {
        EXPECT_EQ(held, content.size()) << "bytes sent twice, or lost";
        EXPECT_TRUE(AnyLineHas(log, "big.bin: continued from byte " + std::to_string(last)));
      } else {
        EXPECT_TRUE(AnyLineHas(log, "big.bin: the server sent the whole file rather than"));
      }
      // The progress counts what comes over the line, not what was kept.
      const std::vector<std::string>& events = view.Events();
      EXPECT_THAT(events, testing::Contains("range:" + std::to_string(content.size() - last)));
    }
  }
}

// A kept download is continued only when it is the one the start wants and a file of its own;
// anything else is dropped before a byte is asked for, and a continuation that does not give the
// file is fetched whole in the same pass. Either way the file is installed right, nothing kept
// is left, and nothing outside the program folder is touched.
TEST_F(ResumePassTest, OnlyAKeptDownloadOfThisFileIsContinued) {
  const std::string content = Noise(700000, 5);
  const std::string outside = logs_.Write("outside.bin", Noise(1000, 9));
  struct Case {
    const char* what;
    std::string ranges;
    std::function<void(const std::string& data, const std::string& record)> change;
    std::vector<int> statuses;  // of the second start's answers
    std::string note;           // in its log, or empty for none about big.bin
    bool folderAside = false;   // a folder planted at the kept name is moved aside whole
  };
  const auto edit = [](const std::string& path, const std::function<void(std::string&)>& how) {
    std::string text = ReadFile(path);
    how(text);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const Case cases[] = {
      {"as it was kept", "honour", [](auto&, auto&) {}, {206}, "continued from byte"},
      {"kept bytes damaged",
       "honour",
       [&](auto& data, auto&) { edit(data, [](std::string& t) { t[t.size() / 2] ^= 1; }); },
       {206, 200},
       "did not give the file: fetched whole"},
      {"the server answers another range", "skew", [](auto&, auto&) {}, {206, 200}, ""},
      {"a record of another URL",
       "honour",
       [&](auto&, auto& record) {
         edit(record, [](std::string& t) { t.replace(t.find("big.bin"), 7, "old.bin"); });
       },
       {200},
       ""},
      {"a record of another file",
       "honour",
       [&](auto&, auto& record) {
         edit(record, [&](std::string& t) {
           const std::size_t md5 = t.find("md5 ") + 4;
           t[md5] = t[md5] == '0' ? '1' : '0';
         });
       },
       {200},
       ""},
      {"a record cut short",
       "honour",
       [&](auto&, auto& record) { edit(record, [](std::string& t) { t.resize(t.size() / 2); }); },
       {200},
       ""},
      {"kept bytes as many as the whole file",
       "honour",
       [&](auto& data, auto&) { edit(data, [&](std::string& t) { t = content; }); },
       {200},
       ""},
      {"a link in place of the kept bytes",
       "honour",
       [&](auto& data, auto&) {
         fs::remove(data);
         fs::create_symlink(outside, data);
       },
       {200},
       ""},
      // The file outside under a second name: continued, the rest would be appended to it;
      // sent whole, it would be emptied, overwritten and installed as the target.
      {"a hard link in place of the kept bytes, ranges honoured",
       "honour",
       [&](auto& data, auto&) {
         fs::remove(data);
         fs::create_hard_link(outside, data);
       },
       {200},
       "was a file with another hard link, not a file of its own: removed"},
      {"a hard link in place of the kept bytes, ranges ignored",
       "ignore",
       [&](auto& data, auto&) {
         fs::remove(data);
         fs::create_hard_link(outside, data);
       },
       {200},
       "was a file with another hard link, not a file of its own: removed"},
      // Nothing can be kept under the name then, but the file still comes, and nothing the
      // folder held is lost.
      {"a folder in place of the kept bytes",
       "honour",
       [&](auto& data, auto&) {
         fs::remove(data);
         fs::create_directories(data);
         std::ofstream(data + "/inside.txt") << "not the launcher's";
       },
       {200},
       "was a folder, not a file: moved aside to",
       true},
  };
  const std::string before = ReadFile(outside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    Serve(c.ranges, 1, 4);
    Publish(content);
    Run();
    const std::vector<std::string> kept = Kept();
    ASSERT_EQ(kept.size(), 2u) << "the first start kept no download";
    c.change(kept[0], kept[1]);
    const std::size_t first = Answers(1).size();
    ASSERT_EQ(first, 1u);
    const std::vector<std::string> log = Run();

    EXPECT_TRUE(ReadFile(program_ / "big.bin") == content);
    if (c.folderAside) {
      EXPECT_EQ(Kept(), std::vector<std::string>{kept[0] + ".aside"});
      EXPECT_EQ(ReadFile(kept[0] + ".aside/inside.txt"), "not the launcher's");
    } else {
      EXPECT_THAT(Kept(), testing::IsEmpty());
    }
    // Compared whole, without printing a megabyte of bytes when it differs.
    EXPECT_TRUE(ReadFile(outside) == before);
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    const std::vector<Answer> all = Answers(first + c.statuses.size());
    std::vector<int> statuses;
    for (std::size_t i = first; i < all.size(); ++i) statuses.push_back(all[i].status);
    EXPECT_EQ(statuses, c.statuses);
    if (!c.note.empty()) {
      EXPECT_TRUE(AnyLineHas(log, c.note)) << log.back();
    }
  }
}

// A resource that changed since its download broke off (here only its time, so its ETag) is
// sent whole again: the kept bytes are never spliced onto another version.
TEST_F(ResumePassTest, AResourceThatChangedIsSentWholeAgain) {
  const std::string content = Noise(600000, 3);
  Serve("honour", 1, 8);
  Publish(content);
  Run();
  ASSERT_EQ(Kept().size(), 2u);
  const fs::path served = site_ / "files/big.bin";
  fs::last_write_time(served, fs::last_write_time(served) - std::chrono::hours(1));
  const std::vector<std::string> log = Run();

  EXPECT_TRUE(ReadFile(program_ / "big.bin") == content);
  const std::vector<Answer> answers = Answers(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].sent, content.size());
  EXPECT_TRUE(AnyLineHas(log, "big.bin: the server sent the whole file rather than the rest"));
}

// What is kept is bounded: nothing for a small download, and a kept download goes once a whole
// walk no longer downloads its file; files of the data folder that are not the launcher's stay.
// A start whose server fails before a byte comes keeps what was kept.
TEST_F(ResumePassTest, KeptDownloadsGoOnceTheManifestNoLongerNeedsThem) {
  Serve("honour", 2, 6);
  Publish(Noise(100000, 1));
  Run();
  EXPECT_THAT(Kept(), testing::IsEmpty()) << "a small download was kept";

  const std::string big = Noise(900000, 2);
  Publish(big);
  Run();
  ASSERT_EQ(Kept().size(), 2u);
  const std::uintmax_t held = fs::file_size(Kept()[0]);
  fs::rename(site_ / "files/big.bin", site_ / "files/away.bin");
  EXPECT_TRUE(AnyLineHas(Run(), "failed big.bin: HTTP 404"));
  ASSERT_EQ(Kept().size(), 2u) << "a 404 dropped the kept download";
  EXPECT_EQ(fs::file_size(Kept()[0]), held);
  fs::rename(site_ / "files/away.bin", site_ / "files/big.bin");
  EXPECT_TRUE(AnyLineHas(Run(), "big.bin: continued from byte " + std::to_string(held)));
  EXPECT_TRUE(ReadFile(program_ / "big.bin") == big);

  Serve("honour", 1, 7);
  Publish(Noise(800000, 4));
  Run();
  ASSERT_EQ(Kept().size(), 2u);
  program_.Write("data/launcher-partial-notes.txt", "the main program's own");
  program_.Write("data/user.dat", "the main program's own");
  Publish(Noise(1000, 3), "other.bin");  // big.bin is no longer named
  Run();
  EXPECT_EQ(Kept(), (std::vector<std::string>{program_ / "data/launcher-partial-notes.txt"}));
  EXPECT_TRUE(fs::exists(program_ / "data/user.dat"));
}

}  // namespace
