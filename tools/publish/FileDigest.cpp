/*
 * Reads a file once in chunks and feeds each chunk to the MD5 and, when asked for, the SHA-256, so
 * both digests and the byte count describe the same read.
 */
#include "publish/FileDigest.h"

#include <vector>

#include "InputFile.h"

namespace release_tool::publish {

bool DigestFile(const std::string& path, digest::Md5Digest& md5, Progress& progress,
                std::string& hex, std::string& error, digest::Sha256* sha, std::string* shaHex,
                std::uint64_t* bytes) {
  if (sha != nullptr && !sha->Ready().Ok()) {
    error = path + ": " + sha->Ready().reason;
    return false;
  }
  const Stream in = OpenRegularStream(path, LinkRule::Refuse, error);
  if (!in) return false;
  // 1 << 18 is 262144 bytes, so a chunk's length fits the 32-bit count that Update takes.
  std::vector<unsigned char> buffer(1 << 18);
  digest::Md5Context context;
  md5.Init(context);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
    md5.Update(context, buffer.data(), static_cast<std::uint32_t>(got));
    if (sha != nullptr) sha->Update(buffer.data(), got);
    // Added to, not set: the caller starts it at 0.
    if (bytes != nullptr) *bytes += got;
    progress.AddBytes(got);
  }
  // fread gives 0 at the end and on an error alike; only ferror tells them apart.
  if (std::ferror(in.get()) != 0) {
    error = path + ": read failed";
    // Finished all the same, so that the next file starts from a fresh state.
    if (sha != nullptr) sha->FinalHex();
    return false;
  }
  if (sha != nullptr) *shaHex = sha->FinalHex();
  hex.clear();
  md5.FinalHex(context, hex);
  return true;
}

}  // namespace release_tool::publish
