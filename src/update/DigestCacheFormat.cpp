#include "update/DigestCacheFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "digest/HexText.h"
#include "digest/Md5Digest.h"

namespace update {

namespace {

constexpr char kMagic[] = "merovel digests\n";
// Leaves out the literal's terminating zero, so 16 bytes are written and compared.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kChecksumSize = 16;
// A record without its key: the length of the key, five numbers, the flags and the MD5.
constexpr std::size_t kRecordFixedSize = 2 + 5 * 8 + 1 + 16;
constexpr unsigned char kRacyFlag = 1;

// Low byte first whatever the machine's own order: 0x0102 in 2 bytes becomes 02 01. Bytes of
// `value` above the given width are dropped without a sign, so it must fit.
void PutInteger(std::string& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

Md5Bytes ChecksumOf(std::string_view bytes) {
  digest::Md5Digest md5;
  digest::Md5Context context;
  md5.Init(context);
  md5.Update(context, reinterpret_cast<const unsigned char*>(bytes.data()),
             static_cast<std::uint32_t>(bytes.size()));
  unsigned char sum[digest::Md5Digest::kDigestSize];
  md5.Final(sum, context);
  Md5Bytes out;
  std::memcpy(out.data(), sum, out.size());
  return out;
}

// Reads the cache's fields in order; any read past the end leaves it failed for good.
class Cursor {
 public:
  // Keeps only a view: the bytes must outlive the cursor.
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - at_; }
  // Gives 0 once the cursor has failed, so a caller can read several fields in a row and ask ok()
  // once before using them.
  std::uint64_t Integer(std::size_t bytes) {
    if (!Need(bytes)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      // By way of unsigned char: where char is signed, a byte of 0xFF would otherwise widen to all
      // ones and spoil the higher bytes.
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += bytes;
    return value;
  }
  std::string_view Bytes(std::size_t count) {
    if (!Need(count)) return {};
    const std::string_view out = bytes_.substr(at_, count);
    at_ += count;
    return out;
  }

 private:
  // Compares with what is left rather than adding to at_, so a huge count cannot wrap around. at_
  // moves only after this succeeds, which keeps left() from going below zero.
  bool Need(std::size_t count) {
    if (!ok_ || count > left()) ok_ = false;
    return ok_;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Uppercase digits give -1 as well, so a digest has just one accepted spelling.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The count goes into the header before any record exists and is not corrected later: if it
// differs from the number of Add calls, Open refuses the result. `keyBytes` only sizes the buffer.
DigestCacheWriter::DigestCacheWriter(const DigestCacheHeader& header, std::size_t count,
                                     std::size_t keyBytes) {
  out_.reserve(kMagicSize + 4 + 4 + header.folder.size() + 8 + 8 + 8 + 4 + keyBytes +
               count * kRecordFixedSize + kChecksumSize);
  out_.append(kMagic, kMagicSize);
  PutInteger(out_, kVersion, 4);
  PutInteger(out_, header.folder.size(), 4);
  out_ += header.folder;
  PutInteger(out_, header.folderVolume, 8);
  PutInteger(out_, header.folderFile, 8);
  PutInteger(out_, static_cast<std::uint64_t>(header.lastFullVerification), 8);
  PutInteger(out_, count, 4);
}

void DigestCacheWriter::Add(std::string_view key, const DigestRecord& record) {
  PutInteger(out_, key.size(), 2);
  out_ += key;
  const platform::FileIdentity& id = record.identity;
  PutInteger(out_, id.size, 8);
  PutInteger(out_, static_cast<std::uint64_t>(id.modified), 8);
  PutInteger(out_, static_cast<std::uint64_t>(id.changed), 8);
  PutInteger(out_, id.volume, 8);
  PutInteger(out_, id.file, 8);
  out_ += static_cast<char>(record.racy ? kRacyFlag : 0);
  out_.append(reinterpret_cast<const char*>(record.md5.data()), record.md5.size());
}

std::string DigestCacheWriter::Finish() {
  // Covers everything appended so far, so it has to come last. The buffer is then moved out, and
  // the writer cannot be used for a second cache.
  const Md5Bytes sum = ChecksumOf(out_);
  out_.append(reinterpret_cast<const char*>(sum.data()), sum.size());
  return std::move(out_);
}

std::string EncodeDigestCache(const DigestCacheHeader& header, const DigestRecords& records) {
  std::size_t keyBytes = 0;
  for (const auto& entry : records) keyBytes += entry.first.size();
  DigestCacheWriter writer(header, records.size(), keyBytes);
  for (const auto& [key, record] : records) writer.Add(key, record);
  return writer.Finish();
}

void DigestCacheView::Clear() {
  bytes_ = std::string();
  offsets_ = std::vector<std::uint32_t>();
}

bool DigestCacheView::Open(std::string bytes, DigestCacheHeader& header) {
  Clear();
  header = DigestCacheHeader();
  // Offsets are 32 bits: a larger cache is none the launcher wrote.
  if (bytes.size() < kMagicSize + kChecksumSize || bytes.size() > UINT32_MAX ||
      bytes.compare(0, kMagicSize, std::string_view(kMagic, kMagicSize)) != 0) {
    return false;
  }
  const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - kChecksumSize);
  const Md5Bytes sum = ChecksumOf(body);
  if (std::memcmp(sum.data(), bytes.data() + body.size(), kChecksumSize) != 0) return false;

  Cursor in(body.substr(kMagicSize));
  if (in.Integer(4) != kVersion) return false;
  // Filled apart from `header`, which must stay empty if a later check fails.
  DigestCacheHeader read;
  read.folder = std::string(in.Bytes(static_cast<std::size_t>(in.Integer(4))));
  read.folderVolume = in.Integer(8);
  read.folderFile = in.Integer(8);
  read.lastFullVerification = static_cast<std::int64_t>(in.Integer(8));
  const std::uint64_t count = in.Integer(4);
  // Each record takes room: a count the bytes cannot hold is no cache, whatever it claims.
  if (!in.ok() || count > in.left() / kRecordFixedSize) return false;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    // The cursor began after the magic but ends where the body ends, so this is the position from
    // the start of the whole cache. With an empty folder the first record starts at 52; if its key
    // has 3 bytes, the next starts at 52 + 59 + 3 = 114.
    offsets.push_back(static_cast<std::uint32_t>(body.size() - in.left()));
    in.Bytes(static_cast<std::size_t>(in.Integer(2)));
    in.Bytes(5 * 8);
    const std::uint64_t flags = in.Integer(1);
    in.Bytes(16);
    if (!in.ok() || (flags & ~static_cast<std::uint64_t>(kRacyFlag)) != 0) return false;
  }
  // Nothing may follow the last record: bytes beyond it are no part of a cache written here.
  if (!in.ok() || in.left() != 0) return false;
  header = std::move(read);
  // Must precede the sort, whose comparison reads keys through bytes_.
  bytes_ = std::move(bytes);
  offsets_ = std::move(offsets);
  // Ordered by key, records of one key in the order written; then only the last of each.
  // Sorted in place (offsets grow with the order written), so no second array is made.
  std::sort(offsets_.begin(), offsets_.end(), [this](std::uint32_t a, std::uint32_t b) {
    const std::string_view keyA = KeyAt(a), keyB = KeyAt(b);
    return keyA != keyB ? keyA < keyB : a < b;
  });
  // An offset is skipped when its right neighbour has the same key. Keys a, a, b at 52, 112, 172
  // leave 112 and 172. `kept` never passes `i`, so no unread offset is overwritten.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    if (i + 1 < offsets_.size() && KeyAt(offsets_[i]) == KeyAt(offsets_[i + 1])) continue;
    offsets_[kept++] = offsets_[i];
  }
  offsets_.resize(kept);
  return true;
}

// The result points into bytes_ and is good only until the next Open or Clear.
std::string_view DigestCacheView::KeyAt(std::uint32_t offset) const {
  Cursor in(std::string_view(bytes_).substr(offset));
  return in.Bytes(static_cast<std::size_t>(in.Integer(2)));
}

std::size_t DigestCacheView::Find(std::string_view key) const {
  const auto found = std::lower_bound(offsets_.begin(), offsets_.end(), key,
                                      [this](std::uint32_t offset, std::string_view wanted) {
                                        return KeyAt(offset) < wanted;
                                      });
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end.
  if (found == offsets_.end() || KeyAt(*found) != key) return npos;
  return static_cast<std::size_t>(found - offsets_.begin());
}

std::string_view DigestCacheView::Key(std::size_t index) const { return KeyAt(offsets_[index]); }

// Needs an index below Size(), which is not checked. Open has already walked this record to its
// end, so these reads cannot run short.
DigestRecord DigestCacheView::Record(std::size_t index) const {
  Cursor in(std::string_view(bytes_).substr(offsets_[index]));
  in.Bytes(static_cast<std::size_t>(in.Integer(2)));
  DigestRecord record;
  record.identity.size = in.Integer(8);
  record.identity.modified = static_cast<std::int64_t>(in.Integer(8));
  record.identity.changed = static_cast<std::int64_t>(in.Integer(8));
  record.identity.volume = in.Integer(8);
  record.identity.file = in.Integer(8);
  record.racy = (in.Integer(1) & kRacyFlag) != 0;
  const std::string_view md5 = in.Bytes(record.md5.size());
  std::memcpy(record.md5.data(), md5.data(), record.md5.size());
  return record;
}

bool DecodeDigestCache(std::string_view bytes, DigestCacheHeader& header, DigestRecords& records) {
  records.clear();
  DigestCacheView view;
  if (!view.Open(std::string(bytes), header)) return false;
  records.reserve(view.Size());
  for (std::size_t i = 0; i < view.Size(); ++i) {
    // Keys are copied because the view dies with this function. Each is unique by now, so emplace
    // drops none.
    records.emplace(std::string(view.Key(i)), view.Record(i));
  }
  return true;
}

bool DigestTextToBytes(std::string_view text, Md5Bytes& bytes) {
  if (text.size() != 2 * bytes.size()) return false;
  // Built apart so that `bytes` is untouched when a character further on is bad.
  Md5Bytes out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "a3" gives 10 << 4 | 3 = 163.
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  bytes = out;
  return true;
}

std::string DigestBytesToText(const Md5Bytes& bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  digest::AppendHex(text, bytes.data(), bytes.size());
  return text;
}

}  // namespace update
