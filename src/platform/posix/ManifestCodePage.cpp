#include "platform/ManifestCodePage.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

// One conversion descriptor per thread and direction, opened on the first text that needs it:
// opening one loads the converter, which a pass of many non-ASCII names must not pay for each
// name, and a pass of ASCII names not at all.
class Converter {
 public:
  Converter(const char* to, const char* from) : to_(to), from_(from) {}
  ~Converter() {
    if (IsOpen()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The whole of `in`, or false at the first byte that is no character of the source or has
  // no code in the target (no transliteration, nothing dropped). ASCII, the same in both
  // encodings, is copied without a conversion.
  bool ConvertText(std::string_view in, std::string& out) {
    if (IsAscii(in)) {
      out.assign(in);
      return true;
    }
    if (!IsOpen()) cd_ = ::iconv_open(to_, from_);
    if (!IsOpen()) return false;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // A GBK character of one or two bytes takes at most three in UTF-8; the other way never
    // grows. The loop still copes with a bigger result.
    out.resize(in.size() * 3 + 4);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    std::size_t done = 0;
    for (;;) {
      char* outPtr = out.data() + done;
      std::size_t outLeft = out.size() - done;
      const std::size_t result = ::iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      done = out.size() - outLeft;
      if (result != static_cast<std::size_t>(-1)) break;
      if (errno != E2BIG) return false;  // EILSEQ, or EINVAL for a character cut at the end
      out.resize(out.size() * 2);
    }
    // A shift state to close (none in these encodings, but iconv asks for it).
    char* outPtr = out.data() + done;
    std::size_t outLeft = out.size() - done;
    if (::iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      return false;
    }
    out.resize(out.size() - outLeft);
    return true;
  }

 private:
  bool IsOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  const char* to_;
  const char* from_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

// glibc's GBK is code page 936 (0x80 is the euro sign, as there).
bool FileNameFromManifest(std::string_view manifestText, std::string& fileName) {
  thread_local Converter decoder("UTF-8", "GBK");
  return decoder.ConvertText(manifestText, fileName);
}

bool ManifestTextFromFileName(std::string_view fileName, std::string& manifestText) {
  thread_local Converter encoder("GBK", "UTF-8");
  return encoder.ConvertText(fileName, manifestText);
}

}  // namespace platform
