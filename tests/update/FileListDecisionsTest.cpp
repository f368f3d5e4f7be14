// What `check` reports for a file list (DecideFileList) against what a real pass over the same
// installation does, entry by entry, for the lists where the two could part: a file listed
// more than once in any spelling, names the path rules skip, and targets missing, changed,
// current or no file at all. Every download succeeds, so an entry the pass means to update is
// logged "updated" (or "failed" where its target cannot be replaced), never left unsaid.
// Under wine the Windows selection starts no HTTP server, so there the table holds check's
// verdicts to the Windows spellings (letter case, trailing dots) without the pass beside it;
// the pass takes the same LaterEntries and DecideEntry.
#include "update/FileListDecisions.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "manifest/TextFileReader.h"
#include "support/TempDir.h"
#ifndef _WIN32
#include "support/RecordingLogSink.h"
#include "support/RecordingStatusView.h"
#include "support/StaticHttpServer.h"
#include "update/PassLog.h"
#include "update/UpdatePass.h"
#endif

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

constexpr char kOne[] = "one\n";
constexpr char kTwo[] = "two\n";

std::string Md5Of(const std::string& data) {
  TempDir dir;
  std::string text;
  digest::Md5Digest().FileMd5Hex(dir.Write("f", data), text);
  return text;
}

// A verdict as both sides can give it: "current P", "update P" or "skip P: REASON".
std::string Verdict(const update::EntryDecision& decision) {
  switch (decision.action) {
    case update::EntryDecision::Action::Current: return "current " + decision.localPath;
    case update::EntryDecision::Action::Update: return "update " + decision.localPath;
    case update::EntryDecision::Action::Skip: break;
  }
  return "skip " + decision.localPath + ": " + decision.skipReason;
}

#ifndef _WIN32
// The pass's verdicts from its log lines; "passed over" for a line that is no entry. An
// update shows only at the commit, after the walk, so the order is not the list's.
std::vector<std::string> PassVerdicts(const std::vector<std::string>& lines) {
  std::vector<std::string> verdicts;
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(": ");
    if (line.starts_with("current ")) {
      verdicts.push_back(line);
    } else if (line.starts_with("skipped ")) {
      verdicts.push_back("skip " + line.substr(8));
    } else if (line.starts_with("updated ") || line.starts_with("failed ")) {
      const std::size_t name = line.find(' ') + 1;
      verdicts.push_back("update " + line.substr(name, colon - name));
    } else if (line.starts_with("passed over a file-list line")) {
      verdicts.push_back("passed over");
    }
  }
  return verdicts;
}

// What a real pass over `folder` (the current directory) logs for `manifest`, served by
// `server` from `site`, as verdicts.
std::vector<std::string> PassOver(const std::string& folder, const std::string& manifest,
                                  const TempDir& site,
                                  const testing_support::StaticHttpServer& server) {
  site.Write("qtpd/main.asp", manifest);
  update::PassConfig config;
  config.manifestUrl = server.Url("qtpd/main.asp?flag=u&Ver=201");
  config.launcherVersion = "1.0.0.8";
  std::vector<std::string> lines;
  {
    update::PassLog log(std::make_unique<testing_support::RecordingLogSink>(lines));
    testing_support::RecordingStatusView view;
    update::RunUpdatePass(config, folder, view, &log);
  }
  return PassVerdicts(lines);
}
#endif

class FileListDecisionsTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = fs::current_path(); }
  void TearDown() override { fs::current_path(previous_); }

  // The URL the site serves `path` at.
  std::string Url(const std::string& path) const {
#ifndef _WIN32
    return server_.Url(path);
#else
    return "http://127.0.0.1:9/" + path;
#endif
  }

  TempDir site_;
#ifndef _WIN32
  testing_support::StaticHttpServer server_{site_.path()};
#endif
  fs::path previous_;
};

