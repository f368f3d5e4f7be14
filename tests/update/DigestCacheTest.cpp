// The digest cache on its own: its bytes, when a pass may trust it and why not, the racy rule,
// and the reads ahead that a full verification runs on.
#include "update/DigestCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "manifest/InstallationNames.h"
#include "platform/FileSystem.h"
#include "support/Md5Text.h"
#include "support/RecordingLogSink.h"
#include "support/TempDir.h"
#include "update/DigestCacheFormat.h"
#include "update/DigestsAhead.h"

namespace {

namespace fs = std::filesystem;
namespace names = update::names;
using platform::FileIdentity;
using testing_support::Md5Text;
using testing_support::ReadFile;
using testing_support::RecordingLogSink;
using testing_support::TempDir;
using update::DigestCache;
using update::DigestCacheHeader;
using update::DigestRecord;
using update::DigestRecords;
using update::DigestsAhead;
using update::Md5Bytes;

constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr std::int64_t kSecond = 1000000000LL;
// Some day in 2026, in seconds since 1970.
constexpr std::int64_t kDayZero = 1780000000;

Md5Bytes BytesOf(const std::string& text) {
  Md5Bytes bytes{};
  EXPECT_TRUE(update::DigestTextToBytes(text, bytes)) << text;
  return bytes;
}

// `bytes` with its last 16 bytes made the checksum of the rest again.
std::string Resealed(std::string bytes) {
  const std::string body = bytes.substr(0, bytes.size() - 16);
  const Md5Bytes raw = BytesOf(Md5Text(body));
  return body + std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

DigestRecords SampleRecords() {
  DigestRecords records;
  records["a.txt"] = DigestRecord{{12, 1780000000123456789, 1780000001987654321, 2049, 131},
                                  BytesOf(Md5Text("a")),
                                  false};
  records["sub/b.bin"] =
      DigestRecord{{1 << 30, 5, 7, 2049, 1ull << 40}, BytesOf(Md5Text("b")), true};
  return records;
}

TEST(DigestCacheFormatTest, ACacheReadsBackAsWritten) {
  const DigestCacheHeader header{"/opt/merovel/", 2049, 77, kDayZero};
  const DigestRecords records = SampleRecords();
  DigestCacheHeader readHeader;
  DigestRecords readRecords;
  ASSERT_TRUE(update::DecodeDigestCache(update::EncodeDigestCache(header, records), readHeader,
                                        readRecords));
  EXPECT_EQ(readHeader.folder, header.folder);
  EXPECT_EQ(readHeader.folderVolume, 2049u);
  EXPECT_EQ(readHeader.folderFile, 77u);
  EXPECT_EQ(readHeader.lastFullVerification, kDayZero);
  ASSERT_EQ(readRecords.size(), records.size());
  for (const auto& [key, record] : records) {
    SCOPED_TRACE(key);
    ASSERT_EQ(readRecords.count(key), 1u);
    EXPECT_EQ(readRecords[key].identity, record.identity);
    EXPECT_EQ(readRecords[key].md5, record.md5);
    EXPECT_EQ(readRecords[key].racy, record.racy);
  }
}

// A cache is taken whole or not at all: cut short anywhere, any byte changed, anything added,
// another version, or a count its records do not fill.
TEST(DigestCacheFormatTest, AnyDamageRefusesTheWholeCache) {
  const std::string bytes =
      update::EncodeDigestCache({"/opt/merovel/", 2049, 77, kDayZero}, SampleRecords());
  DigestCacheHeader header;
  DigestRecords records;
  const auto refused = [&](const std::string& damaged) {
    header.folder = "left over";
    records["left over"] = {};
    const bool decoded = update::DecodeDigestCache(damaged, header, records);
    return !decoded && header.folder.empty() && records.empty();
  };
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_TRUE(refused(bytes.substr(0, size))) << "cut to " << size;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    EXPECT_TRUE(refused(changed)) << "byte " << at;
  }
  EXPECT_TRUE(refused(bytes + '\0'));
  const std::size_t sum = bytes.size() - 16;
  EXPECT_TRUE(refused(Resealed(bytes.substr(0, sum) + "x" + bytes.substr(sum))));
  std::string otherVersion = bytes;
  otherVersion[16] = 2;
  EXPECT_TRUE(refused(Resealed(otherVersion)));
  // The record count sits after the header: 16 + 4 + 4 + folder + 8 + 8 + 8.
  std::string moreRecords = bytes;
  moreRecords[16 + 4 + 4 + 13 + 24] = 3;
  EXPECT_TRUE(refused(Resealed(moreRecords)));
  std::string unknownFlag = bytes;
  unknownFlag[bytes.find("a.txt") + 5 + 40] = 2;
  EXPECT_TRUE(refused(Resealed(unknownFlag)));
  // What the refusals above were made of is sound: resealed as it was, the cache reads.
  EXPECT_TRUE(update::DecodeDigestCache(Resealed(bytes), header, records));
}

// Read in place, a cache finds each key it holds (of two records with one key, the later one,
// as a map would keep it) and no other, whatever order the records were written in.
TEST(DigestCacheFormatTest, ACacheReadInPlaceFindsEachKeyItHolds) {
  const DigestRecords samples = SampleRecords();
  const DigestRecord& a = samples.at("a.txt");
  const DigestRecord& b = samples.at("sub/b.bin");
  const std::vector<std::pair<std::string, DigestRecord>> written = {{"zeta", a},      {"a.txt", b},
                                                                     {"sub/b.bin", b}, {"a.txt", a},
                                                                     {"", b},          {"a", a}};
  std::size_t keyBytes = 0;
  for (const auto& entry : written) keyBytes += entry.first.size();
  update::DigestCacheWriter writer({"/opt/merovel/", 2049, 77, kDayZero}, written.size(), keyBytes);
  for (const auto& [key, record] : written) writer.Add(key, record);
  update::DigestCacheView view;
  DigestCacheHeader header;
  ASSERT_TRUE(view.Open(writer.Finish(), header));
  EXPECT_EQ(header.folder, "/opt/merovel/");
  EXPECT_EQ(view.Size(), 5u);
  const struct {
    const char* key;
    const DigestRecord* record;  // null: not found
  } cases[] = {{"zeta", &a},
               {"a.txt", &a},
               {"sub/b.bin", &b},
               {"", &b},
               {"a", &a},
               {"a.tx", nullptr},
               {"a.txt ", nullptr},
               {"zz", nullptr},
               {"SUB/B.BIN", nullptr}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.key);
    const std::size_t found = view.Find(row.key);
    if (row.record == nullptr) {
      EXPECT_EQ(found, update::DigestCacheView::npos);
      continue;
    }
    ASSERT_NE(found, update::DigestCacheView::npos);
    EXPECT_EQ(view.Key(found), row.key);
    EXPECT_EQ(view.Record(found).identity, row.record->identity);
    EXPECT_EQ(view.Record(found).md5, row.record->md5);
    EXPECT_EQ(view.Record(found).racy, row.record->racy);
  }
}

