// Digesting a release file in large reads, moving the progress line as it goes: the larger
// part of a publish's work.
#pragma once

#include <cstdint>
#include <string>

#include "Progress.h"
#include "digest/Md5Digest.h"
#include "digest/Sha256.h"

namespace release_tool::publish {

// The MD5 text of the file at `path` into `hex`; with `sha`, also its SHA-256 text into
// `*shaHex` and its length into `*bytes`. A link at the name is never followed. False with
// `error` naming the file and the cause.
bool DigestFile(const std::string& path, digest::Md5Digest& md5, Progress& progress,
                std::string& hex, std::string& error, digest::Sha256* sha = nullptr,
                std::string* shaHex = nullptr, std::uint64_t* bytes = nullptr);

}  // namespace release_tool::publish
