#include "update/PartialDownload.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "digest/Sha256.h"
#include "manifest/InstallationNames.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFile.h"
#include "update/PlantedObjects.h"

namespace update {

namespace {

constexpr std::string_view kRecordHeader = "merovel-partial 1";
constexpr std::string_view kRecordEnd = "end";
constexpr std::string_view kDataSuffix = ".dat";
constexpr std::string_view kRecordSuffix = ".txt";
// Hex digits of the target key's SHA-256 in a name: two targets would share a kept download
// only by a collision of 64 bits.
constexpr std::size_t kNameDigits = 16;

// A value that could not stand on a line of its own, or be sent back in a header, is refused.
bool OnOneLine(std::string_view value) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The record as text, and back; none for text that is not a whole record (a write cut short
// included).
std::string FormatPartialRecord(const PartialRecord& record) {
  std::string text(kRecordHeader);
  text += "\nurl " + record.url;
  text += "\nmd5 " + record.md5;
  text += "\nsha256 " + record.sha256;
  text += "\ntotal " + std::to_string(record.total);
  text += "\nvalidator " + record.validator;
  text += "\n";
  text += kRecordEnd;
  text += "\n";
  return text;
}

std::optional<PartialRecord> ParsePartialRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 7 || lines[0] != kRecordHeader || lines[6] != kRecordEnd) {
    return std::nullopt;
  }
  const auto value = [&lines](std::size_t at, std::string_view key) -> std::optional<std::string> {
    const std::string_view line = lines[at];
    if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key ||
        line[key.size()] != ' ') {
      return std::nullopt;
    }
    return std::string(line.substr(key.size() + 1));
  };
  PartialRecord record;
  const auto url = value(1, "url");
  const auto md5 = value(2, "md5");
  const auto sha256 = value(3, "sha256");
  const auto total = value(4, "total");
  const auto validator = value(5, "validator");
  if (!url || !md5 || !sha256 || !total || !validator || url->empty() || total->empty() ||
      !OnOneLine(*validator)) {
    return std::nullopt;
  }
  const char* const last = total->data() + total->size();
  if (std::from_chars(total->data(), last, record.total).ptr != last || record.total == 0) {
    return std::nullopt;
  }
  record.url = *url;
  record.md5 = *md5;
  record.sha256 = *sha256;
  record.validator = *validator;
  return record;
}

}  // namespace

std::string PartialStem(std::string_view targetKey) {
  digest::Sha256 sha256;
  sha256.Update(targetKey.data(), targetKey.size());
  return std::string(names::kPartialStem) + sha256.FinalHex().substr(0, kNameDigits);
}

