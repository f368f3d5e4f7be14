// A download into a file of the pass's: the sink the update layer composes for the transfer.
// The body goes to the file through one buffer, its digest is taken as it is written (past its
// first MiB on a thread of its own, digest/BackgroundMd5.h), the file is handed to the disk as
// it grows, and the free space the file system must keep is held to the launcher's rule
// (platform/WriteRoom.h).
//
// Threads: one thread per object (the download's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "digest/BackgroundMd5.h"
#include "digest/Md5Context.h"
#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "net/ByteSink.h"
#include "net/DownloadProgress.h"
#include "net/HttpTransfer.h"
#include "platform/UniqueFile.h"
#include "platform/WriteRoom.h"

namespace update {

class FileSink final : public net::ByteSink {
 public:
  // Creates or truncates `localPath` (either separator), a file of the launcher's own
  // (platform::OpenOwnFile: never through a link or into a file with another hard link; then
  // IsOpen is false). A download of unknown length must
  // leave `freeSpaceReserve` free on its file system. Every byte written is fed to `written`
  // (when given), which is started afresh first.
  //
  // With `kept` above 0 the file's first `kept` bytes (all it holds: the caller made sure) are
  // kept instead, for a body that continues them: Begin then takes a body from that offset
  // on, after feeding the kept bytes to the digests, or a body from byte 0, which replaces
  // them.
  FileSink(const std::string& localPath, std::uint64_t freeSpaceReserve,
           digest::Md5Context* written, std::uint64_t kept = 0);
  // Every byte written is also fed to `strong` (when given), on the download's own thread.
  void AlsoDigest(digest::Sha256* strong) { strong_ = strong; }
  // A body announced longer than `bytes`, or running past it, fails: for a file whose size
  // is known before it is asked for.
  void LimitTo(std::uint64_t bytes) { limit_ = bytes; }
  ~FileSink() override;

  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Whether the file could be created.
  bool IsOpen() const { return file_ != nullptr; }

  // Refused with a reason when an announced body does not fit the free space, or when it
  // starts at a byte other than 0 or the kept bytes' end.
  platform::StepResult Begin(const net::BodyStart& start) override;
  char* Space(std::size_t size) override;
  // Fails with a reason when the body no longer fits the free space or the file cannot be
  // written (its name and the system's reason).
  platform::StepResult Take(std::size_t count) override;
  // Flushes and closes the file and finishes its digest; fails with the file's name and the
  // system's reason when it cannot be written whole.
  platform::StepResult End() override;

 private:
  platform::StepResult Fits(std::uint64_t count);
  platform::StepResult WriteFailed() const;
  // Feeds the kept bytes to the digests, as if they had come in this body.
  platform::StepResult DigestKept();

  std::string path_;
  std::uint64_t reserve_;
  std::uint64_t kept_;
  digest::Md5Context* written_;
  digest::Sha256* strong_ = nullptr;
  std::optional<std::uint64_t> limit_;
  digest::Md5Digest md5_;
  std::unique_ptr<char[]> fileBuffer_;  // released only after the file is closed
  platform::UniqueFile file_;
  std::unique_ptr<char[]> chunk_;
  std::size_t chunkSize_ = 0;
  std::optional<platform::WriteRoom> room_;
  // Once started, reads go straight into its blocks.
  std::optional<digest::BackgroundMd5> background_;
  char* space_ = nullptr;  // the room Space gave last
  std::uint64_t received_ = 0;
  std::uint64_t writtenBack_ = 0;  // the disk was asked for the file's bytes before this
};

// Downloads `url` with `transfer` into `localPath` through a FileSink (the transfer's limits
// give the free-space reserve). When the file cannot be created the download fails before
// anything is sent. After a failure `written` names nothing the caller should use; after
// TransferOk its digest is the file's, without the file being read again; so is `strong`'s
// message when given. `limit`, when given, bounds the body (FileSink::LimitTo) and is the
// transfer's stated size (HttpTransfer::Download).
net::TransferResult DownloadToFile(net::HttpTransfer& transfer, const std::string& url,
                                   const std::string& localPath,
                                   net::DownloadProgress* progress = nullptr,
                                   digest::Md5Context* written = nullptr,
                                   digest::Sha256* strong = nullptr,
                                   std::optional<std::uint64_t> limit = std::nullopt);

// The same into a sink of the caller's that writes `localPath`, so that it can wrap the
// FileSink; with `range`, from that byte on, and with `statedSize`, no larger than that
// (HttpTransfer::Download).
net::TransferResult DownloadToSink(net::HttpTransfer& transfer, const std::string& url,
                                   FileSink& file, net::ByteSink& sink,
                                   net::DownloadProgress* progress,
                                   const std::optional<platform::RequestBounds::Range>& range,
                                   std::optional<std::uint64_t> statedSize = std::nullopt);

}  // namespace update