TEST(DigestCacheFormatTest, OnlyTheLowercaseDigestTextTheLauncherComputesHasBytes) {
  Md5Bytes bytes{};
  const std::string text = Md5Text("x");
  ASSERT_TRUE(update::DigestTextToBytes(text, bytes));
  EXPECT_EQ(update::DigestBytesToText(bytes), text);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& other :
       {upper, text.substr(1), text + "0", std::string(32, 'g'), std::string()}) {
    EXPECT_FALSE(update::DigestTextToBytes(other, bytes)) << other;
  }
}

// A program folder that is the current directory, as the pass has it, and passes over its files
// made as the walk makes them: each regular file trusted by the cache or read.
class DigestCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    Enter(program_);
  }
  void TearDown() override { fs::current_path(previous_); }

  void Enter(const TempDir& folder) {
    fs::current_path(folder.path());
    folder_ = folder.path() + "/";
  }

  using Clock = std::function<std::int64_t()>;
  Clock On(std::int64_t day) { return At(kDayZero + day * kDay); }
  Clock At(std::int64_t seconds) {
    return [seconds] { return seconds; };
  }

  // One pass over `names` (each file's expected digest is that of its content): the files it
  // read, and its verification line.
  struct Pass {
    std::vector<std::string> read;
    std::string line;
  };
  Pass RunPass(const std::vector<std::string>& names, std::int64_t day) {
    return RunPassOn(names, On(day));
  }
  Pass RunPassOn(const std::vector<std::string>& names, Clock clock) {
    Pass pass;
    std::vector<std::string> lines;
    update::PassLog log(std::make_unique<RecordingLogSink>(lines));
    DigestCache cache(folder_, {}, std::move(clock));
    cache.Begin();
    for (const std::string& name : names) {
      FileIdentity identity;
      if (!platform::IdentityOfFile(name, identity)) continue;
      const std::string content = ReadFile(name);
      if (cache.Vouched(name, identity) == Md5Text(content)) {
        cache.Relied(name);
        continue;
      }
      pass.read.push_back(name);
      cache.Read(name, identity, Md5Text(content), true);
    }
    cache.Finish(log);
    EXPECT_EQ(lines.size(), 1u);
    if (!lines.empty()) pass.line = lines.back();
    return pass;
  }

  TempDir program_;
  std::string folder_;
  fs::path previous_;
};

