// How a test failure shows a platform::Result: its kind's number and its reason.
#pragma once

#include <ostream>

#include "platform/Result.h"

namespace platform {

template <typename Kind>
void PrintTo(const Result<Kind>& result, std::ostream* out) {
  *out << static_cast<long long>(result.kind) << " (\"" << result.reason << "\")";
}

}  // namespace platform
