// The system's words for an error code, as a log line holds them.
#pragma once

#include <string>

namespace platform {

// The text FormatMessageW gives for `error` (from `module`'s message table first, when given,
// then from the system's), in UTF-8, on one line, without its closing full stop. A message
// with inserts ("%1 is not a valid Win32 application") has each of them filled with the last
// part of `subject`'s path, or with "the file" when there is no subject, since a log line must
// never show the placeholder itself. Empty when no table holds the code.
std::string SystemMessage(unsigned long error, const std::string& subject = {},
                          void* module = nullptr);

}  // namespace platform