// Why a pass reads every file, and when it may trust the cache instead.
TEST_F(DigestCacheTest, EachPassSaysWhetherItReadsEveryFileAndWhy) {
  TempDir other;
  struct Case {
    const char* what;
    std::function<void()> before;  // after a first full pass on day 0
    std::int64_t day;
    std::string line;
  };
  const Case cases[] = {
      {"no cache", [] { platform::RemoveFile(names::kDigestCache); }, 1,
       "verification: full (no digest cache), 1 file read"},
      {"a day later", [] {}, 1, "verification: from the digest cache, "},
      {"six days later", [] {}, 6, "verification: from the digest cache, "},
      {"seven days later", [] {}, 7,
       "verification: full (the last full verification was 7 days ago), 1 file read"},
      {"the clock set back two days", [] {}, -2,
       "verification: full (the last full verification lies ahead of the clock), 1 file read"},
      {"a pass that did not end",
       [this] { program_.Write(platform::ToNativePath(names::kDigestCacheTemporary), ""); }, 1,
       "verification: full (the last pass did not end normally), 1 file read"},
      {"the cache cut short",
       [] { fs::resize_file("data/launcher.digests", fs::file_size("data/launcher.digests") - 1); },
       1, "verification: full (the digest cache is damaged), 1 file read"},
      {"the cache from another program folder",
       [&] {
         fs::create_directories(other / "data");
         fs::copy_file("data/launcher.digests", other / "data/launcher.digests");
         Enter(other);
         other.Write("a.txt", "a\n");
       },
       1, "verification: full (the digest cache belongs to another program folder), 1 file read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Enter(program_);
    fs::remove_all("data");
    fs::create_directories("data");
    program_.Write("a.txt", "a\n");
    EXPECT_EQ(RunPass({"a.txt"}, 0).line, "verification: full (no digest cache), 1 file read");
    c.before();
    EXPECT_EQ(RunPass({"a.txt"}, c.day).line.substr(0, c.line.size()), c.line);
    fs::remove_all(other / "data");
  }
}

// The count of days starts again at each full verification, whatever made it one.
TEST_F(DigestCacheTest, TheScheduleCountsFromTheLastFullVerification) {
  fs::create_directories("data");
  program_.Write("a.txt", "a\n");
  const struct {
    std::int64_t day;
    bool full;
  } passes[] = {{0, true}, {3, false}, {7, true}, {8, false}, {13, false}, {14, true}};
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.day);
    EXPECT_EQ(RunPass({"a.txt"}, pass.day).line.rfind("verification: full", 0) == 0, pass.full);
  }
}

