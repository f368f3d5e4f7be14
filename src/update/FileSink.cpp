#include "update/FileSink.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/FileSystem.h"

namespace update {

namespace {

// Chunks reach the file in fewer, larger writes.
constexpr std::size_t kFileBufferSize = 64 * 1024;

// A download that grows past this is digested on a thread of its own from then on, in blocks
// of many reads: below it, starting the thread would cost more than it saves.
constexpr std::uint64_t kBackgroundDigestFrom = 1 << 20;
constexpr std::size_t kDigestBlockSize = 8 * net::kDownloadChunkSize;

// A file being downloaded is handed to the disk every so often, so that the barrier before
// the commit does not find all of a large file still waiting in the cache.
constexpr std::uint64_t kWritebackInterval = 8 << 20;

}  // namespace

FileSink::FileSink(const std::string& localPath, std::uint64_t freeSpaceReserve,
                   digest::Md5Context* written, std::uint64_t kept)
    : path_(localPath), reserve_(freeSpaceReserve), kept_(kept), written_(written) {
  if (written_ != nullptr) md5_.Init(*written_);
  fileBuffer_.reset(new char[kFileBufferSize]);
  // Appending: what the file holds stays until a body from byte 0 says otherwise. Opened as
  // the launcher's own file: a link, or a file with another hard link, at the name is never
  // written through, since its other name may lie outside the program folder.
  file_.reset(platform::OpenOwnFile(localPath, kept_ > 0 ? platform::OwnFileMode::Append
                                                         : platform::OwnFileMode::Truncate));
  if (file_ != nullptr) std::setvbuf(file_.get(), fileBuffer_.get(), _IOFBF, kFileBufferSize);
}

FileSink::~FileSink() {
  // A download that ended early: its file keeps what was written, and its digest is dropped.
  background_.reset();
}

platform::StepResult FileSink::Begin(const net::BodyStart& start) {
  const std::optional<std::uint64_t>& announced = start.announced;
  if (start.offset != 0 && start.offset != kept_) {
    return platform::StepFailed("a body from byte " + std::to_string(start.offset) +
                                " does not continue the " + std::to_string(kept_) + " bytes kept");
  }
  if (start.offset == 0 && kept_ > 0) {
    // The whole body after all: the kept bytes go.
    file_.reset();
    kept_ = 0;
    file_.reset(platform::OpenOwnFile(path_, platform::OwnFileMode::Truncate));
    if (file_ == nullptr) return platform::StepFailed({});
    std::setvbuf(file_.get(), fileBuffer_.get(), _IOFBF, kFileBufferSize);
  }
  if (kept_ > 0) {
    if (platform::StepResult digested = DigestKept(); !digested.Ok()) return digested;
  }
  // An announced body must fit the free space; one of unknown length must leave the reserve;
  // either counts what the process's other writers may still write, and what may still sit in
  // buffers unwritten.
  if (limit_ && announced && *announced > *limit_ - received_) {
    return platform::StepFailed("announced larger than its stated size");
  }
  room_.emplace(path_, announced, reserve_, net::kDownloadChunkSize + kFileBufferSize);
  // Before a byte is read.
  return announced ? Fits(0) : platform::StepDone();
}

platform::StepResult FileSink::DigestKept() {
  const platform::UniqueFile kept(platform::OpenOwnFile(path_, platform::OwnFileMode::Read));
  if (kept == nullptr) return platform::StepFailed("the kept bytes cannot be read");
  std::unique_ptr<char[]> block(new char[kFileBufferSize]);
  std::uint64_t read = 0;
  while (read < kept_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kFileBufferSize, kept_ - read));
    const std::size_t got = std::fread(block.get(), 1, want, kept.get());
    if (got == 0) break;
    if (written_ != nullptr) {
      md5_.Update(*written_, reinterpret_cast<const unsigned char*>(block.get()),
                  static_cast<std::uint32_t>(got));
    }
    if (strong_ != nullptr) strong_->Update(block.get(), got);
    read += got;
  }
  if (read != kept_) return platform::StepFailed("the kept bytes cannot be read");
  received_ = kept_;
  // The kept bytes are on the disk already; only what comes now is handed to it.
  writtenBack_ = kept_;
  return platform::StepDone();
}

