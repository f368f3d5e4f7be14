/*
 * Produces archives for the zip tests in two ways. Shell, Quote and PythonZip build and run
 * command lines for outside tools, while ByteArchive writes a one-entry archive into a string and
 * records where each part begins, so that tests can overwrite single fields before Save puts it on
 * disk. The sample contents come from fixed-seed generators, which makes every run use the same
 * bytes. Crc32 and RawDeflate rely on zlib directly, so the expected values do not depend on the
 * reader being tested.
 */
#include "ZipTestArchives.h"

#include <zlib.h>

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zip_test {

// std::system returns a wait status, not an exit code, so it has to be unpacked. A command ended
// by a signal has no exit code and also gives -1.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Nothing can be escaped inside single quotes, so each quote in the text closes the string, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Only the interpreter and script paths are quoted. `out` stays bare so that a caller can pass
// `$A` and fill it in later. MEROVEL_SOURCE_DIR must be a string literal, since it is joined to
// the next one at compile time.
std::string PythonZip(const std::string& out, const std::string& arguments) {
  return Quote(MEROVEL_PYTHON) + " " + Quote(MEROVEL_SOURCE_DIR "/tests/zip/make_zip.py") + " " +
         out + " " + arguments;
}

// Uses the generator's raw output, which the C++ standard fixes, rather than a distribution, whose
// results may differ between libraries. The last word may overshoot `size` by up to 8 characters,
// hence the spare room and the final cut. A shorter text is a prefix of a longer one.
std::string SampleText(std::size_t size) {
  static const char* const kWords[] = {"launcher ", "update ",   "manifest ", "digest ",
                                       "archive ",  "entry ",    "window ",   "progress ",
                                       "folder ",   "program\n", "zip ",      "verified "};
  std::mt19937 random(42);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) text += kWords[random() % 12];
  text.resize(size);
  return text;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::uint32_t Crc32(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits make zlib leave out its header and checksum, the form a zip entry needs.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives room for the worst case, so one call with Z_FINISH completes the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Runs before the result is tested, so the stream's memory is released on the throwing path too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

namespace {

// Zip fields are little-endian: 0x0314 is written as 14 03. Bits above the lower 16 are dropped.
void Append16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Append32(std::string& out, std::uint32_t value) {
  Append16(out, value & 0xFFFF);
  Append16(out, value >> 16);
}

}  // namespace

// Stores each position just before writing its record. With the defaults and no stub, the local
// header's 30 bytes and the 11-byte name put dataPos at 41, the 14 content bytes put centralPos at
// 55, and the 46-byte record plus name put endPos at 112. Any method but 8 stores the content
// unchanged, and no data descriptor is written even if the flags announce one.
ByteArchive::ByteArchive(const Entry& entry, const std::string& stub, const std::string& comment) {
  const std::string data = entry.method == 8 ? RawDeflate(entry.content) : entry.content;
  // Taken over the unpacked content, not the deflated data, as the format requires.
  const std::uint32_t crc = Crc32(entry.content);
  const auto nameLength = static_cast<std::uint32_t>(entry.name.size());

  bytes = stub;
  localPos = bytes.size();
  Append32(bytes, 0x04034b50);
  Append16(bytes, 20);
  Append16(bytes, entry.flags);
  Append16(bytes, entry.method);
  Append32(bytes, entry.dosDateTime);
  Append32(bytes, crc);
  Append32(bytes, static_cast<std::uint32_t>(data.size()));
  Append32(bytes, static_cast<std::uint32_t>(entry.content.size()));
  Append16(bytes, nameLength);
  Append16(bytes, 0);
  bytes += entry.name;
  dataPos = bytes.size();
  dataSize = data.size();
  bytes += data;

  centralPos = bytes.size();
  Append32(bytes, 0x02014b50);
  Append16(bytes, entry.versionMadeBy);
  Append16(bytes, 20);
  Append16(bytes, entry.flags);
  Append16(bytes, entry.method);
  Append32(bytes, entry.dosDateTime);
  Append32(bytes, crc);
  Append32(bytes, static_cast<std::uint32_t>(data.size()));
  Append32(bytes, static_cast<std::uint32_t>(entry.content.size()));
  Append16(bytes, nameLength);
  Append16(bytes, 0);  // extra field
  Append16(bytes, 0);  // comment
  Append16(bytes, 0);  // disk number start
  Append16(bytes, 0);  // internal attributes
  Append32(bytes, entry.externalAttributes);
  // Offsets count from the start of the archive proper, so the stub is subtracted: behind 4096
  // stub bytes, localPos is 4096 but this field is 0.
  Append32(bytes, static_cast<std::uint32_t>(localPos - stub.size()));
  bytes += entry.name;

  endPos = bytes.size();
  Append32(bytes, 0x06054b50);
  Append16(bytes, 0);
  Append16(bytes, 0);
  Append16(bytes, 1);
  Append16(bytes, 1);
  Append32(bytes, static_cast<std::uint32_t>(endPos - centralPos));
  Append32(bytes, static_cast<std::uint32_t>(centralPos - stub.size()));
  // The length field has 16 bits, so a comment may be at most 65535 bytes.
  Append16(bytes, static_cast<std::uint32_t>(comment.size()));
  bytes += comment;
}

// Overwrites in place: both bytes must already exist, and the recorded positions stay valid
// because nothing moves.
void ByteArchive::Put16(std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

void ByteArchive::Put32(std::size_t at, std::uint32_t value) {
  Put16(at, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

void ByteArchive::PutBoth32(std::size_t localOffset, std::size_t centralOffset,
                            std::uint32_t value) {
  Put32(localPos + localOffset, value);
  Put32(centralPos + centralOffset, value);
}

std::string ByteArchive::Save(const std::string& path) const {
  // The temporary stream is flushed and closed at the end of this statement, so a reader can open
  // the file as soon as Save returns. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace zip_test
