// The digest text of bytes in memory, as the launcher computes it for a file that holds them.
#pragma once

#include <cstdint>
#include <string>

#include "digest/Md5Digest.h"

namespace testing_support {

inline std::string Md5Text(const std::string& data) {
  digest::Md5Digest md5;
  digest::Md5Context context;
  md5.Init(context);
  md5.Update(context, reinterpret_cast<const unsigned char*>(data.data()),
             static_cast<std::uint32_t>(data.size()));
  std::string text;
  md5.FinalHex(context, text);
  return text;
}

}  // namespace testing_support
