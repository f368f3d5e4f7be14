// URL paths for release files.
#pragma once

#include <string>

namespace release_tool {

// `relative` (separators `/`) with every byte outside the unreserved set and `/` written as %XX,
// so a manifest token holds no white space and any server decodes it back to the file's name.
std::string EncodeUrlPath(const std::string& relative);

// The path part of an http(s) URL ("/a/b" of "http://host:1/a/b/"), without a trailing slash;
// empty when the URL has none. False when `url` is not an http or https URL.
bool UrlPathOf(const std::string& url, std::string& path);

}  // namespace release_tool

namespace release_tool {

// `path` with every %XX turned back into its byte. False when a % is not followed by two
// hexadecimal digits or a byte decodes to NUL.
bool DecodeUrlPath(const std::string& path, std::string& decoded);

}  // namespace release_tool