char* FileSink::Space(std::size_t size) {
  if (background_) return space_ = background_->Space(size);
  if (chunkSize_ < size) {
    chunk_.reset(new char[size]);
    chunkSize_ = size;
  }
  return space_ = chunk_.get();
}

platform::StepResult FileSink::Fits(std::uint64_t count) {
  switch (room_ ? room_->Before(count) : platform::WriteRoom::Verdict::Fits) {
    case platform::WriteRoom::Verdict::Fits: return platform::StepDone();
    case platform::WriteRoom::Verdict::TooLarge:
      return platform::StepFailed(count == 0 ? "announced larger than the free space"
                                             : "no longer fits the free space");
    case platform::WriteRoom::Verdict::BelowReserve:
      return platform::StepFailed("would leave less than the free-space reserve");
  }
  return platform::StepFailed("no room on the disk");
}

platform::StepResult FileSink::Take(std::size_t count) {
  if (limit_ && count > *limit_ - received_) {
    return platform::StepFailed("larger than its stated size");
  }
  if (platform::StepResult fits = Fits(count); !fits.Ok()) return fits;
  if (std::fwrite(space_, 1, count, file_.get()) != count) return WriteFailed();
  received_ += count;
  if (received_ - writtenBack_ >= 2 * kWritebackInterval) {
    // One interval behind, so pages still being filled are not written twice.
    platform::StartWriteback(file_.get(), writtenBack_, kWritebackInterval);
    writtenBack_ += kWritebackInterval;
  }
  // Digested while it is still in memory: the file is never read back for it.
  if (strong_ != nullptr) strong_->Update(space_, count);
  if (background_) {
    background_->Add(count);
  } else if (written_ != nullptr) {
    md5_.Update(*written_, reinterpret_cast<const unsigned char*>(space_),
                static_cast<std::uint32_t>(count));
    if (received_ >= kBackgroundDigestFrom) {
      try {
        background_.emplace(*written_, kDigestBlockSize);
      } catch (const std::system_error&) {
        // No thread to be had: the rest is digested here, as small downloads are.
      }
    }
  }
  return platform::StepDone();
}

platform::StepResult FileSink::End() {
  if (std::fflush(file_.get()) != 0) return WriteFailed();
  if (background_) background_->Finish();
  // The last buffered bytes reach the disk only here; a full disk shows now or never.
  return platform::CloseStream(file_) ? platform::StepDone() : WriteFailed();
}

platform::StepResult FileSink::WriteFailed() const {
  // Named here: the file may be a kept download's rather than the slot's temporary, and only
  // the failed call still knows the system's reason.
  return platform::StepFailed(path_ + " cannot be written: " + platform::LastErrorText());
}

net::TransferResult DownloadToFile(net::HttpTransfer& transfer, const std::string& url,
                                   const std::string& localPath, net::DownloadProgress* progress,
                                   digest::Md5Context* written, digest::Sha256* strong,
                                   std::optional<std::uint64_t> limit) {
  FileSink sink(localPath, transfer.Limits().freeSpaceReserve, written);
  sink.AlsoDigest(strong);
  if (limit) sink.LimitTo(*limit);
  return DownloadToSink(transfer, url, sink, sink, progress, std::nullopt, limit);
}

net::TransferResult DownloadToSink(net::HttpTransfer& transfer, const std::string& url,
                                   FileSink& file, net::ByteSink& sink,
                                   net::DownloadProgress* progress,
                                   const std::optional<platform::RequestBounds::Range>& range,
                                   std::optional<std::uint64_t> statedSize) {
  // Nothing to write into is a failed download, not an empty one; no request is made.
  if (!file.IsOpen()) return {net::TransferFailed, {}};
  return transfer.Download(url, sink, progress, range, statedSize);
}

}  // namespace update
