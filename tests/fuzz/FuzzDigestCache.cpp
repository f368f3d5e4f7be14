// The digest cache as a start reads it from data/. The input is taken twice: as it stands,
// and with its last 16 bytes replaced by the checksum of the rest, so that the records behind
// the checksum are reached at all. A cache that opens must read the same through both readers,
// find each of its keys at its own place and no other key, and be written back to a cache
// that reads the same again; one bit changed, a byte cut off or one added and it is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "digest/Md5Digest.h"
#include "update/DigestCacheFormat.h"

namespace {

bool SameHeader(const update::DigestCacheHeader& a, const update::DigestCacheHeader& b) {
  return a.folder == b.folder && a.folderVolume == b.folderVolume && a.folderFile == b.folderFile &&
         a.lastFullVerification == b.lastFullVerification;
}

bool SameRecord(const update::DigestRecord& a, const update::DigestRecord& b) {
  return a.identity == b.identity && a.md5 == b.md5 && a.racy == b.racy;
}

// The number of records a cache says it holds, which counts records of one key twice.
std::size_t RecordCount(const std::string& bytes, const update::DigestCacheHeader& header) {
  const std::size_t at = 16 + 4 + 4 + header.folder.size() + 3 * 8;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    count |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
  }
  return count;
}

bool Opens(const std::string& bytes) {
  update::DigestCacheView view;
  update::DigestCacheHeader header;
  const bool opened = view.Open(bytes, header);
  if (!opened && (view.Size() != 0 || !header.folder.empty())) std::abort();
  return opened;
}

void Check(const std::string& bytes, std::size_t flipAt) {
  update::DigestCacheView view;
  update::DigestCacheHeader header;
  update::DigestRecords records;
  update::DigestCacheHeader decodedHeader;
  const bool opened = view.Open(bytes, header);
  if (opened != update::DecodeDigestCache(bytes, decodedHeader, records)) std::abort();
  if (!opened) {
    if (view.Size() != 0 || !records.empty()) std::abort();
    return;
  }
  if (!SameHeader(header, decodedHeader) || records.size() != view.Size()) std::abort();

  std::size_t keyBytes = 0;
  for (std::size_t i = 0; i < view.Size(); ++i) {
    const std::string_view key = view.Key(i);
    keyBytes += key.size();
    if (i > 0 && !(view.Key(i - 1) < key)) std::abort();  // ordered, each key once
    if (view.Find(key) != i) std::abort();
    const auto decoded = records.find(std::string(key));
    if (decoded == records.end() || !SameRecord(decoded->second, view.Record(i))) std::abort();
    // A key one byte longer or shorter is another key.
    const std::string longer = std::string(key) + '\0';
    if (records.count(longer) == 0 && view.Find(longer) != update::DigestCacheView::npos) {
      std::abort();
    }
  }

  // Written again, record by record, it reads the same.
  update::DigestCacheWriter writer(header, view.Size(), keyBytes);
  for (std::size_t i = 0; i < view.Size(); ++i) writer.Add(view.Key(i), view.Record(i));
  const std::string written = writer.Finish();
  // Only records of a key written again make a cache longer than its records need, so without
  // them it is as long as what it reads to: no byte of it goes unread.
  if (written.size() > bytes.size() ||
      (RecordCount(bytes, header) == view.Size() && written.size() != bytes.size())) {
    std::abort();
  }
  update::DigestCacheHeader againHeader;
  update::DigestRecords again;
  if (!update::DecodeDigestCache(written, againHeader, again) || !SameHeader(againHeader, header) ||
      again.size() != records.size()) {
    std::abort();
  }
  for (const auto& [key, record] : records) {
    const auto found = again.find(key);
    if (found == again.end() || !SameRecord(found->second, record)) std::abort();
  }
  if (update::EncodeDigestCache(header, records).size() != written.size()) std::abort();

  std::string flipped = bytes;
  flipped[flipAt % flipped.size()] ^= static_cast<char>(1u << (flipAt / flipped.size() % 8));
  std::string cut = bytes;
  cut.pop_back();
  if (Opens(flipped) || Opens(cut) || Opens(bytes + '\0')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t flipAt = size > 0 ? data[0] * 131u + data[size - 1] : 0;
  Check(bytes, flipAt);
  if (bytes.size() < 16) return 0;

  const std::size_t body = bytes.size() - 16;
  digest::Md5Digest md5;
  digest::Md5Context context;
  md5.Init(context);
  md5.Update(context, reinterpret_cast<const unsigned char*>(bytes.data()),
             static_cast<std::uint32_t>(body));
  unsigned char sum[digest::Md5Digest::kDigestSize];
  md5.Final(sum, context);
  std::memcpy(bytes.data() + body, sum, sizeof sum);
  Check(bytes, flipAt);
  return 0;
}
