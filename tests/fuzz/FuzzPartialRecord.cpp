// The record of a kept download, as the next start finds it in data/ of a private program
// folder. Two ways in: the input's own bytes as the record beside kept bytes of some length,
// looked up for the URL and digests the input also gives; and a record written by the
// launcher for values from the input, looked up for those values again. A kept download is
// continued only from a record the writer could have made for exactly what is wanted, from
// the kept bytes' end and below the whole size it recorded; whatever is not continued leaves
// no file behind, and nothing lands outside data/.
#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "update/PartialDownload.h"

namespace {

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) std::abort();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// The private program folder, made once and kept as the current directory.
const std::string& Root() {
  static const std::string root = [] {
    char folder[] = "/tmp/merovel-fuzz-partial-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0 || ::mkdir("data", 0755) != 0) {
      std::abort();
    }
    return std::string(folder);
  }();
  return root;
}

// The launcher's names use the system's separator; this side of the target looks with '/'.
std::string OnDisk(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(OnDisk(path).c_str(), "wb");
  if (file == nullptr) std::abort();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

bool OneLine(std::string_view value) { return value.find('\n') == std::string_view::npos; }

bool HeaderSafe(std::string_view value) {
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `text` is a record the writer makes for `wanted` with some validator and total:
// the fixed lines around them, the validator a header may carry, the total a decimal.
bool WriterCouldMake(std::string_view text, const update::PartialRecord& wanted,
                     const platform::RequestBounds::Range& range, std::uint64_t& total) {
  const std::string head = "merovel-partial 1\nurl " + wanted.url + "\nmd5 " + wanted.md5 +
                           "\nsha256 " + wanted.sha256 + "\ntotal ";
  const std::string tail = "\nvalidator " + range.ifRange + "\nend\n";
  if (!text.starts_with(head) || !text.ends_with(tail) || text.size() < head.size() + tail.size()) {
    return false;
  }
  std::string_view digits = text.substr(head.size(), text.size() - head.size() - tail.size());
  if (!IsDecimal(digits)) return false;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 20) return false;
  errno = 0;
  total = std::strtoull(std::string(digits).c_str(), nullptr, 10);
  if (errno != 0) return false;
  return HeaderSafe(range.ifRange);
}

void CheckLeftBehind(bool continued) {
  if (Names(Root()) != std::set<std::string>{"data"}) std::abort();
  // Nothing that is not continued stays.
  if (!continued && !Names(Root() + "/data").empty()) std::abort();
}

void Clear() {
  for (const std::string& name : Names(Root() + "/data")) {
    ::unlink((Root() + "/data/" + name).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Root();
  FuzzedDataProvider input(data, size);
  update::PartialRecord wanted;
  wanted.url = input.ConsumeRandomLengthString(100);
  wanted.md5 = input.ConsumeRandomLengthString(40);
  wanted.sha256 = input.ConsumeRandomLengthString(70);
  const std::size_t keptBytes = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
  const bool written = input.ConsumeBool();
  const update::PartialDownload partial(input.ConsumeRandomLengthString(40));

  if (written) {
    update::PartialRecord record = wanted;
    record.total = input.ConsumeIntegral<std::uint64_t>();
    record.validator = input.ConsumeRemainingBytesAsString();
    if (!partial.Record(record)) std::abort();
    WriteFile(partial.DataPath(), std::string(keptBytes, 'k'));
    const auto range = partial.Find(wanted);
    const bool expected = !wanted.url.empty() && OneLine(wanted.url) && OneLine(wanted.md5) &&
                          OneLine(wanted.sha256) && HeaderSafe(record.validator) && keptBytes > 0 &&
                          keptBytes < record.total;
    if (range.has_value() != expected) std::abort();
    if (range && (range->from != keptBytes || range->ifRange != record.validator)) std::abort();
    CheckLeftBehind(range.has_value());
  } else {
    const std::string text = input.ConsumeRemainingBytesAsString();
    WriteFile(partial.RecordPath(), text);
    if (keptBytes > 0) WriteFile(partial.DataPath(), std::string(keptBytes, 'k'));
    const auto range = partial.Find(wanted);
    if (range) {
      std::uint64_t total = 0;
      if (!WriterCouldMake(text, wanted, *range, total) || wanted.url.empty() ||
          range->from != keptBytes || keptBytes == 0 || keptBytes >= total) {
        std::abort();
      }
    }
    CheckLeftBehind(range.has_value());
  }
  Clear();
  return 0;
}
