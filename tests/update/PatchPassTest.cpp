// The pass with a release index: patches applied to the file a target holds, every way a patch
// can fail falling back to the whole file in the same pass, the index's strong digests held
// against each installed file by a launcher with keys, and a signed manifest's expiry. The site
// is served on loopback; patches are made by the zstd command-line tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "digest/Ed25519.h"
#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "manifest/Base64.h"
#include "manifest/ManifestSignature.h"
#include "support/Md5Text.h"
#include "support/NoiseBytes.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingStatusView.h"
#include "support/StaticHttpServer.h"
#include "support/TempDir.h"
#include "update/PatchApply.h"
#include "update/UpdatePass.h"

namespace {

using ::testing::Contains;
using ::testing::Not;
using testing_support::Noise;
using testing_support::ReadFile;
using testing_support::RecordingStatusView;
using testing_support::StaticHttpServer;
using testing_support::TempDir;
namespace fs = std::filesystem;
namespace ed = update::ed25519;

std::string Md5Of(const std::string& data) { return testing_support::Md5Text(data); }

std::string Sha256Of(const std::string& data) {
  digest::Sha256 sha256;
  sha256.Update(data.data(), data.size());
  return sha256.FinalHex();
}

// `base` with a few stretches rewritten and a tail added, as a new release of a binary is.
std::string Edited(std::string base, std::uint32_t seed) {
  for (std::size_t at = 1000; at + 64 < base.size(); at += 40000) {
    base.replace(at, 64, Noise(64, seed++));
  }
  return base + Noise(3000, seed);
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

std::string IndexEntryLine(const std::string& content, const std::string& path) {
  return "entry " + Md5Of(content) + " " + std::to_string(content.size()) + " " +
         Sha256Of(content) + " " + path + "\n";
}

std::string IndexPatchLine(const std::string& from, const std::string& patch,
                           const std::string& url) {
  return "patch " + Md5Of(from) + " " + std::to_string(patch.size()) + " " + Sha256Of(patch) + " " +
         url + "\n";
}

class PatchPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(ed::GenerateKey(secret_, key_)); }
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(program_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  std::string Folder() const { return program_.path() + "/"; }
  std::string ManifestUrl() const { return server_.Url("qtpd/main.asp?flag=u&Ver=201"); }

  update::PassConfig Config(bool keyed) const {
    update::PassConfig config;
    config.manifestUrl = ManifestUrl();
    config.launcherVersion = "1.0.0.8";
    if (keyed) config.manifestKeys = update::Base64Encode(key_.data(), key_.size());
    return config;
  }

  // Serves `text` as the release index and gives the manifest line that names it; `stated`
  // replaces its SHA-256 in that line when given.
  std::string ServeIndex(const std::string& text,
                         const std::optional<std::string>& stated = std::nullopt) {
    site_.Write("index/i.txt", text);
    return "<!-- merovel-index: sha256=" + stated.value_or(Sha256Of(text)) +
           " size=" + std::to_string(text.size()) + " url=" + server_.Url("index/i.txt") +
           " -->\r\n";
  }
  // The index of release 1 with `lines` (entries and patches).
  std::string IndexOf(const std::string& lines) { return "merovel-index 1\nrelease 1\n" + lines; }

  // Serves a manifest of release 1 with `lines` in its page part and `entries` in its file
  // list, signed by the key the keyed launchers are built with.
  void ServeManifest(const std::string& lines, const std::string& entries) {
    std::string manifest = "<html>\r\n" + lines + update::UnsignedSignatureLine(1) +
                           "</html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + entries +
                           "[FILE_LIST_END]\r\n";
    ed::Signature signature{};
    ASSERT_TRUE(ed::Sign(secret_, key_, manifest, signature));
    ASSERT_TRUE(update::InsertSignatureValue(manifest, signature));
    site_.Write("qtpd/main.asp", manifest);
  }
  std::string Entry(const std::string& content, const std::string& path, const std::string& file) {
    site_.Write("files/" + file, content);
    return Md5Of(content) + " " + path + " " + server_.Url("files/" + file) + "\r\n";
  }

  std::vector<std::string> Run(const update::PassConfig& config, RecordingStatusView& view) {
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<testing_support::RecordingLogSink>(lines));
    update::RunUpdatePass(config, Folder(), view, &log);
    return lines;
  }
  std::vector<std::string> Run(const update::PassConfig& config) {
    RecordingStatusView view;
    return Run(config, view);
  }