// A last full verification stamped ahead of the clock is no base, by however little it is ahead:
// counted from, it would put the next full verification off beyond its 7 days.
TEST_F(DigestCacheTest, AStampAheadOfTheClockIsNotTrusted) {
  constexpr char kAhead[] =
      "verification: full (the last full verification lies ahead of the clock)";
  constexpr char kFromCache[] = "verification: from the digest cache, ";
  const struct {
    const char* what;
    std::int64_t behind;  // seconds the clock of the second start lies behind the stamp
    const char* line;
  } cases[] = {
      {"the stamp's own second", 0, kFromCache},
      {"one second behind", 1, kAhead},
      {"an hour behind", 60 * 60, kAhead},
      {"most of a day behind", kDay - 60, kAhead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("data");
    fs::create_directories("data");
    program_.Write("a.txt", "a\n");
    ASSERT_EQ(RunPass({"a.txt"}, 0).line.rfind("verification: full (no digest cache)", 0), 0u);
    const std::string line = RunPassOn({"a.txt"}, At(kDayZero - c.behind)).line;
    EXPECT_EQ(line.substr(0, std::strlen(c.line)), c.line);
  }

  // A full verification made under a clock twelve hours fast, then the clock put right: the
  // first start after that reads every file, and the 7 days count from it.
  fs::remove_all("data");
  fs::create_directories("data");
  const std::int64_t fast = 12 * 60 * 60;
  const struct {
    std::int64_t at;
    bool full;
  } passes[] = {{kDayZero + fast, true},
                {kDayZero, true},
                {kDayZero + 7 * kDay - 1, false},
                {kDayZero + 7 * kDay, true}};
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.at - kDayZero);
    EXPECT_EQ(RunPassOn({"a.txt"}, At(pass.at)).line.rfind("verification: full", 0) == 0,
              pass.full);
  }
}

// A record is trusted only when the file's times lay clearly before the start of the pass that
// read it: a change in that same instant could leave the identity as it was.
TEST_F(DigestCacheTest, ARecordWhoseTimesAreNotClearlyOlderThanItsPassIsReadAgain) {
  fs::create_directories("data");
  const std::string digest = Md5Text("x");
  std::vector<std::string> lines;
  update::PassLog log(std::make_unique<RecordingLogSink>(lines));
  DigestCache first(folder_, {}, On(0));
  first.Begin();
  // The pass's start on the file system's own clock: its running mark's time.
  FileIdentity mark;
  ASSERT_TRUE(platform::IdentityOfFile(names::kDigestCacheTemporary, mark));
  const std::int64_t start = mark.modified;
  const auto identity = [&](std::uint64_t file, std::int64_t modified, std::int64_t changed) {
    return FileIdentity{1, start + modified, start + changed, 1, file};
  };
  const struct {
    const char* name;
    FileIdentity identity;
    bool steady;
    bool trusted;
  } cases[] = {
      {"old", identity(1, -3 * kSecond, -3 * kSecond), true, true},
      {"just past the margin", identity(2, -2 * kSecond - 1, -2 * kSecond - 1), true, true},
      {"at the margin", identity(3, -2 * kSecond, -3 * kSecond), true, false},
      {"modified a second before", identity(4, -kSecond, -3 * kSecond), true, false},
      {"changed a second before", identity(5, -3 * kSecond, -kSecond), true, false},
      {"changed during the pass", identity(6, -3 * kSecond, kSecond), true, false},
      {"changed while read", identity(7, -3 * kSecond, -3 * kSecond), false, false},
  };
  for (const auto& c : cases) first.Read(c.name, c.identity, digest, c.steady);
  first.Finish(log);

  DigestCache second(folder_, {}, On(1));
  second.Begin();
  EXPECT_FALSE(second.Full()) << second.FullReason();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(second.Vouched(c.name, c.identity), c.trusted ? digest : "");
  }
  // Only for the identity recorded.
  FileIdentity moved = cases[1].identity;
  ++moved.changed;
  EXPECT_EQ(second.Vouched("just past the margin", moved), "");
}

