// ObserveHttpClient: what the update pass's log learns of a transfer, and that watching it
// changes nothing the transfer does.
#include "net/TransferRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingProgress.h"
#include "ScriptedServer.h"
#include "net/HttpTransfer.h"
#include "support/ResultPrinting.h"
#include "support/TempDir.h"
#include "update/FileSink.h"

namespace {

using net::HttpTransfer;
using net_testing::Pattern;
using net_testing::RecordingProgress;
using testing_support::ReadFile;
using testing_support::TempDir;

class TransferRecordTest : public net_testing::ScriptedServerSuite {};

// Each row sends the same URL through a bare client and an observed one. The plain run supplies
// the expected kind, reason, file content and progress, so the table spells out only what the
// record must hold.
TEST_F(TransferRecordTest, RecordsStatusBytesAndTheReasonAndChangesNoResult) {
  net_testing::RefusingPort refused;
  struct Case {
    const char* name;
    std::string url;
    // 0 where no response head was accepted: the refused connection, the URL that is not http and
    // the oversized header line.
    int status;
    std::uint64_t bytes;
    const char* errorPart;  // a part of the client's words, or null for no error
  };
  // The 404 row expects no error and no bytes: the status alone tells of it. The dropped row
  // counts the 20000 bytes that arrived, not the 40000 announced. "onnect" and "rotocol" lack
  // their first letter so that either case of it matches.
  const Case cases[] = {
      {"whole body", Url("/body/20000"), 200, 20000, nullptr},
      {"chunked", Url("/chunked/40000?piece=1000"), 200, 40000, nullptr},
      {"error status", Url("/status/404"), 404, 0, nullptr},
      {"dropped mid-body", Url("/drop/40000?after=20000"), 200, 20000, "transfer closed"},
      {"refused", refused.Url("/x"), 0, 0, "onnect"},
      {"not an http URL", "file:///etc/hostname", 0, 0, "rotocol"},
      {"a 200 KiB header line", Url("/bighead/204800"), 0, 0,
       "response head refused: a header line over 100 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RecordingProgress plainProgress;
    RecordingProgress watchedProgress;
    HttpTransfer plain;
    // Declared before the client that writes to it, so that it is destroyed after that client.
    net::TransferRecord record;
    HttpTransfer watched(net::ObserveHttpClient(platform::CreateHttpClient(), record));

    const auto plainResult = update::DownloadToFile(plain, c.url, dir / "plain", &plainProgress);
    const auto watchedResult =
        update::DownloadToFile(watched, c.url, dir / "watched", &watchedProgress);
    EXPECT_EQ(watchedResult.kind, plainResult.kind);
    EXPECT_EQ(watchedResult.reason, plainResult.reason);
    EXPECT_EQ(ReadFile(dir / "watched"), ReadFile(dir / "plain"));
    EXPECT_EQ(watchedProgress.Events(), plainProgress.Events());

    // The record has to be checked before the FetchText calls below, which go through the same
    // observed client and start it anew.
    EXPECT_EQ(record.httpStatus, c.status);
    EXPECT_EQ(record.bytes, c.bytes);
    if (c.errorPart == nullptr) {
      EXPECT_EQ(record.error, "");
    } else {
      EXPECT_NE(record.error.find(c.errorPart), std::string::npos) << record.error;
    }
    EXPECT_GE(record.Seconds(), 0.0);

    std::string plainText, watchedText;
    EXPECT_EQ(watched.FetchText(c.url, watchedText).kind, plain.FetchText(c.url, plainText).kind);
    EXPECT_EQ(watchedText, plainText);
  }
}

// Each transfer starts a record of its own: nothing of a failed one is left on the next.
TEST_F(TransferRecordTest, ANewTransferStartsANewRecord) {
  net::TransferRecord record;
  HttpTransfer transfer(net::ObserveHttpClient(platform::CreateHttpClient(), record));
  TempDir dir;
  update::DownloadToFile(transfer, Url("/drop/40000?after=20000"), dir / "f", nullptr);
  // Unless the first transfer leaves an error behind, the empty one expected after the second
  // would prove nothing.
  ASSERT_FALSE(record.error.empty());
  update::DownloadToFile(transfer, Url("/body/300"), dir / "f", nullptr);
  EXPECT_EQ(record.error, "");
  // 300 and not 20300: the count starts again instead of adding to the 20000 bytes of the dropped
  // transfer.
  EXPECT_EQ(record.bytes, 300u);
  EXPECT_EQ(record.httpStatus, 200);
}

}  // namespace