namespace {

// Exactly a kept download's file as this launcher names it: the stem, 16 lower-case hex digits
// and one of the two suffixes. Only such a name is pruned.
bool IsPartialFileName(std::string_view name) {
  const std::string_view stem = names::NameInDataFolder(names::kPartialStem);
  if (name.size() != stem.size() + kNameDigits + kDataSuffix.size() ||
      name.substr(0, stem.size()) != stem) {
    return false;
  }
  for (const char c : name.substr(stem.size(), kNameDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view suffix = name.substr(stem.size() + kNameDigits);
  return suffix == kDataSuffix || suffix == kRecordSuffix;
}

}  // namespace

PartialDownload::PartialDownload(std::string_view targetKey) {
  const std::string stem = PartialStem(targetKey);
  dataPath_ = stem + std::string(kDataSuffix);
  recordPath_ = stem + std::string(kRecordSuffix);
}

std::optional<platform::RequestBounds::Range> PartialDownload::Find(
    const PartialRecord& wanted) const {
  std::string text;
  std::optional<PartialRecord> record;
  // A regular file of its own at the name itself only (ReadOwnFile follows no link, refuses a
  // file with another hard link and waits on nothing), and never more of it than a record is.
  if (platform::ReadOwnFile(recordPath_, text, kLongestPartialRecord) == platform::ReadResult::Ok) {
    record = ParsePartialRecord(text);
  }
  platform::FileIdentity identity;
  // Only a regular file at the name itself with no other name, never what a link there leads
  // to, nor a file a hard link shares with a name outside.
  const bool kept = platform::ObjectAt(dataPath_) == platform::ObjectKind::File &&
                    platform::IdentityOfFile(dataPath_, identity);
  if (!record || !kept || record->url != wanted.url || record->md5 != wanted.md5 ||
      record->sha256 != wanted.sha256 || identity.size == 0 || identity.size >= record->total) {
    Discard();
    return std::nullopt;
  }
  return platform::RequestBounds::Range{identity.size, record->validator};
}

bool PartialDownload::Record(const PartialRecord& record) const {
  // Whatever stands at the name goes first, a link included, so the record is a file of ours.
  platform::RemoveFile(recordPath_);
  const std::string text = FormatPartialRecord(record);
  // One that Find would not read back keeps nothing.
  if (text.size() > kLongestPartialRecord) return false;
  platform::UniqueFile file(platform::OpenOwnFile(recordPath_, platform::OwnFileMode::Truncate));
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  if (!platform::CloseStream(file) || !written) {
    platform::RemoveFile(recordPath_);
    return false;
  }
  return true;
}

void PartialDownload::DropRecord() const { platform::RemoveFile(recordPath_); }

void PartialDownload::Discard() const {
  platform::RemoveFile(recordPath_);
  platform::RemoveFile(dataPath_);
}

void PrunePartials(const std::unordered_set<std::string>& inUse) {
  const std::string folder = names::kDataFolder;
  for (const std::string& name : platform::FolderNames(folder)) {
    if (!IsPartialFileName(name)) continue;
    std::string stem = folder + "\\" + name;
    stem.resize(stem.size() - kDataSuffix.size());
    if (inUse.count(stem) == 0) platform::RemoveFile(folder + "\\" + name);
  }
}

void BoundPartials(std::uint64_t reserve, PassLog& log) {
  const std::string folder = names::kDataFolder;
  struct Kept {
    std::string stem;
    platform::FileIdentity data;
  };
  std::vector<Kept> kept;
  for (const std::string& name : platform::FolderNames(folder)) {
    if (!IsPartialFileName(name)) continue;
    const std::string path = folder + "\\" + name;
    if (const std::string note = ClearPlantedObject(path); !note.empty()) log.Note(note);
    platform::FileIdentity identity;
    if (name.ends_with(kDataSuffix) && platform::ObjectAt(path) == platform::ObjectKind::File &&
        platform::IdentityOfFile(path, identity)) {
      kept.push_back({path.substr(0, path.size() - kDataSuffix.size()), identity});
    }
  }
  // The oldest last, so that they come off the back.
  std::sort(kept.begin(), kept.end(),
            [](const Kept& a, const Kept& b) { return a.data.modified > b.data.modified; });
  std::uint64_t total = 0;
  for (const Kept& k : kept) total += k.data.size;
  // A size the system cannot tell bounds nothing; the reserve still does.
  const std::int64_t volume = platform::VolumeSize(folder);
  const std::uint64_t share =
      volume > 0 ? static_cast<std::uint64_t>(volume / kKeptDownloadsShare) : UINT64_MAX;
  while (!kept.empty()) {
    std::string why;
    if (total > share) {
      why = "kept downloads may take 1/" + std::to_string(kKeptDownloadsShare) + " of the disk (" +
            std::to_string(share) + " bytes) and took " + std::to_string(total);
    } else if (const std::int64_t free = platform::FreeSpace(folder);
               free >= 0 && static_cast<std::uint64_t>(free) < reserve) {
      // Looked at after each removal: a sparse file frees less than its size.
      why = "only " + std::to_string(free) + " bytes are free, less than the reserve of " +
            std::to_string(reserve);
    } else {
      break;
    }
    const Kept& oldest = kept.back();
    platform::RemoveFile(oldest.stem + std::string(kRecordSuffix));
    platform::RemoveFile(oldest.stem + std::string(kDataSuffix));
    log.Note(oldest.stem + std::string(kDataSuffix) + ", a kept download of " +
             std::to_string(oldest.data.size) + " bytes, removed: " + why);
    total -= oldest.data.size;
    kept.pop_back();
  }
}

platform::StepResult RecordingSink::Begin(const net::BodyStart& start) {
  recorded_ = false;
  continued_ = start.offset > 0;
  identity_.validator = start.validator;
  if (start.total && *start.total >= kKeptDownloadFrom && OnOneLine(start.validator)) {
    identity_.total = *start.total;
    recorded_ = partial_.Record(identity_);
  } else {
    partial_.DropRecord();
  }
  return Noted(file_.Begin(start));
}

}  // namespace update
