// A download that continues bytes kept from before: the Content-Range it takes, the range it
// asks the scripted server for, and what the file sink makes of each answer (the rest appended
// to the kept bytes, or the whole body instead of them), with the digest fed as the file's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RecordingProgress.h"
#include "ScriptedServer.h"
#include "digest/Md5Digest.h"
#include "net/ContentRange.h"
#include "net/HttpTransfer.h"
#include "support/Md5Text.h"
#include "support/ResultPrinting.h"
#include "support/TempDir.h"
#include "update/FileSink.h"

namespace {

using net::BodyStart;
using net::ContentRange;
using net_testing::Pattern;
using testing_support::ReadFile;
using testing_support::TempDir;

TEST(ContentRangeTest, OnlyOneWholeByteRangeWithItsTotalIsRead) {
  struct Case {
    const char* text;
    std::optional<ContentRange> range;
  };
  // Spaces around the value, the numbers and the separators are accepted, and the unit is matched
  // in any case. The largest total accepted is 18446744073709551615, the top of an unsigned 64-bit
  // number, and its last byte can then be 18446744073709551614, since last has to stay below
  // total.
  const Case cases[] = {
      {"bytes 100-999/1000", ContentRange{100, 999, 1000}},
      {"  BYTES 0-0/1 ", ContentRange{0, 0, 1}},
      {"bytes 5 - 9 / 10", ContentRange{5, 9, 10}},
      {"bytes 18446744073709551613-18446744073709551614/18446744073709551615",
       ContentRange{18446744073709551613u, 18446744073709551614u, 18446744073709551615u}},
      {"bytes 0-9/18446744073709551616", std::nullopt},  // beyond 64 bits
      {"bytes 100-999/*", std::nullopt},                 // total unknown
      {"bytes */1000", std::nullopt},                    // a 416's form
      {"bytes 10-5/100", std::nullopt},                  // last before first
      {"bytes 0-100/100", std::nullopt},                 // last at the total
      {"items 0-9/10", std::nullopt},
      {"bytes0-9/10", std::nullopt},
      {"bytes 0-9/10, 20-29/30", std::nullopt},
      {"bytes -9/10", std::nullopt},
      {"bytes 0-9/10x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ContentRange> got = net::ParseContentRange(c.text);
    // Once both sides agree on having a value, the check of got alone also covers the dereferences
    // of c.range below.
    ASSERT_EQ(got.has_value(), c.range.has_value());
    if (got) {
      EXPECT_EQ(got->first, c.range->first);
      EXPECT_EQ(got->last, c.range->last);
      EXPECT_EQ(got->total, c.range->total);
    }
  }
}

// Hands everything to the file sink, keeping what Begin was told.
class WatchedSink final : public net::ByteSink {
 public:
  // Keeps a reference only, so the FileSink has to outlive this object.
  explicit WatchedSink(update::FileSink& file) : file_(file) {}
  platform::StepResult Begin(const BodyStart& start) override {
    // Recorded before the file sink is asked, so start_ shows that the transfer got this far even
    // if the file sink's own Begin fails.
    start_ = start;
    return file_.Begin(start);
  }
  char* Space(std::size_t size) override { return file_.Space(size); }
  platform::StepResult Take(std::size_t count) override { return file_.Take(count); }
  platform::StepResult End() override { return file_.End(); }
  // Empty until Begin is called; the test reads that as no body having been offered to the sink.
  std::optional<BodyStart> start_;

 private:
  update::FileSink& file_;
};

class RangeDownloadTest : public net_testing::ScriptedServerSuite {};

TEST_F(RangeDownloadTest, KeptBytesAreContinuedOnlyWithExactlyTheRestAskedFor) {
  constexpr std::size_t kSize = 200000;
  constexpr std::size_t kKept = 70001;
  const std::string date = "Tue, 15 Dec 2026 08:00:00 GMT";
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t from;
    std::string ifRange;
    net::TransferKind kind;
    std::uint64_t offset;  // of the body the sink was given
    std::string validator;
    std::int32_t shown;  // the progress's length: the bytes that come over the line
  };
  const Case cases[] = {
      {"the rest, If-Range the ETag", "/ranged/200000?etag=v1", kKept, "\"v1\"", net::TransferOk,
       kKept, "\"v1\"", kSize - kKept},
      {"the rest, If-Range the date", "/ranged/200000?lm=Tue,%2015%20Dec%202026%2008:00:00%20GMT",
       kKept, date, net::TransferOk, kKept, date, kSize - kKept},
      {"the rest, no validator", "/ranged/200000", kKept, "", net::TransferOk, kKept, "",
       kSize - kKept},
      {"the rest, header names in lower case", "/ranged/200000?etag=v1&lower=1", kKept, "\"v1\"",
       net::TransferOk, kKept, "\"v1\"", kSize - kKept},
      {"resource changed: the whole body", "/ranged/200000?etag=v2", kKept, "\"v1\"",
       net::TransferOk, 0, "\"v2\"", kSize},
      {"ranges ignored: the whole body", "/ranged/200000?etag=v1&ignore=1", kKept, "\"v1\"",
       net::TransferOk, 0, "\"v1\"", kSize},
      {"another range than asked", "/ranged/200000?etag=v1&skew=10", kKept, "\"v1\"",
       net::TransferRangeFailed, 0, "", 0},
      {"nothing left to send (416)", "/ranged/70001?etag=v1", kKept, "\"v1\"",
       net::TransferRangeFailed, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("partial.dat", Pattern(kSize).substr(0, kKept));
    net::HttpTransfer transfer;
    digest::Md5Context written;
    net_testing::RecordingProgress progress;
    update::FileSink file(path, transfer.Limits().freeSpaceReserve, &written, kKept);
    WatchedSink sink(file);
    const net::TransferResult result =
        update::DownloadToSink(transfer, Url(c.path), file, sink, &progress,
                               platform::RequestBounds::Range{c.from, c.ifRange});
    EXPECT_EQ(result.kind, c.kind) << result.reason;
    if (c.kind != net::TransferOk) {
      EXPECT_FALSE(sink.start_) << "a wrong answer reached the sink";
      continue;
    }
    ASSERT_TRUE(sink.start_);
    EXPECT_EQ(sink.start_->offset, c.offset);
    EXPECT_EQ(sink.start_->total, kSize);
    EXPECT_EQ(sink.start_->validator, c.validator);
    ASSERT_FALSE(progress.Events().empty());
    EXPECT_EQ(progress.Events().front(), "start:" + std::to_string(c.shown));
    const std::string got = ReadFile(path);
    EXPECT_TRUE(got == Pattern(kSize)) << "the file differs; " << got.size() << " bytes";
    digest::Md5Digest md5;
    std::string fed;
    md5.FinalHex(written, fed);
    EXPECT_EQ(fed, testing_support::Md5Text(Pattern(kSize)));
  }
}

TEST_F(RangeDownloadTest, ARangeIsAskedForOnlyWithAValidatorThatFitsOnItsLine) {
  // An empty validator still sends the range, without a condition. One with a line break in it
  // drops the range as well as the If-Range, so the request does not turn into an unconditional
  // range.
  const struct {
    const char* ifRange;
    bool ranged;     // the request carries the range at all
    bool validated;  // and the If-Range
  } cases[] = {
      {"\"v1\"", true, true},
      {"", true, false},
      {"\"v1\"\r\nX-Injected: 1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifRange);
    net::HttpTransfer transfer;
    std::string head;
    // /echo gives the request head back as its body.
    struct TextSink final : net::ByteSink {
      std::string& text;
      std::string room;
      explicit TextSink(std::string& into) : text(into) {}
      platform::StepResult Begin(const BodyStart&) override { return {}; }
      char* Space(std::size_t size) override {
        // The pointer handed out is good until the next call of Space, which may move the buffer.
        room.resize(size);
        return room.data();
      }
      platform::StepResult Take(std::size_t count) override {
        // Fewer bytes may arrive than there was room for, so only the first count of them belong
        // to the text.
        text.append(room, 0, count);
        return {};
      }
      platform::StepResult End() override { return {}; }
    } sink(head);
    // Has to stop the test on failure: with an empty head, the checks that expect a header to be
    // absent would pass without proving anything.
    ASSERT_TRUE(
        transfer.Download(Url("/echo"), sink, nullptr, platform::RequestBounds::Range{5, c.ifRange})
            .Ok());
    // The line breaks on both sides make this match a whole header line, so the "Range:" inside
    // "If-Range:" does not count. The range is open-ended: from byte 5 to the end.
    EXPECT_EQ(head.find("\r\nRange: bytes=5-\r\n") != std::string::npos, c.ranged) << head;
    EXPECT_EQ(head.find("\r\nIf-Range: \"v1\"\r\n") != std::string::npos, c.validated) << head;
    EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
  }
}

}  // namespace