TEST_F(FileListDecisionsTest, CheckAndThePassAgreeOnEveryEntry) {
  constexpr char kLater[] = "a later entry names the same file";
  constexpr char kDevice[] = "names a Windows device";
  struct Listed {
    const char* localPath;  // "-" is a line that is no entry
    const char* content;
  };
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> install;
    std::vector<Listed> entries;
    std::vector<std::string> verdicts;           // in list order
    std::vector<std::string> verdictsOnWindows;  // where they differ there
  };
  const auto installed = [](std::vector<std::pair<std::string, std::string>> files) {
    return [files](const TempDir& program) {
      for (const auto& [name, content] : files) program.Write(name, content);
    };
  };
  std::vector<Case> cases = {
      {"listed twice, the later one installed",
       installed({{"a.txt", kTwo}}),
       {{"a.txt", kOne}, {"a.txt", kTwo}},
       {"skip a.txt: " + std::string(kLater), "current a.txt"},
       {}},
      {"listed twice over what the earlier lists",
       installed({{"a.txt", kOne}}),
       {{"a.txt", kOne}, {"a.txt", kTwo}},
       {"skip a.txt: " + std::string(kLater), "update a.txt"},
       {}},
      {"three times, a line that is no entry between",
       installed({}),
       {{"x", kOne}, {"-", ""}, {"x", kTwo}, {"x", kOne}},
       {"skip x: " + std::string(kLater), "passed over", "skip x: " + std::string(kLater),
        "update x"},
       {}},
      {"separators and empty parts",
       installed({{"sub/x", kOne}}),
       {{"sub\\x", kTwo}, {"sub//.\\x", kOne}},
       {"skip sub\\x: " + std::string(kLater), "current sub//.\\x"},
       {}},
      // Two files where names tell case and trailing dots apart; one file on Windows.
      {"letter case",
       installed({{"Readme.txt", kTwo}}),
       {{"Readme.txt", kOne}, {"README.TXT", kTwo}},
       {"update Readme.txt", "update README.TXT"},
       {"skip Readme.txt: " + std::string(kLater), "current README.TXT"}},
      {"trailing dots",
       installed({{"tool.exe", kOne}}),
       {{"tool.exe.", kTwo}, {"tool.exe", kOne}},
       {"update tool.exe.", "current tool.exe"},
       {"skip tool.exe.: " + std::string(kLater), "current tool.exe"}},
      // A name the path rules skip names no file: it overrides nothing, and nothing overrides
      // it.
      {"skipped names",
       installed({{"a.txt", kOne}}),
       {{"a.txt", kOne},
        {"a.txt:s", kTwo},
        {"..\\a.txt", kTwo},
        {"AUX", kOne},
        {"aux", kOne},
        {"com1.txt", kOne},
        {"a.txt.merovel-new", kOne},
        {"data\\launcher.lock", kOne},
        {"a\\\xCE.txt", kOne}},
       {"current a.txt", "skip a.txt:s: names a drive or a stream (a ':')",
        "skip ..\\a.txt: two-dot path", "skip AUX: " + std::string(kDevice),
        "skip aux: " + std::string(kDevice), "skip com1.txt: " + std::string(kDevice),
        "skip a.txt.merovel-new: names a staged file",
        "skip data\\launcher.lock: names one of the launcher's own files",
        "skip a\\\\xCE.txt: not a name in code page 936 (GBK)"},
       {}},
      {"missing, changed, current and a folder",
       [](const TempDir& program) {
         program.Write("changed.txt", kOne);
         program.Write("current.txt", kTwo);
         program.Write("folder.dat/inside.txt", kOne);
       },
       {{"missing.txt", kOne}, {"changed.txt", kTwo}, {"current.txt", kTwo}, {"folder.dat", kOne}},
       {"update missing.txt", "update changed.txt", "current current.txt", "update folder.dat"},
       {}},
  };
#ifndef _WIN32
  // The pass stores the manifest before it walks the list: a link to the stored manifest is
  // compared with this manifest, not with what the folder held before.
  cases.push_back({"a FIFO, and the stored manifest by a link",
                   [](const TempDir& program) {
                     program.Write("data/main.htm", kOne);
                     fs::create_symlink(program / "data/main.htm", program / "alias.htm");
                     ASSERT_EQ(::mkfifo((program / "fifo.dat").c_str(), 0600), 0);
                   },
                   {{"fifo.dat", kOne}, {"alias.htm", kOne}},
                   {"update fifo.dat", "skip alias.htm: names the stored manifest"},
                   {}});
#endif

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir program;
    const std::string folder = program.path() + "/";
    c.install(program);
    std::string list;
    for (const Listed& listed : c.entries) {
      if (std::string(listed.localPath) == "-") {
        list += "two tokens\r\n";
        continue;
      }
      const std::string digest = Md5Of(listed.content);
      site_.Write("files/" + digest, listed.content);
      list += digest + " " + listed.localPath + " " + Url("files/" + digest) + "\r\n";
    }
    const std::string manifest =
        "<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + list + "[FILE_LIST_END]\r\n";
    const std::vector<std::string>& expected =
        kWindows && !c.verdictsOnWindows.empty() ? c.verdictsOnWindows : c.verdicts;

    // What check reports, before the pass changes anything.
    update::TextFileReader reader;
    reader.LoadText(manifest);
    update::FileListSection section(reader);
    ASSERT_TRUE(section.FindBegin());
    std::vector<std::string> checked;
    update::DecideFileList(
        section, Md5Of(manifest), folder,
        [&](const update::EntryDecision& decision) { checked.push_back(Verdict(decision)); },
        [&] { checked.push_back("passed over"); });
    EXPECT_EQ(checked, expected);

#ifndef _WIN32
    fs::current_path(program.path());
    std::vector<std::string> passed = PassOver(folder, manifest, site_, server_);
    fs::current_path(previous_);
    std::vector<std::string> sorted = expected;
    std::sort(passed.begin(), passed.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(passed, sorted);
#endif
  }
}

}  // namespace