  // The requests since the test began, from `from` on.
  std::vector<std::string> RequestsFrom(std::size_t from) const {
    const std::vector<std::string> all = server_.Requests();
    if (all.size() < from) ADD_FAILURE() << "requests forgotten: " << all.size() << " < " << from;
    if (all.size() < from) return {};
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  static std::string Get(const std::string& path) { return "GET /" + path + " HTTP/1.1"; }

  // Whatever the pass left in the program folder besides the installed files and its own
  // lasting ones: temporaries and staged files.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(program_.path())) {
      const std::string name = item.path().filename().string();
      if (name.rfind("data_tmp", 0) == 0 || name.rfind("data_unz", 0) == 0 ||
          name.find(".merovel-new") != std::string::npos) {
        found.push_back(name);
      }
    }
    return found;
  }

  static bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

  static inline ed::SecretKey secret_{};
  static inline ed::PublicKey key_{};
  TempDir program_;
  TempDir site_;
  StaticHttpServer server_{site_.path()};
  fs::path previous_;
};

// The old file and a new release of it, with the patch between them served.
struct Pair {
  explicit Pair(std::size_t size = 200000)
      : old(Noise(size, 7)), now(Edited(old, 100)), patch(MakePatch(old, now)) {}
  std::string old;
  std::string now;
  std::string patch;
};

// A result of several MiB is digested in pieces, each of which must count: a good patch would
// otherwise be refused and the whole file fetched instead.
TEST_F(PatchPassTest, APatchOnOfferForTheTargetIsAppliedInsteadOfTheDownload) {
  for (const std::size_t oldSize : {std::size_t{200000}, std::size_t{(3 << 20) + 5000}}) {
    const Pair pair(oldSize);
    ASSERT_LT(pair.patch.size(), pair.now.size() / 10);
    site_.Write("patches/p.zst", pair.patch);
    for (const bool keyed : {true, false}) {
      SCOPED_TRACE(std::to_string(pair.now.size()) + " bytes, " +
                   (keyed ? "with keys" : "without keys"));
      program_.Write("a.bin", pair.old);
      const std::string index =
          IndexOf(IndexEntryLine(pair.now, "a.bin") +
                  IndexPatchLine(pair.old, pair.patch, server_.Url("patches/p.zst")));
      ServeManifest(ServeIndex(index), Entry(pair.now, "a.bin", "a.bin"));
      const std::size_t before = server_.Requests().size();
      RecordingStatusView view;
      const std::vector<std::string> log = Run(Config(keyed), view);

      EXPECT_EQ(ReadFile(program_ / "a.bin"), pair.now);
      EXPECT_EQ(RequestsFrom(before),
                (std::vector<std::string>{Get("qtpd/main.asp?flag=u&Ver=201"), Get("index/i.txt"),
                                          Get("patches/p.zst")}));
      // The index's fetch shows first, then the entry, whose bytes shown are the patch's, the
      // ones that come over the line.
      const std::string size = std::to_string(pair.patch.size());
      const std::string indexSize = std::to_string(index.size());
      const std::vector<std::string> events = view.Events();
      const auto entry = std::find(events.begin(), events.end(), "text:更新文件:a.bin ....");
      const std::vector<std::string> fetch(events.begin(), entry);
      ASSERT_GE(fetch.size(), 5u);
      EXPECT_EQ(std::vector<std::string>(fetch.begin(), fetch.begin() + 4),
                (std::vector<std::string>{"text:获取文件索引....", "range:" + indexSize, "pos:0",
                                          "text:0 / " + indexSize + " 字节"}));
      EXPECT_EQ(fetch.back(), "text:" + indexSize + " / " + indexSize + " 字节(100%)");
      const std::vector<std::string> start(entry, entry + std::min<std::ptrdiff_t>(4, events.end() -
                                                                                          entry));
      EXPECT_EQ(start, (std::vector<std::string>{"text:更新文件:a.bin ....", "range:" + size,
                                                 "pos:0", "text:0 / " + size + " 字节"}));
      EXPECT_TRUE(AnyLineHas(log, "release index: fetching " + server_.Url("index/i.txt") + ", " +
                                      indexSize + " bytes"));
      EXPECT_TRUE(AnyLineHas(log, "release index: used, 1 entries of release 1; " + indexSize +
                                      " bytes in "))
          << ::testing::PrintToString(log);
      EXPECT_TRUE(AnyLineHas(log, "a.bin: patched from " + Md5Of(pair.old)));
      EXPECT_TRUE(AnyLineHas(log, "updated a.bin: " + size + " bytes"));
      EXPECT_THAT(Leftovers(), testing::IsEmpty());
    }
  }
}

