// What an exception caught at one of the core's boundaries says, for the log: the pass's own
// (RunUpdatePass) and each worker's top (DownloadsAhead).
#pragma once

#include <exception>
#include <string>

namespace update {

// The exception's own words (what()), or that it gave none. Never throws.
std::string DescribeException(const std::exception_ptr& thrown) noexcept;

}  // namespace update
