// A pass whose file layer fails at one call: each write, rename, durability barrier, close and
// free-space query of the pass is made to fail in turn (the first, then the second, ... until a
// pass makes fewer such calls), over the ways a release reaches the disk: a commit of several
// files, one file's whole download, a file served packed in a zip archive, a download kept from
// an earlier start and continued, and a patch. After every such pass each listed file is its
// old content or its new one, never a mix and never anything unverified; where a file is not
// new, the log says why; and the next start, with nothing failing, brings every file up to date
// and leaves nothing of the pass behind.
//
// The executable is linked with the file layer's test variant (platform/FaultInjection.h). The
// downloads run on the walking thread, so each pass makes its calls in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digest/Sha256.h"
#include "net/ScriptedServer.h"
#include "platform/FaultInjection.h"
#include "support/Md5Text.h"
#include "support/NoiseBytes.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingStatusView.h"
#include "support/TempDir.h"
#include "update/UpdatePass.h"

namespace {

using platform::faults::Call;
using testing_support::Noise;
using testing_support::ReadFile;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::string Sha256Of(const std::string& data) {
  digest::Sha256 sha256;
  sha256.Update(data.data(), data.size());
  return sha256.FinalHex();
}

// A patch made by the zstd tool: `to` with `from` as its prefix.
std::string MakePatch(const std::string& from, const std::string& to) {
  TempDir work;
  const std::string old = work.Write("old", from);
  const std::string now = work.Write("new", to);
  const std::string patch = work / "patch";
  const std::string command =
      "zstd -q -f -19 --single-thread --patch-from='" + old + "' '" + now + "' -o '" + patch + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zstd failed: " + command);
  return ReadFile(patch);
}

// `name` holding `content`, packed by the zip tool.
std::string MakeZip(const std::string& name, const std::string& content) {
  TempDir work;
  work.Write(name, content);
  const std::string command = "cd '" + work.path() + "' && zip -q -X -9 packed.zip '" + name + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
  return ReadFile(work / "packed.zip");
}

// One file of a release: what the program folder holds before the pass (none: missing) and
// what the manifest lists.
struct Listed {
  std::string path;
  std::optional<std::string> old;
  std::string now;
};

struct Scenario {
  const char* what;
  std::vector<Listed> files;
  // The first listed file is offered as a patch from its old content.
  bool patch = false;
  // A first start breaks off the first listed file's download, which it keeps for the next.
  bool kept = false;
  // What the log of a pass with nothing failing says of the first file, so that the way the
  // scenario names is the one taken.
  std::string note;
  // The first listed file is served packed in a zip archive, which the pass unpacks.
  bool packed = false;
};

const char* CallName(Call call) {
  switch (call) {
    case Call::Write: return "write";
    case Call::Rename: return "rename";
    case Call::Barrier: return "barrier";
    case Call::Close: return "close";
    case Call::FreeSpace: return "free-space query";
  }
  return "?";
}

class InjectedFailurePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_testing::ClearProxyEnvironment();
    previous_ = fs::current_path();
    fs::current_path(program_.path());
  }
  void TearDown() override {
    platform::faults::Disarm();
    fs::current_path(previous_);
  }

  // Publishes `scenario` on a server of its own: the new files, their index (with the patch,
  // when there is one) and the manifest naming both.
  void Publish(const Scenario& scenario) {
    server_.reset();
    for (const auto& item : fs::directory_iterator(site_.path())) fs::remove_all(item.path());
    // A kept download needs a first answer that breaks off; every later one is whole.
    server_ = std::make_unique<net_testing::ScriptedServer>(
        std::vector<std::string>{"--site", site_.path(), "--ranges", "honour", "--cuts",
                                 scenario.kept ? "1" : "0"});
    // An index only where a patch needs one: the kept download's first answer is the one that
    // breaks off, and that must be the file's.
    std::string index = "merovel-index 1\nrelease 1\n";
    std::string entries;
    for (const Listed& file : scenario.files) {
      const bool packed = scenario.packed && &file == &scenario.files.front();
      const std::string served = "files/" + file.path + (packed ? ".zip" : "");
      site_.Write(served, packed ? MakeZip(file.path, file.now) : file.now);
      index += "entry " + testing_support::Md5Text(file.now) + " " +
               std::to_string(file.now.size()) + " " + Sha256Of(file.now) + " " + file.path + "\n";
      entries += testing_support::Md5Text(file.now) + " " + file.path + " " +
                 server_->Url("/" + served) + "\r\n";
    }
    if (scenario.patch) {
      const Listed& first = scenario.files.front();
      const std::string patch = MakePatch(*first.old, first.now);
      site_.Write("patches/p.zst", patch);
      index += "patch " + testing_support::Md5Text(*first.old) + " " +
               std::to_string(patch.size()) + " " + Sha256Of(patch) + " " +
               server_->Url("/patches/p.zst") + "\n";
    }
    std::string indexLine;
    if (scenario.patch) {
      site_.Write("index/i.txt", index);
      indexLine = "<!-- merovel-index: sha256=" + Sha256Of(index) +
                  " size=" + std::to_string(index.size()) + " url=" + server_->Url("/index/i.txt") +
                  " -->\r\n";
    }
    manifest_ = "<html>\r\n" + indexLine + "</html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" +
                entries + "[FILE_LIST_END]\r\n";
    site_.Write("qtpd/main.asp", manifest_);
  }

  // The program folder as the scenario has it before the pass: the old files and, for a kept
  // download, what a start cut off part-way left. Saved once, put back before every pass.
  void Prepare(const Scenario& scenario) {
    Clean();
    for (const Listed& file : scenario.files) {
      if (file.old) program_.Write(file.path, *file.old);
    }
    if (scenario.kept) {
      const std::vector<std::string> log = Run();
      ASSERT_FALSE(KeptFiles().empty()) << "nothing kept: " << testing::PrintToString(log);
    }
    fs::remove_all(saved_.path() + "/before");
    fs::copy(program_.path(), saved_.path() + "/before", fs::copy_options::recursive);
  }
  void Restore() {
    Clean();
    fs::copy(saved_.path() + "/before", program_.path(), fs::copy_options::recursive);
  }
  void Clean() const {
    for (const auto& item : fs::directory_iterator(program_.path())) fs::remove_all(item.path());
  }

  std::vector<std::string> Run() {
    update::PassConfig config;
    config.manifestUrl = server_->Url("/qtpd/main.asp?flag=u&Ver=201");
    config.launcherVersion = "1.0.0.8";
    // On the walking thread: the calls come in one order, so the N-th is the same each time.
    config.workers = 0;
    config.downloadsAhead = 1;
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<testing_support::RecordingLogSink>(lines));
    testing_support::RecordingStatusView view;
    update::RunUpdatePass(config, program_.path() + "/", view, &log);
    return lines;
  }

  std::vector<std::string> KeptFiles() const {
    std::vector<std::string> found;
    if (!fs::exists(program_ / "data")) return found;
    for (const auto& item : fs::directory_iterator(program_ / "data")) {
      const std::string name = item.path().filename().string();
      if (name.rfind("launcher-partial-", 0) == 0) found.push_back(name);
    }
    return found;
  }

  // What a pass must not leave once it has run without a failure: its temporaries, staged
  // files, journal, kept downloads and the digest cache's running mark.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(program_.path())) {
      const std::string name = item.path().filename().string();
      if (name.rfind("data_tmp", 0) == 0 || name.rfind("data_unz", 0) == 0 ||
          name.find(".merovel-new") != std::string::npos || name == "staged.lst" ||
          name.rfind("launcher-partial-", 0) == 0 || name.find(".~copy") != std::string::npos) {
        found.push_back(item.path().string());
      }
    }
    return found;
  }

  static bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text,
                         const std::string& also = {}) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos && line.find(also) != std::string::npos;
    });
  }

  TempDir program_;
  TempDir site_;
  TempDir saved_;
  std::unique_ptr<net_testing::ScriptedServer> server_;
  std::string manifest_;
  fs::path previous_;
};

