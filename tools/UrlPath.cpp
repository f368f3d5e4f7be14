/*
 * Converts between file names and the path part of URLs. Encoding and decoding work byte by byte,
 * so UTF-8 names survive the round trip without being interpreted.
 */
#include "UrlPath.h"

#include <cctype>
#include <cstdio>

namespace release_tool {

std::string EncodeUrlPath(const std::string& relative) {
  std::string out;
  for (const char c : relative) {
    // isalnum is undefined for negative values, which a plain char above 0x7F may be.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      // Room for %, two digits and the closing NUL: a blank becomes %20.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    }
  }
  return out;
}

bool UrlPathOf(const std::string& url, std::string& path) {
  std::size_t schemeEnd = std::string::npos;
  if (url.rfind("http://", 0) == 0) schemeEnd = 7;
  if (url.rfind("https://", 0) == 0) schemeEnd = 8;
  if (schemeEnd == std::string::npos || url.size() == schemeEnd) return false;
  const std::size_t slash = url.find('/', schemeEnd);
  path = slash == std::string::npos ? std::string() : url.substr(slash);
  if (path.find_first_of("?#") != std::string::npos) return false;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return true;
}

}  // namespace release_tool

namespace release_tool {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool DecodeUrlPath(const std::string& path, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" fails as 0 + 2 >= 2, "%41" passes and gives 4 *
    // 16 + 1 = 65, an A.
    if (i + 2 >= path.size()) return false;
    const int high = HexValue(path[i + 1]);
    const int low = HexValue(path[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    decoded += static_cast<char>(high * 16 + low);
    // Skips the digits, so output is not decoded again: %2541 gives %41.
    i += 2;
  }
  return true;
}

}  // namespace release_tool
