// A whole-file download broken off (the line lost, the launcher killed, the machine turned off)
// is kept in the data folder with what identifies it, so that the next start continues it with
// a range instead of starting over. One per target, named after its TargetKey:
// "data\launcher-partial-<16 hex>.dat" holds the bytes as the server sent them, and
// "data\launcher-partial-<16 hex>.txt" the record: the URL, the entry's MD5 and SHA-256 (from the
// release index, when there is one), the whole resource's size and its validator (ETag or
// Last-Modified, sent back as If-Range).
//
// The record is written before the first byte of a body, so kept bytes never outlive what
// identifies them; kept bytes are continued only for the same URL and digests, as a regular file
// shorter than the size recorded. Nothing kept is ever installed as it stands: the continued
// download is verified like any other, and one that differs is started over. Downloads too small
// to be worth continuing keep nothing.
//
// Threads: one object per download, on its thread; PrunePartials on the walking thread once the
// downloads are over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "net/ByteSink.h"
#include "platform/HttpClient.h"
#include "update/PassLog.h"

namespace update {

// A download of fewer bytes than this is not kept when it breaks off: starting it over costs
// less than the record's write on every download.
inline constexpr std::uint64_t kKeptDownloadFrom = 256 * 1024;

// The longest record written or read: far above what a URL, two digests, a size and a
// validator take. A longer file under a record's name is none of the launcher's, and is not
// read into memory to find that out; a validator too long for it keeps nothing.
inline constexpr std::size_t kLongestPartialRecord = 4096;

// The share of their file system that kept downloads may take together: one part in this
// many of its size. Past it (or when the free space is below the reserve) the oldest go.
inline constexpr std::int64_t kKeptDownloadsShare = 4;

// What identifies the bytes kept.
struct PartialRecord {
  std::string url;
  std::string md5;     // the manifest entry's, as the manifest gives it
  std::string sha256;  // the release index's for the entry, or empty
  std::uint64_t total = 0;
  std::string validator;  // empty: none was given

  bool operator==(const PartialRecord&) const = default;
};

class PartialDownload {
 public:
  // The kept download of the target whose TargetKey is `targetKey`.
  explicit PartialDownload(std::string_view targetKey);

  // The names of its two files.
  const std::string& DataPath() const { return dataPath_; }
  const std::string& RecordPath() const { return recordPath_; }

  // The range that continues the bytes kept for `wanted` (its URL and digests; its total and
  // validator are the record's): its `from` is how many bytes are kept. None, with whatever
  // lay under these names removed, when nothing kept can be continued.
  std::optional<platform::RequestBounds::Range> Find(const PartialRecord& wanted) const;

  // Writes the record, replacing any; false (with none left) when it cannot be written.
  bool Record(const PartialRecord& record) const;
  // Removes the record, so that the bytes are no longer taken for a kept download.
  void DropRecord() const;
  // Removes both files.
  void Discard() const;

 private:
  std::string dataPath_;
  std::string recordPath_;
};

// The stem of the kept download of the target whose TargetKey is `targetKey`.
std::string PartialStem(std::string_view targetKey);

// Removes every kept download in the data folder whose stem is not in `inUse`; the files of an
// unreadable or malformed record go too. Bounds what is kept to the entries a walk of the whole
// file list still had to download.
void PrunePartials(const std::unordered_set<std::string>& inUse);

// Holds the kept downloads in the data folder to what the launcher may keep, each removal
// noted in `log` once: whatever stands under a kept download's name and is no regular file of
// the launcher's own (a link, a file with another hard link, a FIFO, a folder) goes as
// ClearPlantedObject clears it; then, oldest data first (by the time its bytes last grew),
// whole kept downloads go until together they take no more than 1/kKeptDownloadsShare of the
// file system's size and the free space is at least `reserve`. For the start of a pass, before
// any download reads what is kept, and its end, once nothing more is written.
void BoundPartials(std::uint64_t reserve, PassLog& log);

// The sink of a download that may be kept: writes the record as the body begins (when the body
// is worth keeping and its whole size is known; otherwise none is left), then hands every call
// to `file`.
class RecordingSink final : public net::ByteSink {
 public:
  // `recordStands`: the bytes `file` holds already are a kept download's, with its record.
  RecordingSink(net::ByteSink& file, const PartialDownload& partial, PartialRecord identity,
                bool recordStands)
      : file_(file), partial_(partial), identity_(std::move(identity)), recorded_(recordStands) {}

  platform::StepResult Begin(const net::BodyStart& start) override;
  char* Space(std::size_t size) override { return file_.Space(size); }
  platform::StepResult Take(std::size_t count) override { return Noted(file_.Take(count)); }
  platform::StepResult End() override { return Noted(file_.End()); }

  // Whether the bytes written are worth keeping for the next start: a record stands for them,
  // and the download ended because of the line, not because the disk refused them (bytes that
  // hold the space a full disk lacks are not kept). A kept download whose server could not be
  // reached, or answered with an error, stays as it was.
  bool Keep() const { return recorded_ && !refused_; }
  // Whether the body continued the bytes kept, rather than starting at byte 0.
  bool Continued() const { return continued_; }

 private:
  platform::StepResult Noted(platform::StepResult step) {
    if (!step.Ok()) refused_ = true;
    return step;
  }

  net::ByteSink& file_;
  const PartialDownload& partial_;
  PartialRecord identity_;
  bool recorded_ = false;
  bool continued_ = false;
  bool refused_ = false;
};

}  // namespace update