TEST_F(InjectedFailurePassTest, EveryFailingCallLeavesOldOrNewFilesAndTheNextStartRepairs) {
  // Small files: a few writes each through the download's buffer, so that a failure lands at
  // the first, a middle and the last of them. The kept download must be large enough to keep.
  const std::string big = Noise(600000, 3);
  std::string edited = big;
  for (std::size_t at = 1000; at + 64 < edited.size(); at += 90000) {
    edited.replace(at, 64, Noise(64, static_cast<std::uint32_t>(at)));
  }
  const Scenario scenarios[] = {
      {"a commit of several files, one of them new, in a folder of its own",
       {{"a.bin", Noise(150000, 1), Noise(150000, 2)},
        {"sub/b.txt", std::nullopt, "a new file\r\n"},
        {"c.dll", Noise(90000, 4), Noise(91000, 5)}},
       false,
       false,
       "updated a.bin"},
      {"one file's whole download",
       {{"game.exe", Noise(200000, 6), Noise(210000, 7)}},
       false,
       false,
       "updated game.exe"},
      {"a packaged file unpacked",
       {{"pack.dat", Noise(100000, 9), Noise(180000, 10)}},
       false,
       false,
       "updated pack.dat",
       true},
      {"a kept download continued",
       {{"big.pak", Noise(1000, 8), big}},
       false,
       true,
       "big.pak: continued from byte"},
      {"a patch of the old file",
       {{"data.pak", big, edited}},
       true,
       false,
       "data.pak: patched from"},
  };
  const Call calls[] = {Call::Write, Call::Rename, Call::Barrier, Call::Close, Call::FreeSpace};
  const std::string cause = std::strerror(EIO);

  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    Publish(scenario);
    Prepare(scenario);
    Restore();
    platform::faults::Disarm();
    const std::vector<std::string> clean = Run();
    ASSERT_TRUE(AnyLineHas(clean, scenario.note)) << testing::PrintToString(clean);
    std::map<Call, std::uint64_t> made;
    for (const Call call : calls) made[call] = platform::faults::Count(call);
    for (const Call call : calls) {
      std::uint64_t nth = 1;
      for (;; ++nth) {
        SCOPED_TRACE(std::string("the ") + CallName(call) + " numbered " + std::to_string(nth) +
                     " fails");
        Restore();
        platform::faults::FailNth(call, nth, EIO);
        const std::vector<std::string> log = Run();
        const bool fired = platform::faults::Fired();
        platform::faults::Disarm();
        if (!fired) break;

        // Old or new, whole: nothing unverified, nothing half written, nothing old lost.
        std::vector<std::string> notNew;
        for (const Listed& file : scenario.files) {
          const bool there = fs::exists(program_ / file.path);
          const std::string content = there ? ReadFile(program_ / file.path) : std::string();
          if (there && content == file.now) continue;
          notNew.push_back(file.path);
          if (file.old) {
            EXPECT_TRUE(there && content == *file.old)
                << file.path << " is neither its old nor its new content (" << content.size()
                << " bytes)";
          } else {
            EXPECT_FALSE(there) << file.path << " is there, and not the new content";
          }
        }
        // A file left old is accounted for by the system's reason: on the entry's own line, or
        // on the manifest's when the pass stopped before any entry.
        const bool stopped = AnyLineHas(log, "data\\main.htm cannot be written: ", cause);
        for (const std::string& path : notNew) {
          EXPECT_TRUE(stopped || AnyLineHas(log, "failed " + path + ": ", cause))
              << path << " stayed old without the cause: " << testing::PrintToString(log);
        }

        // The next start, with nothing failing, repairs whatever the failure left.
        const std::vector<std::string> repair = Run();
        for (const Listed& file : scenario.files) {
          EXPECT_TRUE(fs::exists(program_ / file.path) &&
                      ReadFile(program_ / file.path) == file.now)
              << file.path << " not repaired: " << testing::PrintToString(repair);
        }
        EXPECT_FALSE(AnyLineHas(repair, "failed ")) << testing::PrintToString(repair);
        EXPECT_EQ(ReadFile(program_ / "data/main.htm"), manifest_);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      }
      // Every call the pass makes was made to fail once, whatever a failure adds.
      EXPECT_GT(made[call], 0u) << "no " << CallName(call) << " at all";
      EXPECT_GT(nth, made[call]) << CallName(call);
    }
  }
}

}  // namespace