// A patch is chosen by the MD5 of the file the target holds: another old file gets the whole
// new file, and a missing one too.
TEST_F(PatchPassTest, ATargetWithNoPatchOnOfferGetsTheWholeFile) {
  const Pair pair;
  site_.Write("patches/p.zst", pair.patch);
  const std::string index =
      IndexOf(IndexEntryLine(pair.now, "a.bin") +
              IndexPatchLine(pair.old, pair.patch, server_.Url("patches/p.zst")));
  ServeManifest(ServeIndex(index), Entry(pair.now, "a.bin", "a.bin"));
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "another old file" : "no file");
    fs::remove(program_ / "a.bin");
    if (installed) program_.Write("a.bin", Edited(pair.old, 900));
    const std::size_t before = server_.Requests().size();
    Run(Config(true));
    EXPECT_EQ(ReadFile(program_ / "a.bin"), pair.now);
    EXPECT_THAT(RequestsFrom(before), Not(Contains(Get("patches/p.zst"))));
    EXPECT_THAT(RequestsFrom(before), Contains(Get("files/a.bin")));
  }
}

// Whatever goes wrong with a patch, the whole file is fetched in the same pass and the patch's
// cause is logged; nothing a patch made is ever installed or left behind.
TEST_F(PatchPassTest, EveryFailedPatchFallsBackToTheWholeFile) {
  const Pair pair;
  std::string corrupt = pair.patch;
  for (std::size_t at = corrupt.size() / 3; at < corrupt.size() / 3 + 16; ++at) corrupt[at] ^= 0x5a;
  // Of the new file's size, so only the digests can tell.
  std::string other = pair.now;
  other[other.size() / 2] ^= 1;
  const std::string wrong = MakePatch(pair.old, other);
  site_.Write("patches/good.zst", pair.patch);
  site_.Write("patches/corrupt.zst", corrupt);
  site_.Write("patches/wrong.zst", wrong);
  struct Case {
    const char* what;
    std::string line;   // the index's patch line
    std::string cause;  // in the log
    void (*whileApplying)(const std::string& oldFile) = nullptr;
  };
  const auto statedAs = [&](std::size_t size) {
    return "patch " + Md5Of(pair.old) + " " + std::to_string(size) + " " + Sha256Of(pair.patch) +
           " " + server_.Url("patches/good.zst") + "\n";
  };
  const Case cases[] = {
      {"a corrupt patch", IndexPatchLine(pair.old, corrupt, server_.Url("patches/corrupt.zst")),
       "not used: the patch does not apply"},
      {"a patch other than the index lists",
       "patch " + Md5Of(pair.old) + " " + std::to_string(corrupt.size()) + " " +
           Sha256Of(pair.patch) + " " + server_.Url("patches/corrupt.zst") + "\n",
       "not used: SHA-256 expected " + Sha256Of(pair.patch)},
      {"a patch that makes another file",
       IndexPatchLine(pair.old, wrong, server_.Url("patches/wrong.zst")),
       "not used: the result's digest expected " + Md5Of(pair.now)},
      {"a patch that is not there",
       IndexPatchLine(pair.old, pair.patch, server_.Url("patches/gone.zst")), "not used: HTTP 404"},
      {"a patch longer than the index says", statedAs(pair.patch.size() - 1),
       "larger than its stated size"},
      // Its digest is the index's, but not its size.
      {"a patch shorter than the index says", statedAs(pair.patch.size() + 10),
       "not used: " + std::to_string(pair.patch.size()) + " bytes came, the index states " +
           std::to_string(pair.patch.size() + 10)},
      // Another process shortens the installed file once the patch has it mapped.
      {"the old file cut short while the patch applies",
       IndexPatchLine(pair.old, pair.patch, server_.Url("patches/good.zst")),
       "not used: the patch did not apply: a file it reads or writes was cut short",
       [](const std::string& oldFile) { fs::resize_file(oldFile, 5000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update::SetOldFileMappedHookForTests(c.whileApplying);
    program_.Write("a.bin", pair.old);
    ServeManifest(ServeIndex(IndexOf(IndexEntryLine(pair.now, "a.bin") + c.line)),
                  Entry(pair.now, "a.bin", "a.bin"));
    const std::size_t before = server_.Requests().size();
    RecordingStatusView view;
    const std::vector<std::string> log = Run(Config(true), view);
    EXPECT_EQ(ReadFile(program_ / "a.bin"), pair.now);
    EXPECT_THAT(RequestsFrom(before), Contains(Get("files/a.bin")));
    EXPECT_TRUE(AnyLineHas(log, c.cause)) << ::testing::PrintToString(log);
    EXPECT_TRUE(AnyLineHas(log, "updated a.bin: " + std::to_string(pair.now.size()) + " bytes"));
    // The whole file's download is shown after the patch's.
    EXPECT_THAT(view.Events(), Contains("range:" + std::to_string(pair.now.size())));
    EXPECT_THAT(Leftovers(), testing::IsEmpty());
    update::SetOldFileMappedHookForTests(nullptr);
  }
}

// An index other than the signed line names is not used at all: none of its patches, none of
// its digests. With keys, the file it was to bind is then not installed on its MD5 alone;
// without them the index bound nothing and the MD5 decides.
TEST_F(PatchPassTest, AnIndexThatDiffersFromItsSignedLineIsIgnored) {
  const Pair pair;
  site_.Write("patches/p.zst", pair.patch);
  // Its SHA-256 entry is not the file's either: were it used, the file would be refused.
  const std::string index = IndexOf(
      "entry " + Md5Of(pair.now) + " " + std::to_string(pair.now.size()) + " " + Sha256Of("other") +
      " a.bin\n" + IndexPatchLine(pair.old, pair.patch, server_.Url("patches/p.zst")));
  ServeManifest(ServeIndex(index, Sha256Of(index + "x")), Entry(pair.now, "a.bin", "a.bin"));
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "with keys" : "without keys");
    program_.Write("a.bin", pair.old);
    const std::size_t before = server_.Requests().size();
    const std::vector<std::string> log = Run(Config(keyed));
    EXPECT_EQ(ReadFile(program_ / "a.bin"), keyed ? pair.old : pair.now);
    EXPECT_THAT(RequestsFrom(before), Not(Contains(Get("patches/p.zst"))));
    EXPECT_EQ(AnyLineHas(log, "failed a.bin: no usable release index"), keyed);
    EXPECT_TRUE(AnyLineHas(log, "release index: not used: " + server_.Url("index/i.txt") +
                                    ": SHA-256 " + Sha256Of(index)));
    EXPECT_THAT(Leftovers(), testing::IsEmpty());
  }
}

// With keys and an index, a file must be the index's as well as the manifest's: its MD5
// alone no longer installs it. Without keys the index binds nothing and MD5 decides.
TEST_F(PatchPassTest, WithKeysAFileMustHaveTheIndexsSizeAndSha256) {
  const std::string content = Noise(5000, 3);
  struct Case {
    const char* what;
    std::string entryLine;
    bool keyed;
    std::string failure;  // empty: installed
  };
  const std::string md5 = Md5Of(content);
  const std::string size = std::to_string(content.size());
  const Case cases[] = {
      {"the index's SHA-256", IndexEntryLine(content, "a.bin"), true, ""},
      {"another SHA-256", "entry " + md5 + " " + size + " " + Sha256Of("x") + " a.bin\n", true,
       "failed a.bin: SHA-256 expected " + Sha256Of("x") + ", got " + Sha256Of(content)},
      // Refused as it is announced, before a byte of it is read.
      {"another size", "entry " + md5 + " 4999 " + Sha256Of(content) + " a.bin\n", true,
       "failed a.bin: announced larger than its stated size"},
      {"a smaller size", "entry " + md5 + " 5001 " + Sha256Of(content) + " a.bin\n", true,
       "failed a.bin: size expected 5001, got " + size},
      {"not listed", IndexEntryLine(content, "b.bin"), true,
       "failed a.bin: the release index does not list it"},
      {"another SHA-256 without keys",
       "entry " + md5 + " " + size + " " + Sha256Of("x") + " a.bin\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program_ / "a.bin");
    ServeManifest(ServeIndex(IndexOf(c.entryLine)), Entry(content, "a.bin", "a.bin"));
    const std::vector<std::string> log = Run(Config(c.keyed));
    if (c.failure.empty()) {
      EXPECT_EQ(ReadFile(program_ / "a.bin"), content);
    } else {
      EXPECT_FALSE(fs::exists(program_ / "a.bin"));
      EXPECT_TRUE(AnyLineHas(log, c.failure)) << ::testing::PrintToString(log);
    }
    EXPECT_THAT(Leftovers(), testing::IsEmpty());
  }
}

// A signed manifest past its expiry is taken like no answer: nothing stored, nothing fetched.
// So is one whose expiry line is there but cannot be read: taken for no expiry, a replay of it
// would be good for ever.
TEST_F(PatchPassTest, AnExpiredManifestIsNotUsedByALauncherWithKeys) {
  const std::string content = "new\n";
  const std::string expiry = "<!-- merovel-expires: 2027-01-01T00:00:00Z -->\r\n";
  // 2027-01-01T00:00:00Z
  constexpr std::int64_t kExpires = 1798761600;
  constexpr std::int64_t kYearBefore = kExpires - 365 * 86400;
  const std::string expired = "not used: the manifest expired at 2027-01-01T00:00:00Z";
  const std::string malformed =
      "not used: an expiry line not of the form \"<!-- merovel-expires: YYYY-MM-DDTHH:MM:SSZ "
      "-->\"";
  struct Case {
    const char* what;
    std::string line;  // of the page part
    bool keyed;
    std::int64_t now;
    std::string refusal;  // in the log; empty: taken
  };
  const Case cases[] = {
      {"expired, with keys", expiry, true, kExpires, expired},
      {"a second before, with keys", expiry, true, kExpires - 1, ""},
      {"expired, without keys", expiry, false, kExpires + 86400, ""},
      {"a space for the T", "<!-- merovel-expires: 2027-01-01 00:00:00Z -->\r\n", true, kYearBefore,
       malformed},
      {"no Z", "<!-- merovel-expires: 2027-01-01T00:00:00 -->\r\n", true, kYearBefore, malformed},
      {"a day the month lacks", "<!-- merovel-expires: 2027-02-29T00:00:00Z -->\r\n", true,
       kYearBefore, malformed},
      {"no space after the tag", "<!-- merovel-expires:2027-01-01T00:00:00Z -->\r\n", true,
       kYearBefore, malformed},
      {"no moment at all", "<!-- merovel-expires: never -->\r\n", true, kYearBefore, malformed},
      {"two lines", expiry + "<!-- merovel-expires: 9999-12-31T23:59:59Z -->\r\n", true,
       kYearBefore, "not used: more than one expiry line"},
      {"malformed, without keys", "<!-- merovel-expires: never -->\r\n", false, kYearBefore, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program_ / "data");
    fs::remove(program_ / "a.txt");
    ServeManifest(c.line, Entry(content, "a.txt", "a.txt"));
    update::PassConfig config = Config(c.keyed);
    config.utcNow = [now = c.now] { return now; };
    const std::size_t before = server_.Requests().size();
    const std::vector<std::string> log = Run(config);
    const bool taken = c.refusal.empty();
    EXPECT_EQ(fs::exists(program_ / "data/main.htm"), taken);
    EXPECT_EQ(fs::exists(program_ / "a.txt"), taken);
    EXPECT_EQ(RequestsFrom(before).size(), taken ? 2u : 1u);
    if (!taken) {
      EXPECT_TRUE(AnyLineHas(log, c.refusal)) << ::testing::PrintToString(log);
    }
    // A keyed launcher says what the signature vouches for; one without keys logs as before.
    EXPECT_EQ(AnyLineHas(log, "release index: none named, files held to their MD5 alone"),
              taken && c.keyed);
  }
}

// A launcher built to require an index refuses a signed manifest that names none, as it
// refuses an unverifiable one; one whose named index turns out unusable when a file must be
// downloaded is stored, but installs nothing.
TEST_F(PatchPassTest, ALauncherThatRequiresAnIndexRefusesAManifestWithoutOne) {
  const std::string content = "new\n";
  const std::string index = IndexOf(IndexEntryLine(content, "a.txt"));
  struct Case {
    const char* what;
    std::string lines;  // of the page part
    bool keyed;
    bool stored;     // data/main.htm written
    bool installed;  // a.txt installed
    const char* logged;
  };
  const Case cases[] = {
      {"no index", "", true, false, false, "not used: no usable release index"},
      {"an index other than named", ServeIndex(index, Sha256Of("x")), true, true, false,
       "failed a.txt: no usable release index"},
      {"a usable index", ServeIndex(index), true, true, true, "updated a.txt"},
      {"no index, without keys", "", false, true, true, "updated a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program_ / "data");
    fs::remove(program_ / "a.txt");
    ServeManifest(c.lines, Entry(content, "a.txt", "a.txt"));
    update::PassConfig config = Config(c.keyed);
    config.requireIndex = true;
    const std::vector<std::string> log = Run(config);
    EXPECT_EQ(fs::exists(program_ / "data/main.htm"), c.stored);
    EXPECT_EQ(fs::exists(program_ / "a.txt"), c.installed);
    EXPECT_TRUE(AnyLineHas(log, c.logged)) << ::testing::PrintToString(log);
  }
}

}  // namespace