// What the commit has put in place is recorded as it stands after the move, with the digest of
// the entry staged last for it; nothing is recorded for a file that was not staged.
TEST_F(DigestCacheTest, ACommittedFileIsRecordedAsItStandsAfterTheCommit) {
  fs::create_directories("data");
  std::vector<std::string> lines;
  update::PassLog log(std::make_unique<RecordingLogSink>(lines));
  DigestCache cache(folder_, {}, On(0));
  cache.Begin();
  cache.Read("a.txt", FileIdentity{3, 1, 1, 1, 1}, Md5Text("old"), true);
  cache.Staged("a.txt", Md5Text("first"));
  cache.Staged("a.txt", Md5Text("new"));
  const std::string target = program_.Write("a.txt", "new");
  cache.Committed("a.txt", target);
  cache.Committed("never-staged.txt", program_.Write("never-staged.txt", "x"));
  cache.Finish(log);

  DigestCacheHeader header;
  DigestRecords records;
  const std::string bytes = ReadFile(platform::ToNativePath(names::kDigestCache));
  ASSERT_TRUE(update::DecodeDigestCache(bytes, header, records));
  ASSERT_EQ(records.size(), 1u);
  FileIdentity now;
  ASSERT_TRUE(platform::IdentityOfFile(target, now));
  EXPECT_EQ(records["a.txt"].identity, now);
  EXPECT_EQ(records["a.txt"].md5, BytesOf(Md5Text("new")));
  // Moved into place during the pass: the next start reads it once more.
  EXPECT_TRUE(records["a.txt"].racy);
  EXPECT_EQ(header.folder, folder_);
  EXPECT_EQ(header.lastFullVerification, kDayZero);
  EXPECT_FALSE(fs::exists(platform::ToNativePath(names::kDigestCacheTemporary)));
}

// The reads ahead give each file's digest as a read of it alone would, and read nothing but
// regular files: a FIFO, a folder or a missing name is no file, at once.
TEST(DigestsAheadTest, EachFileIsReadAloneAndOnlyRegularFiles) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  constexpr std::size_t kBlock = DigestsAhead::kBlockSize;
  // Sizes around the block size, so that reads end at, before and after a block's end.
  const std::size_t sizes[] = {0,          1,          1000,          kBlock - 1,     kBlock,
                               kBlock + 1, 2 * kBlock, 65536,         3 * kBlock + 5, 7,
                               100000,     kBlock / 2, 2 * kBlock - 1};
  for (int i = 0; i < static_cast<int>(std::size(sizes)); ++i) {
    const std::size_t size = sizes[i];
    std::string content(size, '\0');
    for (std::size_t j = 0; j < size; ++j) content[j] = static_cast<char>((j * 31 + i) & 0xFF);
    files.emplace_back(dir.Write("f" + std::to_string(i), content), Md5Text(content));
  }
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");

  DigestsAhead reads(3);
  std::vector<std::shared_ptr<const DigestsAhead::FileRead>> submitted;
  for (const auto& file : files) {
    submitted.push_back(reads.Submit(file.first, fs::file_size(file.first)));
  }
  const auto fifo = reads.Submit(dir / "fifo", 0);
  const auto folder = reads.Submit(dir / "folder", 0);
  const auto missing = reads.Submit(dir / "missing", 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    reads.Wait(*submitted[i]);
    EXPECT_TRUE(submitted[i]->read);
    EXPECT_TRUE(submitted[i]->steady);
    EXPECT_EQ(submitted[i]->digest, files[i].second);
    FileIdentity identity;
    ASSERT_TRUE(platform::IdentityOfFile(files[i].first, identity));
    EXPECT_EQ(submitted[i]->identity, identity);
  }
  for (const auto& other : {fifo, folder, missing}) {
    reads.Wait(*other);
    EXPECT_FALSE(other->read) << other->path;
    EXPECT_TRUE(other->digest.empty());
  }
}

// Reads queued when the walk ends are dropped; the one running stops at its next block.
TEST(DigestsAheadTest, EndingWithReadsQueuedDropsThem) {
  TempDir dir;
  const std::string big = dir.Write("big", std::string(8 * DigestsAhead::kBlockSize, 'b'));
  std::vector<std::shared_ptr<const DigestsAhead::FileRead>> submitted;
  {
    DigestsAhead reads(1);
    for (int i = 0; i < 200; ++i) submitted.push_back(reads.Submit(big, fs::file_size(big)));
  }
  std::size_t ended = 0;
  for (const auto& read : submitted) ended += read->done ? 1 : 0;
  EXPECT_LT(ended, 10u);
}

}  // namespace
